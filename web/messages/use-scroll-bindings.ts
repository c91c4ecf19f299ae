// The list's scroll controller bound to the rest of the chat: quote jumps focus through it, and
// the page loader's "scroll to latest" event (after it loaded the newest page) scrolls it.
import { useEffect } from "react";
import type { ListFocus } from "./chat-core-api";
import { SCROLL_TO_LATEST_EVENT } from "./use-chat-core";

export function use_scroll_bindings(set_list_focus: (focus: ListFocus | null) => void, focus_message: ListFocus, scroll_to_latest: (animate: boolean) => void): void {
  useEffect(() => {
    set_list_focus(focus_message);
    return () => set_list_focus(null);
  }, [set_list_focus, focus_message]);
  useEffect(() => {
    const on_latest = (e: Event) => scroll_to_latest(!(e as CustomEvent<{ instant?: boolean }>).detail?.instant);
    window.addEventListener(SCROLL_TO_LATEST_EVENT, on_latest);
    return () => window.removeEventListener(SCROLL_TO_LATEST_EVENT, on_latest);
  }, [scroll_to_latest]);
}
