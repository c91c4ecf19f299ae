// "选择到这里" in selection mode: at the top when the first visible row lies before the anchor
// (and the list went up, or nothing visible lies after it), else at the bottom when the last
// visible row lies after the anchor. Choosing it measures again and selects up to that row.
import { useCallback, useEffect, useState, type RefObject } from "react";
import { measured_rows } from "./quick-select-gesture";
import { range_button_place, visible_range, type RangeButtonPlace } from "./quick-select-rules";

const RANGE_ROW = "[data-range-message]";

export interface RangeSelectButtonProps {
  list: RefObject<HTMLElement | null>;
  anchorId: string | null;
  busy: boolean;
  onSelect: (message_id: string) => void;
}

interface Measured {
  place: RangeButtonPlace;
  target: string | null;
  top: number;
}

function measure(list: HTMLElement, anchor_id: string | null, scrolled_up: boolean): Measured {
  const box = list.getBoundingClientRect();
  const pinned = list.closest(".conversation-view")?.querySelector(".pinned-messages-bar")?.getBoundingClientRect();
  const visible_top = Math.max(box.top, pinned && pinned.height > 0 ? pinned.bottom : box.top);
  // Only the rows at the visible edges are laid out and read (in viewport coordinates).
  const elements = [...list.querySelectorAll<HTMLElement>(RANGE_ROW)];
  const id_of = (el: HTMLElement) => el.getAttribute("data-range-message") ?? "";
  const seen = visible_range(measured_rows(elements, () => 0), visible_top, box.bottom);
  const anchor = anchor_id === null ? -1 : elements.findIndex((el) => id_of(el) === anchor_id);
  // An anchor outside the loaded rows counts by its side: rows are in list order.
  const place = seen ? range_button_place(seen.first, seen.last, anchor < 0 ? null : anchor, scrolled_up) : null;
  const target = place && seen ? id_of(elements[place.at === "top" ? seen.first : seen.last]!) : null;
  return { place, target, top: visible_top - box.top + 8 };
}

export function RangeSelectButton({ list, anchorId, busy, onSelect }: RangeSelectButtonProps) {
  const [state, set_state] = useState<Measured>({ place: null, target: null, top: 8 });
  const [scrolled_up, set_scrolled_up] = useState(false);
  const update = useCallback(
    (up: boolean) => {
      const element = list.current;
      if (!element) return;
      const next = measure(element, anchorId, up);
      // Most scrolls move neither the button nor its target: no redraw then.
      set_state((now) => (now.place?.at === next.place?.at && now.target === next.target && now.top === next.top ? now : next));
    },
    [list, anchorId],
  );
  useEffect(() => {
    const element = list.current;
    if (!element) return;
    let last = element.scrollTop;
    let up = scrolled_up;
    const on_scroll = () => {
      if (element.scrollTop !== last) up = element.scrollTop < last;
      last = element.scrollTop;
      set_scrolled_up(up);
      update(up);
    };
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => update(up)) : null;
    observer?.observe(element);
    const content = element.firstElementChild;
    if (content) observer?.observe(content);
    element.addEventListener("scroll", on_scroll, { passive: true });
    update(up);
    return () => {
      element.removeEventListener("scroll", on_scroll);
      observer?.disconnect();
    };
    // scrolled_up is read once per binding; later changes come through the listener.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [list, update]);
  if (!state.place) return null;
  return (
    <button
      type="button"
      className="range-select-button"
      data-place={state.place.at}
      style={state.place.at === "top" ? { top: state.top } : undefined}
      title={state.place.title}
      disabled={busy}
      onClick={() => {
        const element = list.current;
        if (!element) return;
        const now = measure(element, anchorId, scrolled_up);
        set_state(now);
        if (now.target) onSelect(now.target);
      }}
    >
      {state.place.label}
    </button>
  );
}
