// The chat core's part of playback: whatever plays stops when the conversation stops being viewed
// (a page, panel or overlay over it, the lock), when another is opened and when the user changes.
import { useEffect, useSyncExternalStore } from "react";
import { stop_playback } from "./playback";

/** What the hook reads of the chat core's published state. */
export interface ViewedChat {
  subscribe: (listener: () => void) => () => void;
  get_snapshot: () => { selected: string; viewed: boolean };
}

export function use_playback_reset(core: ViewedChat, user_id: string): void {
  const { selected, viewed } = useSyncExternalStore(core.subscribe, core.get_snapshot);
  useEffect(() => {
    stop_playback();
  }, [selected, viewed, user_id]);
}
