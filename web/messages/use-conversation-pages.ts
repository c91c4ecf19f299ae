// The page windows and the history search of one session, bound to the chat core's selection,
// list and connection. The rules live in conversation-pages.ts and history-search.ts.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import type { ChatState } from "./core/chat-core";
import { next_page_step, EMPTY_PAGE_STATE, type ConversationPages, type ConversationPageState } from "./history/conversation-pages";
import type { HistorySearch, SearchStatus } from "./history/history-search";

export interface ConversationPagesApi {
  current: ConversationPageState;
  loadOlder: () => Promise<boolean>;
  loadNewer: () => Promise<boolean>;
  retryPage: () => Promise<boolean>;
  locate: (conversation_id: string, message_id: string, signal?: AbortSignal) => Promise<boolean>;
  /** Loads the newest page when the window does not reach it, then asks the list to scroll down. */
  scrollToLatest: (instant: boolean) => Promise<void>;
  searchStatus: SearchStatus;
  retrySearch: () => void;
}

const next_frame = () => new Promise<void>((resolve) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16)));

export function use_conversation_pages(
  pages: ConversationPages,
  search: HistorySearch,
  state: ChatState,
  scrollToBottom: (instant: boolean) => void,
): ConversationPagesApi {
  useSyncExternalStore(
    (listener) => pages.subscribe(listener),
    () => pages.version,
  );
  const search_version = useSyncExternalStore(
    (listener) => search.subscribe(listener),
    () => search.version,
  );
  const { selected, active, entryRequest, online, conversations, searchQuery } = state;
  const record = active;
  const current = record ? pages.state(record.id) : EMPTY_PAGE_STATE;
  const handled_entry = useRef(entryRequest);
  const selection = useRef("");

  // Selection: other loads stop; an entry (a notification opening) loads from a fresh record.
  // A selection made before its conversation is listed loads once the record arrives.
  const aborted_for = useRef("");
  useEffect(() => {
    if (aborted_for.current !== selected) {
      aborted_for.current = selected;
      pages.abort_others(selected);
    }
    const selecting = selection.current !== selected;
    if (!record) return;
    selection.current = selected;
    if (entryRequest !== handled_entry.current) {
      handled_entry.current = entryRequest;
      void pages.load_page(record.id, "initial", entryRequest);
      return;
    }
    const step = next_page_step(pages.state(record.id), record, selecting);
    if (step) void pages.load_page(record.id, step.kind, undefined, step.sync);
  }, [pages, selected, record, entryRequest, current]);

  // The connection coming back (the channel, or the browser's "online") retries a failed first load once.
  const record_id = record?.id ?? "";
  const was_online = useRef(online);
  useEffect(() => {
    const back = online && !was_online.current;
    was_online.current = online;
    if (back && record_id !== "") pages.retry_after_reconnect(record_id);
  }, [pages, online, record_id]);
  useEffect(() => {
    if (record_id === "") return;
    const on_online = () => pages.retry_after_reconnect(record_id);
    window.addEventListener("online", on_online);
    return () => window.removeEventListener("online", on_online);
  }, [pages, record_id]);

  // Windows not on screen shrink after every change.
  useEffect(() => pages.trim_page_windows(), [pages, current, selected]);

  // A conversation whose history boundary moved (a group left and rejoined) starts over.
  const boundaries = useRef(new Map<string, string | undefined>());
  useEffect(() => {
    const known = boundaries.current;
    for (const c of conversations) {
      if (known.has(c.id) && known.get(c.id) !== c.historyStartSeq) {
        pages.forget(c.id);
        search.forget(c.id);
      }
      known.set(c.id, c.historyStartSeq);
    }
  }, [pages, search, conversations]);

  useEffect(() => search.set_query(searchQuery), [search, searchQuery]);
  useEffect(() => search.conversations_changed(), [search, conversations]);
  useEffect(() => () => pages.dispose(), [pages]);

  const id = record_id;
  const scrollToLatest = useCallback(
    async (instant: boolean) => {
      if (id === "") return;
      if (pages.state(id).hasNewer) {
        await pages.load_page(id, "latest");
        await next_frame();
      }
      if (selection.current === id) scrollToBottom(instant);
    },
    [pages, id, scrollToBottom],
  );
  return useMemo(
    () => ({
      current,
      loadOlder: () => (id === "" ? Promise.resolve(false) : pages.load_page(id, "older")),
      loadNewer: () => (id === "" ? Promise.resolve(false) : pages.load_page(id, "newer")),
      retryPage: () => (id === "" ? Promise.resolve(false) : pages.retry_page(id)),
      locate: (conversation_id: string, message_id: string, signal?: AbortSignal) => pages.locate_message(conversation_id, message_id, signal),
      scrollToLatest,
      searchStatus: search.status,
      retrySearch: search.retry_search,
    }),
    // search_version: the status changes with it.
    [current, id, pages, scrollToLatest, search, search_version],
  );
}
