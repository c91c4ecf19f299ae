// Press-and-drag selection on the message list, bound to the page's selection mode.
import { startTransition, useEffect, useRef, useState, type RefObject } from "react";
import type { MessageRecord } from "../model/records";
import { QuickSelectGesture } from "./quick-select-gesture";
import { is_selectable } from "./selection-rules";
import type { MessageSelection } from "./use-message-selection";

export function use_quick_select(list: RefObject<HTMLElement | null>, selection: MessageSelection, lookup: (id: string) => MessageRecord | undefined, enabled: boolean): { dragging: boolean } {
  const [dragging, set_dragging] = useState(false);
  const latest = useRef({ selection, lookup });
  latest.current = { selection, lookup };
  useEffect(() => {
    const element = list.current;
    if (!element || !enabled) return;
    const gesture = new QuickSelectGesture({
      list: element,
      busy: () => latest.current.selection.busy,
      begin: (id) => {
        const { selection: s, lookup: find } = latest.current;
        const message = find(id);
        if (!message || !is_selectable(message)) return false;
        if (!s.current) s.start(message);
        else s.toggle(message, true);
        return true;
      },
      selected: () => latest.current.selection.ids,
      update: (add, remove, low) => {
        const run = () => latest.current.selection.updateQuickRange(add, remove);
        if (low) startTransition(run);
        else run();
      },
      setDragging: (on, touch) => {
        set_dragging(on);
        if (touch) element.style.overflowY = on ? "hidden" : "";
      },
      touchOnly: () => typeof window.matchMedia === "function" && window.matchMedia("(hover: none) and (pointer: coarse)").matches && !document.querySelector(".desktop-app-frame"),
    });
    return () => gesture.dispose();
  }, [list, enabled]);
  return { dragging };
}
