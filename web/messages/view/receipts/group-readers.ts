// The poll of who has read the own messages of the open group: the ids in batches of 200, one
// batch after another, at once, every 5 s, on focus and on every change of the ids, the receipt
// revision or the online state; one poll at a time; a failed poll keeps the last result.
import { api_request } from "../../../service/client/api";
import { api_path } from "../../../service/client/ids";
import { timeout_error } from "../../../service/client/timeout";
import { parse_readers_reply, type Reader } from "./readers";

export const READERS_BATCH = 200;
export const READERS_POLL_MS = 5_000;
export const READERS_TIMEOUT_MS = 15_000;
/** Conversations whose last result is kept, the least recently stored dropped first. */
export const READERS_KEPT = 30;

export type ReadersFetch = (conversation_id: string, message_ids: string[], signal: AbortSignal) => Promise<unknown>;

/** POST `/conversations/<id>/message-readers`, bound to a session when one is given. */
export const fetch_message_readers =
  (session_id?: string): ReadersFetch =>
  (conversation_id, message_ids, signal) =>
    api_request(api_path`/conversations/${conversation_id}/message-readers`, { method: "POST", body: { messageIds: message_ids }, signal, expectedSessionId: session_id });

/** The last result per user and conversation. */
export class ReadersStore {
  private readonly entries = new Map<string, readonly Reader[]>();
  private readonly listeners = new Set<() => void>();

  private static key(user_id: string, conversation_id: string): string {
    return `${user_id}\n${conversation_id}`;
  }

  get(user_id: string, conversation_id: string): readonly Reader[] | undefined {
    return this.entries.get(ReadersStore.key(user_id, conversation_id));
  }

  set(user_id: string, conversation_id: string, readers: readonly Reader[]): void {
    const key = ReadersStore.key(user_id, conversation_id);
    this.entries.delete(key);
    this.entries.set(key, readers);
    while (this.entries.size > READERS_KEPT) this.entries.delete(this.entries.keys().next().value!);
    for (const listener of this.listeners) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

/** The page's results, shared by every view of a session's groups. */
export const readers_store = new ReadersStore();

export interface ReadersTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ReadersPollDeps {
  fetch: ReadersFetch;
  timers: ReadersTimers;
  store: ReadersStore;
}

export interface ReadersInput {
  userId: string;
  /** The open group, or empty. */
  conversationId: string;
  ids: readonly string[];
  revision: number;
  online: boolean;
}

export class GroupReadersPoller {
  private input: ReadersInput | null = null;
  /** Aborts the poll under way; replaced for every poll. */
  private running: AbortController | null = null;
  private again = false;
  private tick: unknown = null;

  constructor(private readonly deps: ReadersPollDeps) {}

  /** Takes the view's current facts; a change polls at once (after the poll under way). */
  set(next: ReadersInput): void {
    const last = this.input;
    this.input = next;
    if (last && (last.userId !== next.userId || last.conversationId !== next.conversationId)) this.cancel();
    if (!this.active()) {
      this.cancel();
      return;
    }
    const changed =
      !last ||
      last.userId !== next.userId ||
      last.conversationId !== next.conversationId ||
      last.revision !== next.revision ||
      last.online !== next.online ||
      last.ids.length !== next.ids.length ||
      last.ids.some((id, i) => id !== next.ids[i]);
    if (changed) this.request();
  }

  /** The window took the focus. */
  focus(): void {
    if (this.active()) this.request();
  }

  /** Ends the polling; the next `set` starts afresh. */
  stop(): void {
    this.cancel();
    this.input = null;
  }

  private active(): boolean {
    const input = this.input;
    return !!input && input.conversationId !== "" && input.online && input.ids.length > 0;
  }

  private cancel(): void {
    this.running?.abort();
    this.running = null;
    this.again = false;
    if (this.tick !== null) this.deps.timers.clearTimeout(this.tick);
    this.tick = null;
  }

  private request(): void {
    if (this.running) this.again = true;
    else void this.poll();
  }

  private async poll(): Promise<void> {
    const input = this.input!;
    const life = new AbortController();
    this.running = life;
    this.again = false;
    if (this.tick !== null) this.deps.timers.clearTimeout(this.tick);
    this.tick = this.deps.timers.setTimeout(() => {
      this.tick = null;
      if (this.active()) this.request();
    }, READERS_POLL_MS);
    const ids = [...input.ids];
    const readers: Reader[] = [];
    let ok = true;
    for (let at = 0; at < ids.length && ok; at += READERS_BATCH) {
      try {
        readers.push(...(await this.batch(input.conversationId, ids.slice(at, at + READERS_BATCH), life.signal)));
      } catch {
        ok = false;
      }
      if (life.signal.aborted) return;
    }
    this.running = null;
    // A failure keeps the previous result silently; the next tick tries again.
    if (ok) this.deps.store.set(input.userId, input.conversationId, readers);
    if (this.again && this.active()) void this.poll();
  }

  private async batch(conversation_id: string, ids: string[], outer: AbortSignal): Promise<Reader[]> {
    const call = new AbortController();
    const abort = () => call.abort(outer.reason);
    outer.addEventListener("abort", abort, { once: true });
    const timer = this.deps.timers.setTimeout(() => call.abort(timeout_error()), READERS_TIMEOUT_MS);
    // The call ends with its signal even where the fetch itself does not listen to it.
    const ended = new Promise<never>((_, reject) => call.signal.addEventListener("abort", () => reject(call.signal.reason), { once: true }));
    try {
      return parse_readers_reply(await Promise.race([this.deps.fetch(conversation_id, ids, call.signal), ended]));
    } finally {
      this.deps.timers.clearTimeout(timer);
      outer.removeEventListener("abort", abort);
    }
  }
}
