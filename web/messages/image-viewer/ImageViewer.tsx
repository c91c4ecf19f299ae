// One image, zoomed and panned by wheel, touch, mouse and pen; a double click fits it again.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { can_pan, clamp_view, fit_view, pan, pinch, resize_view, wheel_zoom, type Point, type Size, type View } from "./view-math";

export const IMAGE_VIEWER_TITLE = "滚轮或双指缩放，拖动查看，双击恢复";
/** Clicks this soon after a gesture that moved belong to the gesture. */
const CLICK_SWALLOW_MS = 500;

export interface ImageViewerProps {
  src: string;
  alt: string;
  onError?: () => void;
}

interface Pointer {
  point: Point;
  type: string;
}

export function ImageViewer({ src, alt, onError }: ImageViewerProps) {
  const box_ref = useRef<HTMLDivElement>(null);
  const [natural, set_natural] = useState<Size | null>(null);
  const [box, set_box] = useState<Size>({ width: 0, height: 0 });
  const [view, set_view] = useState<View>({ scale: 1, x: 0, y: 0 });
  const [dragging, set_dragging] = useState(false);
  const state = useRef({ natural, box, view });
  state.current = { natural, box, view };
  const pointers = useRef(new Map<number, Pointer>());
  const moved = useRef(false);
  const gesture_end = useRef(-Infinity);

  const apply = useCallback((next: (v: View, n: Size, b: Size) => View) => {
    const { natural: n, box: b, view: v } = state.current;
    if (!n) return;
    const out = next(v, n, b);
    state.current.view = out;
    set_view(out);
  }, []);

  // Box-relative point (from the box's centre) of a client position.
  const relative = (x: number, y: number): Point => {
    const rect = box_ref.current!.getBoundingClientRect();
    return { x: x - rect.left - rect.width / 2, y: y - rect.top - rect.height / 2 };
  };

  useLayoutEffect(() => {
    const el = box_ref.current;
    if (!el) return;
    const measure = () => {
      const next = { width: el.clientWidth, height: el.clientHeight };
      const { natural: n, box: old, view: v } = state.current;
      if (next.width === old.width && next.height === old.height) return;
      if (n) {
        const out = resize_view(v, n, old, next);
        state.current.view = out;
        set_view(out);
      }
      state.current.box = next;
      set_box(next);
    };
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  // Wheel and the browser's own gesture events need listeners that may prevent the default.
  useEffect(() => {
    const el = box_ref.current;
    if (!el) return;
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      const at = relative(e.clientX, e.clientY);
      apply((v, n, b) => wheel_zoom(v, e.deltaY, e.deltaMode, at, n, b));
    };
    const gesture = (e: Event) => e.preventDefault();
    const click = (e: MouseEvent) => {
      if (performance.now() - gesture_end.current < CLICK_SWALLOW_MS) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    el.addEventListener("wheel", wheel, { passive: false });
    for (const name of ["gesturestart", "gesturechange", "gestureend"]) el.addEventListener(name, gesture);
    el.addEventListener("click", click, true);
    return () => {
      el.removeEventListener("wheel", wheel);
      for (const name of ["gesturestart", "gesturechange", "gestureend"]) el.removeEventListener(name, gesture);
      el.removeEventListener("click", click, true);
    };
  }, [apply]);

  const on_pointer_down = (e: ReactPointerEvent<HTMLDivElement>) => {
    const { natural: n, box: b, view: v } = state.current;
    if (!n) return;
    const mouse_like = e.pointerType === "mouse" || e.pointerType === "pen";
    if (mouse_like && pointers.current.size === 0 && (e.button !== 0 || !can_pan(v, n, b))) return;
    pointers.current.set(e.pointerId, { point: relative(e.clientX, e.clientY), type: e.pointerType });
    if (pointers.current.size === 1) moved.current = false;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    set_dragging(true);
  };

  const on_pointer_move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const held = pointers.current.get(e.pointerId);
    if (!held) return;
    const point = relative(e.clientX, e.clientY);
    const all = [...pointers.current.entries()];
    if (all.length >= 2) {
      const [a, b] = all;
      const before: [Point, Point] = [a![1].point, b![1].point];
      const after: [Point, Point] = [a![0] === e.pointerId ? point : a![1].point, b![0] === e.pointerId ? point : b![1].point];
      apply((v, n, bx) => pinch(v, before, after, n, bx));
    } else {
      const dx = point.x - held.point.x;
      const dy = point.y - held.point.y;
      apply((v, n, bx) => pan(v, dx, dy, n, bx));
    }
    if (point.x !== held.point.x || point.y !== held.point.y) moved.current = true;
    held.point = point;
  };

  const on_pointer_up = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!pointers.current.delete(e.pointerId)) return;
    if (pointers.current.size === 0) {
      set_dragging(false);
      if (moved.current) gesture_end.current = performance.now();
      moved.current = false;
    }
  };

  const pannable = natural !== null && can_pan(view, natural, box);
  return (
    <div
      ref={box_ref}
      className="image-viewer"
      title={IMAGE_VIEWER_TITLE}
      data-pannable={pannable ? "true" : undefined}
      data-dragging={dragging ? "true" : undefined}
      style={{ touchAction: "none", cursor: pannable ? (dragging ? "grabbing" : "grab") : undefined }}
      onPointerDown={on_pointer_down}
      onPointerMove={on_pointer_move}
      onPointerUp={on_pointer_up}
      onPointerCancel={on_pointer_up}
      onLostPointerCapture={on_pointer_up}
      onDoubleClick={() => apply((_v, n, b) => fit_view(n, b))}
    >
      <img
        className="image-viewer-image"
        src={src}
        alt={alt}
        draggable={false}
        data-scale={view.scale}
        style={{
          visibility: natural ? "visible" : "hidden",
          transform: `translate(-50%, -50%) translate(${view.x}px, ${view.y}px) scale(${view.scale})`,
          ...(natural ? { width: `${natural.width}px`, height: `${natural.height}px` } : {}),
        }}
        onLoad={(e) => {
          const img = e.currentTarget;
          const n = { width: img.naturalWidth, height: img.naturalHeight };
          const out = clamp_view(fit_view(n, state.current.box), n, state.current.box);
          state.current = { ...state.current, natural: n, view: out };
          set_natural(n);
          set_view(out);
        }}
        onError={() => onError?.()}
      />
    </div>
  );
}
