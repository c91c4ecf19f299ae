// The page windows of conversations: per conversation at most 300 consecutive messages fetched
// in pages of 50, the choice of the first page, extension at either end, jumps to a message,
// live messages taken in without gaps, and the trim of windows not on screen. Plain module; the
// hook `use_conversation_pages` only binds it to the chat core and the view.
import { ApiError, is_api_error } from "../../service/client/api-error";
import {
  mark_recalled_quotes,
  max_seq,
  merge_message_batch,
  merge_message_versions,
  is_recalled,
  seq_compare,
  stripped_form,
  type ConversationRecord,
  type MessageRecord,
} from "../model/records";
import type { PageLoader } from "../model/chat-core-seams";
import { parse_around_page, parse_conversation_snapshot, parse_message_page, type MessagePage } from "../model/validate";

export type LoadKind = "initial" | "older" | "newer" | "latest";

export interface ConversationPageState {
  items: readonly MessageRecord[];
  ready: boolean;
  hasOlder: boolean;
  hasNewer: boolean;
  loading: LoadKind | null;
  error: LoadKind | null;
  retryableInitial: boolean;
  retryAfterReconnect: boolean;
  accessDenied: boolean;
  syncCursor: string;
  pendingLive: readonly MessageRecord[];
  entryId: number | null;
  entryReadSeq: string | null;
  entryNextSeq: string | null;
}

/** A saved reading position of the message list. */
export interface MessageAnchor {
  id: string;
  seq: string;
  offset: number;
  follow: boolean;
}

export const PAGE_SIZE = 50;
export const WINDOW_SIZE = 300;
export const OFFSCREEN_WINDOW = 100;
export const OFFSCREEN_BUDGET = 1_200;
export const SHELL_OFFSCREEN_BUDGET = 2_400;
export const INITIAL_TIMEOUT_MS = 15_000;
export const UNREAD_PAGING_STUCK = "未读消息分页未推进";
export const TARGET_NOT_IN_WINDOW = "目标消息不在返回的历史窗口中";
export const TARGET_UNAVAILABLE = "原消息已撤回或不可用";

export const EMPTY_PAGE_STATE: ConversationPageState = {
  items: [],
  ready: false,
  hasOlder: false,
  hasNewer: false,
  loading: null,
  error: null,
  retryableInitial: false,
  retryAfterReconnect: false,
  accessDenied: false,
  syncCursor: "0",
  pendingLive: [],
  entryId: null,
  entryReadSeq: null,
  entryNextSeq: null,
};

export interface PagesDeps {
  userId: string;
  /** A session-bound GET (12 s, session guard) that follows `signal`. */
  get: (path: string, signal: AbortSignal) => Promise<unknown>;
  /** The listed record of a conversation; undefined when it is not listed. */
  conversation: (id: string) => ConversationRecord | undefined;
  selected: () => string;
  anchors: Map<string, MessageAnchor>;
  store: (messages: MessageRecord[]) => void;
  reloadList: () => void;
  /** Gone messages (deleted, expired) as the overlay knows them. */
  isGone: (message: MessageRecord) => boolean;
  /** A gone or recalled target found by `locate` goes to the live store. */
  mergeLive: (conversation_id: string, messages: MessageRecord[]) => void;
  budget: number;
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  /** A load failed (the view shows `error_text` of it). */
  onLoadError?: (id: string, kind: LoadKind, error: unknown) => void;
}

const plus_one = (seq: string): string => (BigInt(seq) + 1n).toString();
const messages_path = (id: string, query: string) => `/conversations/${encodeURIComponent(id)}/messages?${query}`;
const is_abort = (error: unknown) => error instanceof DOMException && error.name === "AbortError";

/** The highest seq up to which the window is complete at its newer end. */
export const complete_edge = (state: ConversationPageState): string => max_seq(state.items, state.syncCursor);

/** Network failures, time-outs, 408, 429 and 5xx may be retried. */
export function is_retryable(error: unknown): boolean {
  if (is_api_error(error)) return error.status === 0 || error.status === 408 || error.status === 429 || error.status >= 500;
  if (error instanceof DOMException) return error.name === "TimeoutError";
  return error instanceof TypeError;
}

const denies = (error: unknown) => is_api_error(error) && (error.status === 401 || error.status === 403 || error.status === 404);

/** The pages an initial or "latest" load needs, fetched in the plan's order. */
interface Fetched {
  messages: MessageRecord[];
  hasOlder: boolean | null;
  hasNewer: boolean;
  reachedNewest: boolean;
}

/** Keeps `limit` items from one end; the other end's flag and cursor say what was cut. */
function cap(items: MessageRecord[], keep_oldest: boolean, limit = WINDOW_SIZE): { items: MessageRecord[]; cut: boolean } {
  if (items.length <= limit) return { items, cut: false };
  return { items: keep_oldest ? items.slice(0, limit) : items.slice(items.length - limit), cut: true };
}

export class ConversationPages implements PageLoader {
  private readonly deps: PagesDeps;
  private windows = new Map<string, ConversationPageState>();
  /** Least recently used first. */
  private readonly recent: string[] = [];
  private readonly loads = new Map<string, AbortController>();
  private readonly recalled = new Map<string, MessageRecord>();
  // First loads still running when the connection came back: a retryable failure retries at once.
  private readonly back_during_load = new Set<string>();
  private readonly listeners = new Set<() => void>();
  version = 0;

  constructor(deps: PagesDeps) {
    this.deps = deps;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  state(id: string): ConversationPageState {
    return this.windows.get(id) ?? EMPTY_PAGE_STATE;
  }

  get all(): ReadonlyMap<string, ConversationPageState> {
    return this.windows;
  }

  private set(id: string, state: ConversationPageState | null): void {
    if (state === null) this.windows.delete(id);
    else this.windows.set(id, state);
    this.changed();
  }

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  private touch(id: string): void {
    const at = this.recent.indexOf(id);
    if (at >= 0) this.recent.splice(at, 1);
    this.recent.push(id);
  }

  private with_recalled(m: MessageRecord): MessageRecord {
    const copy = this.recalled.get(m.id);
    return copy ? merge_message_versions(m, copy) : m;
  }

  private async page(id: string, query: string, signal: AbortSignal): Promise<MessagePage> {
    return parse_message_page(await this.deps.get(messages_path(id, query), signal), id);
  }

  /** Loads a page of the conversation; true when a window was committed. */
  async load_page(id: string, kind: LoadKind, entry_id?: number, sync = false): Promise<boolean> {
    const listed = this.deps.conversation(id);
    if (!listed) return false;
    const running = this.loads.get(id);
    if (running) {
      if (kind !== "latest" && entry_id === undefined) return false;
      running.abort(new DOMException("被新的加载取代", "AbortError"));
    }
    const before = this.state(id);
    if (kind === "older" && !(before.ready && before.hasOlder)) return false;
    if (kind === "newer" && !(before.ready && (before.hasNewer || seq_compare(listed.nextSeq, complete_edge(before)) > 0))) return false;
    const controller = new AbortController();
    this.loads.set(id, controller);
    this.touch(id);
    this.set(id, { ...before, loading: kind, error: null, ...(entry_id !== undefined ? { ready: false } : {}) });
    const timer = kind === "initial" ? this.deps.setTimeout(() => controller.abort(new DOMException("请求超时", "TimeoutError")), INITIAL_TIMEOUT_MS) : null;
    const signal = controller.signal;
    try {
      let record = listed;
      if (entry_id !== undefined) record = await this.entry_record(id, listed, signal);
      const fetched = await this.fetch_plan(id, kind, record, entry_id !== undefined, signal);
      const page = fetched.messages.map((m) => this.with_recalled(m));
      this.deps.store(page);
      if (signal.aborted) throw signal.reason;
      this.commit(id, kind, record, { ...fetched, messages: page }, entry_id, sync);
      if (kind === "initial") this.back_during_load.delete(id);
      return true;
    } catch (error) {
      // An aborted load leaves the state to whoever aborted it; a time-out is a failure like others.
      if (signal.aborted && is_abort(signal.reason)) return false;
      this.fail(id, kind, signal.aborted ? signal.reason : error, entry_id);
      return false;
    } finally {
      if (timer !== null) this.deps.clearTimeout(timer);
      if (this.loads.get(id) === controller) this.loads.delete(id);
    }
  }

  private async entry_record(id: string, listed: ConversationRecord, signal: AbortSignal): Promise<ConversationRecord> {
    const fresh = parse_conversation_snapshot(await this.deps.get("/conversations", signal)).conversations.find((c) => c.id === id);
    if (!fresh) throw new ApiError(404, "conversation_not_found");
    if ((fresh.historyStartSeq ?? null) !== (listed.historyStartSeq ?? null)) throw new ApiError(403, "history_boundary_changed");
    return fresh;
  }

  private async fetch_plan(id: string, kind: LoadKind, record: ConversationRecord, with_entry: boolean, signal: AbortSignal): Promise<Fetched> {
    const newest = async (): Promise<Fetched> => {
      const page = await this.page(id, `beforeSeq=${plus_one(record.nextSeq)}&limit=${PAGE_SIZE}`, signal);
      return { messages: page.messages, hasOlder: page.hasMore, hasNewer: false, reachedNewest: true };
    };
    const state = this.state(id);
    if (kind === "older") {
      const first = state.items[0]!.seq;
      const page = await this.page(id, `beforeSeq=${first}&limit=${PAGE_SIZE}`, signal);
      return { messages: page.messages, hasOlder: page.hasMore, hasNewer: state.hasNewer, reachedNewest: false };
    }
    if (kind === "newer") {
      const page = await this.page(id, `afterSeq=${complete_edge(state)}&limit=${PAGE_SIZE}`, signal);
      return { messages: page.messages, hasOlder: null, hasNewer: page.hasMore, reachedNewest: !page.hasMore };
    }
    if (kind === "latest") return newest();
    const anchor = with_entry ? undefined : this.deps.anchors.get(id);
    if (anchor && !anchor.follow && seq_compare(anchor.seq, "0") > 0) {
      const [older, newer] = await Promise.all([
        this.page(id, `beforeSeq=${plus_one(anchor.seq)}&limit=${PAGE_SIZE}`, signal),
        this.page(id, `afterSeq=${anchor.seq}&limit=${PAGE_SIZE}`, signal),
      ]);
      return { messages: [...older.messages, ...newer.messages], hasOlder: older.hasMore, hasNewer: newer.hasMore, reachedNewest: !newer.hasMore };
    }
    // A saved position at the bottom asks for the bottom again; only without one (or with one
    // that does not follow it) does the first unread message decide.
    if (!anchor?.follow && !record.otherUser?.isFileAssistant && seq_compare(record.nextSeq, record.lastReadSeq) > 0) {
      const own = (m: MessageRecord) => m.senderUserId === this.deps.userId;
      let cursor = record.lastReadSeq;
      let page = await this.page(id, `afterSeq=${cursor}&limit=${PAGE_SIZE}`, signal);
      while (page.hasMore && page.messages.length > 0 && page.messages.every(own)) {
        const last = page.messages[page.messages.length - 1]!.seq;
        if (seq_compare(last, cursor) <= 0) throw new Error(UNREAD_PAGING_STUCK);
        cursor = last;
        page = await this.page(id, `afterSeq=${cursor}&limit=${PAGE_SIZE}`, signal);
      }
      if (page.messages.every(own)) return newest();
      const first = page.messages[0]?.seq ?? plus_one(record.lastReadSeq);
      const earlier = await this.page(id, `beforeSeq=${first}&limit=${PAGE_SIZE}`, signal);
      return { messages: [...earlier.messages, ...page.messages], hasOlder: earlier.hasMore, hasNewer: page.hasMore, reachedNewest: !page.hasMore };
    }
    return newest();
  }

  private commit(id: string, kind: LoadKind, record: ConversationRecord, fetched: Fetched, entry_id: number | undefined, sync: boolean): void {
    const current = this.state(id);
    const page = fetched.messages;
    let has_older = fetched.hasOlder ?? current.hasOlder;
    let has_newer = fetched.hasNewer;
    let items: MessageRecord[];
    const fresh_load = kind === "initial" || kind === "latest";
    if (fresh_load) {
      const known = new Map<string, MessageRecord>();
      for (const m of [...current.items, ...current.pendingLive]) known.set(m.id, merge_message_versions(known.get(m.id), m));
      const base = page.map((m) => merge_message_versions(known.get(m.id), m));
      const page_ids = new Set(base.map((m) => m.id));
      const extra: MessageRecord[] = [];
      if (fetched.reachedNewest) {
        const last = page.length > 0 ? page[page.length - 1]!.seq : "0";
        let edge = seq_compare(last, record.nextSeq) > 0 ? last : record.nextSeq;
        const above = [...known.values()].filter((m) => !page_ids.has(m.id) && seq_compare(m.seq, last) > 0).sort((a, b) => seq_compare(a.seq, b.seq));
        for (const m of above) {
          if (seq_compare(m.seq, edge) <= 0) extra.push(m);
          else if (m.seq === plus_one(edge)) {
            extra.push(m);
            edge = m.seq;
          } else {
            has_newer = true;
            break;
          }
        }
      }
      items = merge_message_batch([], [...base, ...extra]);
    } else {
      items = merge_message_batch(current.items, page);
    }
    items = mark_recalled_quotes(items, this.recalled.keys());
    const anchor = this.deps.anchors.get(id);
    const keep_oldest = kind === "older" || (sync && anchor !== undefined && !anchor.follow);
    const capped = cap(items, keep_oldest);
    let sync_cursor: string;
    if (capped.cut && keep_oldest) {
      has_newer = true;
      sync_cursor = max_seq(capped.items);
    } else {
      if (capped.cut) has_older = true;
      if (kind === "older") sync_cursor = current.syncCursor;
      else {
        sync_cursor = max_seq(page, fresh_load ? "0" : current.syncCursor);
        const reached = fresh_load ? fetched.reachedNewest && !has_newer : fetched.reachedNewest;
        if (reached && seq_compare(record.nextSeq, sync_cursor) > 0) sync_cursor = record.nextSeq;
      }
    }
    this.set(id, {
      ...current,
      items: capped.items,
      ready: true,
      hasOlder: has_older,
      hasNewer: has_newer,
      loading: null,
      error: null,
      retryableInitial: false,
      retryAfterReconnect: false,
      accessDenied: false,
      syncCursor: sync_cursor,
      pendingLive: [],
      ...(entry_id !== undefined ? { entryId: entry_id, entryReadSeq: record.lastReadSeq, entryNextSeq: record.nextSeq } : {}),
    });
  }

  private fail(id: string, kind: LoadKind, error: unknown, entry_id: number | undefined): void {
    this.deps.onLoadError?.(id, kind, error);
    const back = kind === "initial" && this.back_during_load.delete(id);
    if (denies(error)) {
      this.set(id, { ...EMPTY_PAGE_STATE, error: "initial", accessDenied: true });
      this.deps.anchors.delete(id);
      this.deps.reloadList();
      return;
    }
    const current = this.state(id);
    const retryable = kind === "initial" && is_retryable(error);
    if (retryable && back) {
      // The connection came back while this load ran: its one retry is now.
      this.set(id, { ...current, loading: null, error: kind, retryableInitial: true, retryAfterReconnect: false });
      queueMicrotask(() => void this.load_page(id, "initial", entry_id));
      return;
    }
    this.set(id, { ...current, loading: null, error: kind, retryableInitial: retryable, retryAfterReconnect: retryable });
  }

  /** Live messages: kept for a first load still running, appended without gaps, else only updated. */
  add_live_messages(id: string, messages: readonly MessageRecord[]): void {
    for (const m of messages) if (is_recalled(m)) this.recalled.set(m.id, m);
    const current = this.windows.get(id);
    if (!current || messages.length === 0) return;
    if (!current.ready) {
      if (current.loading === null) return;
      const pending = merge_message_batch(current.pendingLive, messages);
      this.set(id, { ...current, pendingLive: pending.length > WINDOW_SIZE ? pending.slice(pending.length - WINDOW_SIZE) : pending });
      return;
    }
    // A recall of a message outside the window still marks the window's quotes of it.
    const recalled_now = messages.filter(is_recalled).map((m) => m.id);
    const window_items = mark_recalled_quotes(current.items as MessageRecord[], recalled_now);
    const held = new Set(window_items.map((m) => m.id));
    const first = window_items[0]?.seq;
    const batch = mark_recalled_quotes(
      [...messages]
        .sort((a, b) => seq_compare(a.seq, b.seq))
        .filter((m) => (first === undefined || seq_compare(m.seq, first) >= 0) && (held.has(m.id) || !is_recalled(m))),
      [...window_items.filter(is_recalled).map((m) => m.id), ...recalled_now],
    );
    const fresh = batch.filter((m) => !held.has(m.id));
    let gap = current.hasNewer;
    let edge = complete_edge(current);
    for (const m of fresh) {
      if (gap) break;
      if (seq_compare(m.seq, edge) <= 0) continue;
      if (m.seq === plus_one(edge)) edge = m.seq;
      else gap = true;
    }
    if (gap) {
      const updates = batch.filter((m) => held.has(m.id));
      const items = updates.length > 0 ? merge_message_batch(window_items, updates) : window_items;
      this.set(id, { ...current, items, hasNewer: current.hasNewer || fresh.length > 0 });
      return;
    }
    const merged = merge_message_batch(window_items, batch);
    const anchor = this.deps.anchors.get(id);
    const keep_oldest = anchor !== undefined && !anchor.follow;
    const capped = cap(merged, keep_oldest);
    if (capped.cut && keep_oldest) {
      this.set(id, { ...current, items: capped.items, hasNewer: true, syncCursor: max_seq(capped.items) });
    } else {
      this.set(id, { ...current, items: capped.items, hasOlder: current.hasOlder || capped.cut });
    }
  }

  /** Deleted messages: their stripped form in window and pending list, quotes marked, recalled copies forgotten. */
  remove_messages(id: string, ids: readonly string[]): void {
    const gone = new Set(ids);
    for (const m of ids) this.recalled.delete(m);
    const current = this.windows.get(id);
    if (!current) return;
    const strip = (list: readonly MessageRecord[]) => mark_recalled_quotes(list.map((m) => (gone.has(m.id) ? stripped_form(m) : m)), ids);
    this.set(id, { ...current, items: strip(current.items), pendingLive: strip(current.pendingLive) });
  }

  // The chat core's page-loader seam.
  merge(id: string, messages: MessageRecord[]): void {
    this.add_live_messages(id, messages);
  }

  items(id: string): readonly MessageRecord[] {
    return this.state(id).items;
  }

  find(id: string, message_id: string): MessageRecord | undefined {
    return this.find_window_message(id, message_id);
  }

  remove(id: string, ids: readonly string[]): void {
    this.remove_messages(id, ids);
  }

  find_window_message(id: string, message_id: string): MessageRecord | undefined {
    return this.windows.get(id)?.items.find((m) => m.id === message_id);
  }

  /** Shrinks windows not on screen to the budget, the most recently used first. */
  trim_page_windows(): void {
    const selected = this.deps.selected();
    let budget = this.deps.budget;
    let changed = false;
    for (let i = this.recent.length - 1; i >= 0; i--) {
      const id = this.recent[i]!;
      const state = this.windows.get(id);
      if (id === selected || !state || !state.ready || state.loading !== null) continue;
      const allowed = Math.min(OFFSCREEN_WINDOW, budget);
      if (allowed === 0) {
        this.windows.delete(id);
        this.recent.splice(i, 1);
        changed = true;
        continue;
      }
      budget -= Math.min(allowed, state.items.length);
      if (state.items.length <= allowed) continue;
      const anchor = this.deps.anchors.get(id);
      let start = state.items.length - allowed;
      if (anchor && !anchor.follow) {
        const at = state.items.findIndex((m) => m.id === anchor.id);
        if (at >= 0) start = Math.max(0, Math.min(state.items.length - allowed, at - Math.floor(allowed / 2)));
      }
      const items = state.items.slice(start, start + allowed);
      const cut_newer = start + allowed < state.items.length;
      this.windows.set(id, {
        ...state,
        items,
        hasOlder: state.hasOlder || start > 0,
        hasNewer: state.hasNewer || cut_newer,
        ...(cut_newer ? { syncCursor: max_seq(items) } : {}),
      });
      changed = true;
    }
    if (changed) this.changed();
  }

  /** Brings a message into the window; true when it is there afterwards. */
  async locate_message(id: string, message_id: string, signal?: AbortSignal): Promise<boolean> {
    const held = this.find_window_message(id, message_id);
    if (held) {
      if (is_recalled(held) || this.deps.isGone(held) || this.recalled.has(message_id)) throw new Error(TARGET_UNAVAILABLE);
      return true;
    }
    this.loads.get(id)?.abort(new DOMException("被定位取代", "AbortError"));
    const controller = new AbortController();
    this.loads.set(id, controller);
    const abort = () => controller.abort(signal!.reason);
    signal?.addEventListener("abort", abort, { once: true });
    const timer = this.deps.setTimeout(() => controller.abort(new DOMException("请求超时", "TimeoutError")), INITIAL_TIMEOUT_MS);
    this.touch(id);
    this.set(id, { ...this.state(id), loading: "latest" });
    try {
      const reply = parse_around_page(await this.deps.get(messages_path(id, `aroundMessageId=${encodeURIComponent(message_id)}`), controller.signal), id);
      const page = reply.messages.map((m) => this.with_recalled(m));
      const target = page.find((m) => m.id === message_id);
      if (!target) throw new Error(TARGET_NOT_IN_WINDOW);
      if (is_recalled(target) || this.deps.isGone(target)) {
        this.deps.mergeLive(id, [target]);
        throw new Error(TARGET_UNAVAILABLE);
      }
      this.deps.store(page);
      const before = this.state(id);
      const items = mark_recalled_quotes(merge_message_batch([], page), this.recalled.keys());
      const reached_further = before.items.length > 0 && seq_compare(max_seq(before.items), max_seq(items)) > 0;
      this.set(id, {
        ...before,
        items,
        ready: true,
        loading: null,
        error: null,
        accessDenied: false,
        hasOlder: reply.hasOlder,
        hasNewer: reply.hasNewer || reached_further,
        syncCursor: max_seq(items),
        pendingLive: [],
      });
      return true;
    } catch (error) {
      const reason = controller.signal.aborted ? controller.signal.reason : error;
      if (is_api_error(reason) && (reason.status === 401 || reason.status === 403)) {
        this.fail(id, "initial", reason, undefined);
      } else {
        const current = this.state(id);
        const unready = !current.ready;
        this.set(id, {
          ...current,
          loading: null,
          ...(unready ? { error: "initial" as const, retryableInitial: true } : {}),
        });
      }
      throw reason;
    } finally {
      this.deps.clearTimeout(timer);
      signal?.removeEventListener("abort", abort);
      if (this.loads.get(id) === controller) this.loads.delete(id);
    }
  }

  /**
   * The connection came back: a retryable failed first load runs once more; a first load still
   * running gets that retry if it fails.
   */
  retry_after_reconnect(id: string): void {
    const state = this.windows.get(id);
    if (state?.loading === "initial") {
      this.back_during_load.add(id);
      return;
    }
    if (!state || !state.retryAfterReconnect || state.loading !== null) return;
    this.windows.set(id, { ...state, retryAfterReconnect: false });
    void this.load_page(id, "initial", state.entryId ?? undefined);
  }

  /** Repeats the failed kind; an initial retry keeps the entry id. */
  retry_page(id: string): Promise<boolean> {
    const state = this.state(id);
    if (state.error === null) return Promise.resolve(false);
    return this.load_page(id, state.error, state.error === "initial" ? (state.entryId ?? undefined) : undefined);
  }

  /** Aborts loads of every conversation but `keep`; a window never loaded is dropped. */
  abort_others(keep: string): void {
    for (const [id, controller] of [...this.loads]) {
      if (id === keep) continue;
      controller.abort(new DOMException("选择已改变", "AbortError"));
      this.loads.delete(id);
      this.back_during_load.delete(id);
      const state = this.windows.get(id);
      if (!state) continue;
      if (state.ready) this.windows.set(id, { ...state, loading: null });
      else this.windows.delete(id);
    }
    this.changed();
  }

  /** A conversation whose history boundary changed loses its window, position and recalled copies. */
  forget(id: string): void {
    this.loads.get(id)?.abort(new DOMException("会话历史已变化", "AbortError"));
    this.loads.delete(id);
    this.windows.delete(id);
    this.back_during_load.delete(id);
    this.deps.anchors.delete(id);
    for (const [message_id, m] of [...this.recalled]) if (m.conversationId === id) this.recalled.delete(message_id);
    this.changed();
  }

  dispose(): void {
    for (const controller of this.loads.values()) controller.abort(new DOMException("已卸载", "AbortError"));
    this.loads.clear();
    for (const [id, state] of this.windows) if (state.loading !== null) this.windows.set(id, { ...state, loading: null });
    this.listeners.clear();
  }
}

export interface PageStep {
  kind: LoadKind;
  entryId?: number;
  sync: boolean;
}

/**
 * The load the selected conversation needs now, if any: on selection "initial" for a window
 * neither ready nor loading (not after a failure that is not retryable: only `retryPage` then);
 * at any time a sync "newer" when the list knows messages above the window's complete edge.
 */
export function next_page_step(state: ConversationPageState, record: ConversationRecord, selecting: boolean): PageStep | null {
  if (state.loading !== null) return null;
  if (!state.ready) {
    if (!selecting || (state.error === "initial" && !state.retryableInitial)) return null;
    return { kind: "initial", sync: false };
  }
  if (state.error === null && !state.hasNewer && seq_compare(record.nextSeq, complete_edge(state)) > 0) return { kind: "newer", sync: true };
  return null;
}

export const HIT_REMOVED = "这条消息已不可查看，已从搜索结果移除";
export const HIT_FAILED = "无法定位这条消息，请重新搜索或稍后重试";
export const HIT_UNAVAILABLE = "消息已不可用";

/** The notice for a search hit that could not be located; `removed` when the service no longer has it. */
export function search_hit_failure(error: unknown): { text: string; removed: boolean } {
  if (is_api_error(error) && error.code === "message_not_found") return { text: HIT_REMOVED, removed: true };
  if (error instanceof Error && error.message === TARGET_UNAVAILABLE) return { text: HIT_UNAVAILABLE, removed: false };
  return { text: HIT_FAILED, removed: false };
}
