// The separator between the sidebar column and the rest of the signed-in layout. It writes the
// width onto its parent (the shell): `--sidebar-width`, `data-sidebar-sizing`, and
// `data-resizing` while a drag runs.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import {
  NARROW_SHELL_WIDTH,
  SIDEBAR_MAX_WIDTH,
  SIDEBAR_MIN_WIDTH,
  sidebar_key_width,
  sidebar_sizing,
} from "./sidebar-width";

interface Drag {
  pointer: number;
  /** Where in the column edge the pointer took hold: pointer x − shell left − applied width. */
  offset: number;
}

export function SidebarResizer() {
  const ref = useRef<HTMLDivElement>(null);
  const manual = useRef<number | null>(null);
  const applied = useRef(SIDEBAR_MIN_WIDTH);
  const maximum = useRef(SIDEBAR_MAX_WIDTH);
  const drag = useRef<Drag | null>(null);
  const [shown, set_shown] = useState({ width: SIDEBAR_MIN_WIDTH, maximum: SIDEBAR_MAX_WIDTH });

  const shell = () => ref.current?.parentElement ?? null;

  const apply = () => {
    const element = shell();
    if (!element) return;
    const sizing = sidebar_sizing(element.getBoundingClientRect().width, manual.current);
    if (!sizing) return;
    applied.current = sizing.width;
    maximum.current = sizing.maximum;
    element.style.setProperty("--sidebar-width", `${sizing.width}px`);
    element.setAttribute("data-sidebar-sizing", sizing.sizing);
    set_shown((last) => (last.width === sizing.width && last.maximum === sizing.maximum ? last : { width: sizing.width, maximum: sizing.maximum }));
  };

  const end_drag = () => {
    const running = drag.current;
    if (!running) return;
    drag.current = null;
    shell()?.removeAttribute("data-resizing");
    const handle = ref.current;
    if (handle?.hasPointerCapture?.(running.pointer)) handle.releasePointerCapture(running.pointer);
  };

  // The rule runs at start and whenever the shell changes size; a shell narrowed to the
  // one-pane layout also ends a drag.
  useEffect(() => {
    const element = shell();
    if (!element) return;
    apply();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (drag.current && element.getBoundingClientRect().width <= NARROW_SHELL_WIDTH) end_drag();
      apply();
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      end_drag();
    };
    // The handlers read refs only; the observer lives as long as the separator.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const on_pointer_down = (event: PointerEvent<HTMLDivElement>) => {
    const element = shell();
    if (event.button !== 0 || drag.current || !element) return;
    event.preventDefault();
    drag.current = {
      pointer: event.pointerId,
      offset: event.clientX - element.getBoundingClientRect().left - applied.current,
    };
    event.currentTarget.setPointerCapture(event.pointerId);
    element.setAttribute("data-resizing", "true");
  };

  const on_pointer_move = (event: PointerEvent<HTMLDivElement>) => {
    const running = drag.current;
    const element = shell();
    if (!running || running.pointer !== event.pointerId || !element) return;
    const wanted = event.clientX - element.getBoundingClientRect().left - running.offset;
    if (Math.round(wanted) === applied.current) return;
    manual.current = wanted;
    apply();
  };

  const on_pointer_end = (event: PointerEvent<HTMLDivElement>) => {
    if (drag.current?.pointer === event.pointerId) end_drag();
  };

  const on_double_click = () => {
    manual.current = null;
    apply();
  };

  const on_key_down = (event: KeyboardEvent<HTMLDivElement>) => {
    const wanted = sidebar_key_width(event.key, event.shiftKey, applied.current, maximum.current);
    if (wanted === null) return;
    event.preventDefault();
    manual.current = wanted;
    apply();
  };

  return (
    <div
      ref={ref}
      className="sidebar-resizer"
      role="separator"
      tabIndex={0}
      aria-orientation="vertical"
      aria-label="调整左右面板宽度"
      aria-valuemin={SIDEBAR_MIN_WIDTH}
      aria-valuemax={shown.maximum}
      aria-valuenow={shown.width}
      aria-valuetext={`左侧宽度 ${shown.width} 像素`}
      title="拖动调整宽度，双击恢复默认"
      onPointerDown={on_pointer_down}
      onPointerMove={on_pointer_move}
      onPointerUp={on_pointer_end}
      onPointerCancel={on_pointer_end}
      onLostPointerCapture={on_pointer_end}
      onDoubleClick={on_double_click}
      onKeyDown={on_key_down}
    />
  );
}
