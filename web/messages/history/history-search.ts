// The service-side history search behind the conversation list's search field: 300 ms after the
// last change, two workers walk the listed conversations with a cursor each. Hits are kept in the
// search's own store (per conversation the newest 200 fetched), replaced by each new query, so a
// broad query cannot grow the live store; a hit only refreshes a message the live store holds.
import { is_api_error } from "../../service/client/api-error";
import { merge_message_batch, seq_compare, type ConversationRecord, type MessageRecord } from "../model/records";
import { parse_search_page } from "../model/validate";

export type SearchStatus = "too-long" | "loading" | "complete" | "error" | "idle";

export const SEARCH_QUERY_LIMIT = 128;
export const SEARCH_PAGE_SIZE = 200;
export const SEARCH_WORKERS = 2;
export const SEARCH_DEBOUNCE_MS = 300;
export const SEARCH_TIMEOUT_MS = 15_000;
export const SEARCH_HITS_PER_CONVERSATION = 200;
export const SEARCH_INDEXING = "历史搜索索引正在迁移，请稍后重试";
export const SEARCH_STUCK = "历史搜索分页未推进";

export interface SearchDeps {
  /** A session-bound POST that follows `signal`. */
  post: (path: string, body: unknown, signal: AbortSignal) => Promise<unknown>;
  /** The listed conversations in list order. */
  conversations: () => readonly ConversationRecord[];
  /** Refreshes the copies of messages the live store already holds. */
  updateLive: (conversation_id: string, messages: MessageRecord[]) => void;
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  log?: (message: string, error?: unknown) => void;
}

export class HistorySearch {
  private readonly deps: SearchDeps;
  private query = "";
  private cursors = new Map<string, string>();
  private store = new Map<string, MessageRecord[]>();
  private timer: unknown = null;
  private run_controller: AbortController | null = null;
  private readonly listeners = new Set<() => void>();
  status: SearchStatus = "idle";
  /** The failure of the last run, when it ended "error". */
  error: unknown = null;
  version = 0;

  constructor(deps: SearchDeps) {
    this.deps = deps;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  /** The hits of the current query, per conversation, oldest first. */
  get hits(): ReadonlyMap<string, readonly MessageRecord[]> {
    return this.store;
  }

  /** Drops a hit the service no longer has. */
  drop_hit(conversation_id: string, message_id: string): void {
    const held = this.store.get(conversation_id);
    if (!held?.some((m) => m.id === message_id)) return;
    const store = new Map(this.store);
    store.set(conversation_id, held.filter((m) => m.id !== message_id));
    this.store = store;
    this.changed();
  }

  /** A conversation whose history boundary moved: its cursor and hits go, a rerun searches it anew. */
  forget(conversation_id: string): void {
    const had_hits = this.store.has(conversation_id);
    this.cursors.delete(conversation_id);
    if (!had_hits) return;
    const store = new Map(this.store);
    store.delete(conversation_id);
    this.store = store;
    this.changed();
  }

  set_query(text: string): void {
    const query = text.trim();
    if (query === this.query) return;
    this.query = query;
    this.cursors = new Map();
    this.store = new Map();
    this.stop();
    this.error = null;
    if (query === "") this.status = "idle";
    else if (query.length > SEARCH_QUERY_LIMIT) this.status = "too-long";
    else {
      this.status = "loading";
      this.timer = this.deps.setTimeout(() => {
        this.timer = null;
        void this.run();
      }, SEARCH_DEBOUNCE_MS);
    }
    this.changed();
  }

  /** Reruns the query from the cursors. */
  retry_search = (): void => {
    if (this.query === "" || this.query.length > SEARCH_QUERY_LIMIT) return;
    this.stop();
    void this.run();
  };

  /** The list changed: a completed search reruns when a conversation got messages above its cursor. */
  conversations_changed(): void {
    if (this.status !== "complete") return;
    const newer = this.deps.conversations().some((c) => seq_compare(c.nextSeq, this.cursors.get(c.id) ?? "0") > 0);
    if (newer) void this.run();
  }

  private stop(): void {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
    this.run_controller?.abort(new DOMException("搜索已更换", "AbortError"));
    this.run_controller = null;
  }

  dispose(): void {
    this.stop();
    this.listeners.clear();
  }

  private async run(): Promise<void> {
    const controller = new AbortController();
    this.run_controller = controller;
    const signal = controller.signal;
    const query = this.query;
    this.status = "loading";
    this.error = null;
    this.changed();
    const queue = this.deps.conversations().filter((c) => seq_compare(this.cursors.get(c.id) ?? "0", c.nextSeq) < 0);
    let failure: unknown = null;
    const worker = async () => {
      for (let next = queue.shift(); next && !signal.aborted; next = queue.shift()) {
        try {
          await this.search_conversation(next, query, signal);
        } catch (error) {
          if (signal.aborted) return;
          if (is_api_error(error) && error.status === 404) this.cursors.set(next.id, next.nextSeq);
          else failure ??= error;
        }
      }
    };
    await Promise.all(Array.from({ length: SEARCH_WORKERS }, worker));
    if (signal.aborted || this.run_controller !== controller) return;
    this.run_controller = null;
    this.status = failure === null ? "complete" : "error";
    this.error = failure;
    if (failure !== null) this.deps.log?.("历史搜索失败", failure);
    this.changed();
  }

  private async search_conversation(conversation: ConversationRecord, query: string, signal: AbortSignal): Promise<void> {
    const id = conversation.id;
    let cursor = this.cursors.get(id) ?? "0";
    while (seq_compare(cursor, conversation.nextSeq) < 0) {
      const timeout = new AbortController();
      const on_abort = () => timeout.abort(signal.reason);
      signal.addEventListener("abort", on_abort, { once: true });
      const timer = this.deps.setTimeout(() => timeout.abort(new DOMException("请求超时", "TimeoutError")), SEARCH_TIMEOUT_MS);
      let reply;
      try {
        reply = parse_search_page(
          await this.deps.post(`/conversations/${encodeURIComponent(id)}/search`, { query, afterSeq: cursor, limit: SEARCH_PAGE_SIZE }, timeout.signal),
          id,
        );
      } finally {
        this.deps.clearTimeout(timer);
        signal.removeEventListener("abort", on_abort);
      }
      if (signal.aborted) return;
      if (reply.indexing) throw new Error(SEARCH_INDEXING);
      this.keep_hits(id, reply.messages);
      if (!reply.hasMore) {
        const end = reply.nextCursor ?? cursor;
        this.cursors.set(id, seq_compare(end, conversation.nextSeq) > 0 ? end : conversation.nextSeq);
        return;
      }
      if (reply.nextCursor === null || seq_compare(reply.nextCursor, cursor) <= 0) throw new Error(SEARCH_STUCK);
      cursor = reply.nextCursor;
      this.cursors.set(id, cursor);
    }
  }

  private keep_hits(id: string, messages: MessageRecord[]): void {
    if (messages.length === 0) return;
    const merged = merge_message_batch(this.store.get(id) ?? [], messages);
    const kept = merged.length > SEARCH_HITS_PER_CONVERSATION ? merged.slice(merged.length - SEARCH_HITS_PER_CONVERSATION) : merged;
    const store = new Map(this.store);
    store.set(id, kept);
    this.store = store;
    this.deps.updateLive(id, messages);
    this.changed();
  }
}
