// The emoji strip on top of the message menu: the user's enabled emoji as check buttons, moved
// through with the arrow keys, scrolled by a vertical wheel and dragged sideways with a mouse;
// its edges fade over the width still hidden on that side.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { ReactionNames, type ReactionEmoji } from "../model/reactions";
import { DRAG_THRESHOLD_PX, strip_fades, strip_wheel_delta, type ReactionRow } from "./reaction-rules";

export interface ReactionStripProps {
  emoji: readonly ReactionEmoji[];
  rows: readonly ReactionRow[];
  disabled: boolean;
  choose: (emoji: ReactionEmoji) => void;
}

function update_fades(el: HTMLElement): void {
  const fades = strip_fades(el.scrollLeft, el.scrollWidth, el.clientWidth);
  el.style.setProperty("--strip-fade-start", `${fades.start}px`);
  el.style.setProperty("--strip-fade-end", `${fades.end}px`);
}

export function ReactionStrip({ emoji, rows, disabled, choose }: ReactionStripProps) {
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<{ id: number; x: number; left: number; moved: boolean } | null>(null);
  const swallow = useRef(false);

  useLayoutEffect(() => {
    const el = ref.current;
    if (el) update_fades(el);
  });

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    // Not passive: a wheel turned into a sideways scroll must not also scroll the page.
    const on_wheel = (event: WheelEvent) => {
      const delta = strip_wheel_delta(event, el.clientWidth);
      if (delta === null || el.scrollWidth <= el.clientWidth) return;
      event.preventDefault();
      el.scrollLeft += delta;
      update_fades(el);
    };
    const on_resize = () => update_fades(el);
    el.addEventListener("wheel", on_wheel, { passive: false });
    window.addEventListener("resize", on_resize);
    return () => {
      el.removeEventListener("wheel", on_wheel);
      window.removeEventListener("resize", on_resize);
    };
  }, []);

  if (emoji.length === 0) return null;

  const on_key_down = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    const buttons = Array.from(ref.current?.querySelectorAll<HTMLButtonElement>("button") ?? []);
    if (buttons.length === 0) return;
    event.preventDefault();
    event.stopPropagation();
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const step = event.key === "ArrowRight" ? 1 : -1;
    const next = at < 0 ? (step > 0 ? 0 : buttons.length - 1) : (at + step + buttons.length) % buttons.length;
    buttons[next]!.focus();
  };

  return (
    <div
      ref={ref}
      className="reaction-strip"
      role="group"
      aria-label="表情回应"
      onKeyDown={on_key_down}
      onScroll={(e) => update_fades(e.currentTarget)}
      onPointerDown={(e) => {
        if (e.pointerType !== "mouse" || e.button !== 0) return;
        swallow.current = false;
        drag.current = { id: e.pointerId, x: e.clientX, left: e.currentTarget.scrollLeft, moved: false };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d || d.id !== e.pointerId) return;
        const dx = e.clientX - d.x;
        if (!d.moved && Math.abs(dx) < DRAG_THRESHOLD_PX) return;
        if (!d.moved) {
          d.moved = true;
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }
        e.currentTarget.scrollLeft = d.left - dx;
        update_fades(e.currentTarget);
      }}
      onPointerUp={(e) => {
        const d = drag.current;
        drag.current = null;
        if (d?.moved) swallow.current = true;
        if (d?.moved && e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
      }}
      onPointerCancel={() => (drag.current = null)}
      onClickCapture={(e) => {
        // The click that ends a drag picks nothing.
        if (!swallow.current) return;
        swallow.current = false;
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {emoji.map((item) => {
        const mine = rows.find((r) => r.emoji === item)?.mine ?? false;
        return (
          <button
            key={item}
            type="button"
            role="menuitemcheckbox"
            aria-checked={mine}
            className="reaction-strip-item"
            aria-label={ReactionNames[item]}
            title={ReactionNames[item]}
            disabled={disabled}
            onClick={() => choose(item)}
          >
            {item}
          </button>
        );
      })}
    </div>
  );
}
