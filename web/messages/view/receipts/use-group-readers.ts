// The readers of the open group's own messages, polled by GroupReadersPoller into the page's
// readers store and read back grouped by message for the current ids.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { fetch_message_readers, GroupReadersPoller, readers_store, type ReadersFetch } from "./group-readers";
import type { ListMessage } from "../message-rows";
import { group_readers, readers_poll_ids, type Reader } from "./readers";
import { WINDOW_FOCUS_EVENT, window_focused } from "../../model/window-focus";

const browser_timers = {
  setTimeout: (callback: () => void, ms: number) => window.setTimeout(callback, ms),
  clearTimeout: (handle: unknown) => window.clearTimeout(handle as number),
};

export interface GroupReadersOptions {
  /** The session the requests belong to (the session guard). */
  sessionId?: string;
  fetch?: ReadersFetch;
}

export function use_group_readers(
  conversation_id: string,
  messages: readonly ListMessage[],
  own_user_id: string,
  revision: number,
  online: boolean,
  options: GroupReadersOptions = {},
): ReadonlyMap<string, readonly Reader[]> {
  const { sessionId, fetch } = options;
  const [poller] = useState(() => new GroupReadersPoller({ fetch: fetch ?? fetch_message_readers(sessionId), timers: browser_timers, store: readers_store }));
  const ids_now = readers_poll_ids(messages, own_user_id);
  const ids_key = ids_now.join("\n");
  // The same ids keep the same array, so a new message list alone neither polls nor regroups.
  const ids = useMemo(() => ids_now, [ids_key]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => () => poller.stop(), [poller]);
  useEffect(() => {
    poller.set({ userId: own_user_id, conversationId: conversation_id, ids, revision, online });
  }, [poller, own_user_id, conversation_id, ids, revision, online]);
  useEffect(() => {
    const on_focus = () => poller.focus();
    const on_shell_focus = () => window_focused() && poller.focus();
    window.addEventListener("focus", on_focus);
    window.addEventListener(WINDOW_FOCUS_EVENT, on_shell_focus);
    return () => {
      window.removeEventListener("focus", on_focus);
      window.removeEventListener(WINDOW_FOCUS_EVENT, on_shell_focus);
    };
  }, [poller]);

  const stored = useSyncExternalStore(
    useCallback((listener: () => void) => readers_store.subscribe(listener), []),
    () => (conversation_id ? readers_store.get(own_user_id, conversation_id) : undefined),
  );
  return useMemo(() => group_readers(stored ?? [], ids), [stored, ids]);
}
