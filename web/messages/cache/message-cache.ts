// The interface's message cache: one facade per login session, bound to the signed-in account.
// It keeps a small memory layer and writes through to one persistent store: the shell's cache
// commands inside the desktop shell, the page's IndexedDB elsewhere, or nothing (memory alone).
import { queue_file_cleanup, run_file_cleanup } from "../../files/downloads/file-cleanup";
import { is_native_shell } from "../../bridge/platform";
import { browser_message_store } from "./browser-store";
import { CacheMemory } from "./memory";
import { mark_cached_quotes } from "./records";
import { shell_message_store } from "./shell-store";
import type { MessageStore, StoreContext } from "./store";
import type { ChatCache } from "../model/chat-core-seams";
import { message_is_gone } from "../menu/message-overlay";
import { is_recalled, mark_recalled_quotes, merge_message_versions, seq_compare, type AttachmentDescriptor, type MessageRecord } from "../model/records";
import { message_files } from "../model/summary";

/** The clean-up of local attachment copies whose messages were deleted or recalled. */
export interface FileCleanup {
  queue(user_id: string, file_ids: string[]): void | Promise<unknown>;
  run(user_id: string): void | Promise<unknown>;
}

export interface MessageCacheDeps {
  message_is_gone(message: MessageRecord): boolean;
  message_files(message: MessageRecord): AttachmentDescriptor[];
  cleanup: FileCleanup;
  /** The persistent store; by default the shell's, else the browser's, else none. */
  store?: MessageStore | null;
  log?: (message: string, detail?: unknown) => void;
  memory?: CacheMemory;
}

export interface InterfaceMessageCache {
  readonly userId: string;
  /** The conversation's cached messages, ascending by `seq`. */
  cached_messages(conversationId: string): Promise<MessageRecord[]>;
  /** Settles once the batch is written; `userId` names whose file clean-up receives files. */
  cache_messages(messages: readonly MessageRecord[], userId: string): Promise<void>;
  delete_cached_messages(conversationId: string, ids: readonly string[], userId: string): Promise<void>;
  /** Memory only: reads and stores apply it. */
  set_cached_history_boundary(conversationId: string, seq: string): void;
  /** Resumes the pending clean-up of local file copies. */
  run_file_cleanup(): Promise<void>;
}

export const RECALL_CLEANUP_FAILED = "重试撤回附件清理失败";
export const CLEANUP_FAILED = "重试附件清理失败";
export const CACHE_READ_FAILED = "读取消息缓存失败，按内存中的消息合并";

export const NO_FILE_CLEANUP: FileCleanup = { queue: () => {}, run: () => {} };
/** Local copies of files whose messages went away: queued here, checked against the service. */
export const FILE_CLEANUP: FileCleanup = { queue: queue_file_cleanup, run: run_file_cleanup };

export function default_message_store(user_id: string): MessageStore | null {
  if (is_native_shell()) return shell_message_store(user_id);
  if (typeof indexedDB !== "undefined") return browser_message_store(user_id);
  return null;
}

const file_ids = (files: readonly AttachmentDescriptor[]) => [...new Set(files.map((f) => f.id).filter((id) => id !== ""))];

function by_conversation(messages: readonly MessageRecord[]): Map<string, MessageRecord[]> {
  const groups = new Map<string, MessageRecord[]>();
  for (const m of messages) {
    const group = groups.get(m.conversationId);
    if (group) group.push(m);
    else groups.set(m.conversationId, [m]);
  }
  return groups;
}

class MessageCacheFacade implements InterfaceMessageCache {
  private readonly memory: CacheMemory;
  private readonly store: MessageStore | null;
  private readonly log: (message: string, detail?: unknown) => void;
  private readonly context: StoreContext;
  // Every store and deletion runs after the previous one; a failed one rejects only itself.
  private tail: Promise<void> = Promise.resolve();

  constructor(
    readonly userId: string,
    private readonly deps: MessageCacheDeps,
  ) {
    this.memory = deps.memory ?? new CacheMemory();
    this.store = deps.store === undefined ? default_message_store(userId) : deps.store;
    this.log = deps.log ?? ((message, detail) => console.warn(message, detail));
    const memory = this.memory;
    this.context = {
      is_hidden: (id) => memory.is_hidden(id),
      is_tombstone: (id) => memory.is_tombstone(id),
      visible: (m) => memory.visible(m),
      held: (conversation_id) => new Map(memory.list(conversation_id).map((m) => [m.id, m])),
      files: (m) => deps.message_files(m),
      warn: (message, detail) => this.log(message, detail),
    };
  }

  private enqueue(work: () => Promise<void>): Promise<void> {
    const run = this.tail.then(work);
    this.tail = run.catch(() => {});
    return run;
  }

  async cached_messages(conversation_id: string): Promise<MessageRecord[]> {
    const visible = (m: MessageRecord) => this.memory.visible(m);
    if (!this.store) return this.memory.list(conversation_id).filter(visible);
    const records = (await this.store.read(conversation_id, this.context)).filter(visible);
    records.sort((a, b) => seq_compare(a.seq, b.seq));
    return mark_cached_quotes(records, this.memory.tombstone_ids());
  }

  cache_messages(messages: readonly MessageRecord[], user_id: string): Promise<void> {
    const batch = [...messages];
    return this.enqueue(() => this.store_batch(batch, user_id));
  }

  delete_cached_messages(conversation_id: string, ids: readonly string[], user_id: string): Promise<void> {
    const list = [...ids];
    this.memory.add_tombstones(list);
    this.memory.begin_pending(list);
    return this.enqueue(async () => {
      try {
        await this.delete_ids(conversation_id, list, user_id);
      } finally {
        this.memory.end_pending(list);
      }
    });
  }

  set_cached_history_boundary(conversation_id: string, seq: string): void {
    this.memory.set_boundary(conversation_id, seq);
  }

  private async store_batch(batch: MessageRecord[], user_id: string): Promise<void> {
    const gone: MessageRecord[] = [];
    const kept: MessageRecord[] = [];
    for (const m of batch) {
      if (this.deps.message_is_gone(m)) gone.push(m);
      else if (this.memory.visible(m)) kept.push(m);
    }
    // Messages deleted locally or by retention, or expired: their files and copies go.
    let failure: { error: unknown } | null = null;
    for (const [conversation_id, messages] of by_conversation(gone)) {
      try {
        const files = messages.flatMap((m) => this.deps.message_files(m));
        await this.delete_ids(conversation_id, messages.map((m) => m.id), user_id, files);
      } catch (error) {
        failure ??= { error };
      }
    }

    const to_write: MessageRecord[] = [];
    const recalled_files: AttachmentDescriptor[] = [];
    let any_recalled = false;
    for (const [conversation_id, incoming] of by_conversation(kept)) {
      let cached: MessageRecord[];
      try {
        cached = await this.cached_messages(conversation_id);
      } catch (error) {
        // The batch still reaches memory and the store, which merges once more on its side.
        this.log(CACHE_READ_FAILED, error);
        cached = this.memory.list(conversation_id).filter((m) => this.memory.visible(m));
      }
      const known = new Map(cached.map((m) => [m.id, m]));
      const merged = new Map<string, MessageRecord>();
      for (const m of incoming) {
        if (this.memory.is_hidden(m.id)) continue;
        const copy = known.get(m.id);
        const result = merge_message_versions(merged.get(m.id) ?? copy, m);
        if (is_recalled(result)) {
          any_recalled = true;
          if (copy) recalled_files.push(...this.deps.message_files(copy));
        }
        merged.set(m.id, result);
      }
      const list = cached.map((m) => merged.get(m.id) ?? m);
      for (const [id, m] of merged) if (!known.has(id)) list.push(m);
      list.sort((a, b) => seq_compare(a.seq, b.seq));
      const marked = mark_recalled_quotes(list);
      marked.forEach((m, i) => {
        if (merged.has(m.id) || m !== list[i]) to_write.push(m);
      });
      this.memory.set_list(conversation_id, marked);
    }
    await this.queue_files(user_id, recalled_files, RECALL_CLEANUP_FAILED);
    if (this.store) await this.store.write(to_write, this.context);
    if (any_recalled) this.run_cleanup(user_id, RECALL_CLEANUP_FAILED);
    if (failure) throw failure.error;
  }

  /** `gone_files` are queued for clean-up even when the store fails. */
  private async delete_ids(conversation_id: string, ids: string[], user_id: string, gone_files: AttachmentDescriptor[] = []): Promise<void> {
    if (ids.length === 0) return;
    this.memory.add_tombstones(ids);
    const removed = new Set(ids);
    const files = [...gone_files];
    if (this.memory.has_list(conversation_id)) {
      const held = this.memory.list(conversation_id);
      const remaining: MessageRecord[] = [];
      for (const m of held) {
        if (removed.has(m.id)) files.push(...this.deps.message_files(m));
        else remaining.push(m);
      }
      const marked = mark_cached_quotes(remaining, removed);
      if (marked.length !== held.length || marked !== remaining) this.memory.set_list(conversation_id, marked);
    }
    if (this.store) {
      try {
        files.push(...(await this.store.remove(conversation_id, ids, this.context)));
      } catch (error) {
        await this.queue_files(user_id, gone_files, CLEANUP_FAILED);
        throw error;
      }
    }
    await this.queue_files(user_id, files, CLEANUP_FAILED);
    this.run_cleanup(user_id, CLEANUP_FAILED);
  }

  private async queue_files(user_id: string, files: readonly AttachmentDescriptor[], failure: string): Promise<void> {
    const ids = file_ids(files);
    if (ids.length === 0) return;
    try {
      await this.deps.cleanup.queue(user_id, ids);
    } catch (error) {
      this.log(failure, error);
    }
  }

  // Started, not awaited: the clean-up asks the service about each file.
  async run_file_cleanup(): Promise<void> {
    await this.deps.cleanup.run(this.userId);
  }

  private run_cleanup(user_id: string, failure: string): void {
    let running: Promise<unknown>;
    try {
      running = Promise.resolve(this.deps.cleanup.run(user_id));
    } catch (error) {
      running = Promise.reject(error);
    }
    running.catch((error) => this.log(failure, error));
  }
}

export function create_message_cache(userId: string, deps: Partial<MessageCacheDeps> = {}): InterfaceMessageCache {
  return new MessageCacheFacade(userId, {
    message_is_gone: deps.message_is_gone ?? message_is_gone,
    message_files: deps.message_files ?? message_files,
    cleanup: deps.cleanup ?? FILE_CLEANUP,
    ...(deps.store !== undefined ? { store: deps.store } : {}),
    ...(deps.log ? { log: deps.log } : {}),
    ...(deps.memory ? { memory: deps.memory } : {}),
  });
}

// ---- the page's active facade ------------------------------------------------------------

interface Binding {
  readonly userId: string;
  readonly sessionId: string;
  readonly cache: InterfaceMessageCache;
}

let active: Binding | null = null;

/** With either id missing no facade is active; the same pair keeps the active one. */
export function bind_message_cache(userId: string | null | undefined, sessionId: string | null | undefined): void {
  if (!userId || !sessionId) {
    active = null;
    return;
  }
  if (active && active.userId === userId && active.sessionId === sessionId) return;
  active = Object.freeze({ userId, sessionId, cache: create_message_cache(userId) });
}

/** The active facade, when no user id is given or it belongs to that user. */
export function active_message_cache(userId?: string): InterfaceMessageCache | null {
  if (!active || (userId !== undefined && active.userId !== userId)) return null;
  return active.cache;
}

/** The active facade's pending file clean-up, resumed (nothing without a facade). */
export function resume_file_cleanup(userId: string): Promise<void> {
  return active_message_cache(userId)?.run_file_cleanup() ?? Promise.resolve();
}

export function store_cached_messages(messages: readonly MessageRecord[], userId: string): Promise<void> {
  return active_message_cache(userId)?.cache_messages(messages, userId) ?? Promise.resolve();
}

export function remove_cached_messages(conversationId: string, ids: readonly string[], userId: string): Promise<void> {
  return active_message_cache(userId)?.delete_cached_messages(conversationId, ids, userId) ?? Promise.resolve();
}

/** Empty unless the active facade is this user's and session's, and still is when the read ends. */
export async function read_cached_messages(conversationId: string, userId: string, sessionId: string): Promise<MessageRecord[]> {
  const bound = active;
  if (!bound || bound.userId !== userId || bound.sessionId !== sessionId) return [];
  const records = await bound.cache.cached_messages(conversationId);
  return active === bound ? records : [];
}

export function set_cached_history_boundary(conversationId: string, seq: string, userId: string): void {
  active_message_cache(userId)?.set_cached_history_boundary(conversationId, seq);
}

/** The chat core's cache: the active facade of the core's user. */
export const message_cache_seam: ChatCache = { store_cached_messages, remove_cached_messages, set_cached_history_boundary };
