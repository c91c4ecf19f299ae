// The expiry sync of one session: keeps the overlay fed with the held messages and the list's
// last messages, stores changed expiry data in the cache once per version, walks the retention
// state while the page is visible, turns every expired entry into a local deletion once, and runs
// the periodic deletion pass with the pending file clean-up.
import type { ConversationRecord, MessageRecord } from "../model/records";
import type { ExpiredEntry, OverlayRetention } from "../menu/message-overlay";

export const RETENTION_INTERVAL_MS = 5 * 60_000;
export const PERIODIC_PASS_MS = 60_000;
export const SAVE_EXPIRY_FAILED = "保存消息截止时间失败";
export const FILE_CLEANUP_FAILED = "恢复附件清理任务失败";

export interface RetentionOverlay {
  retain(ids: Iterable<string>): void;
  ingest(messages: readonly MessageRecord[]): void;
  apply_retention(entries: readonly OverlayRetention[], allow_equal?: boolean): void;
  apply<M extends MessageRecord>(message: M): M;
  expired_entries(): ExpiredEntry[];
  subscribe(listener: () => void): () => void;
}

export type SyncPageEvent = "visible" | "online" | "pageshow";

export interface RetentionSyncDeps {
  overlay: RetentionOverlay;
  /** The held messages: the live store and the open conversation's window or cached first page. */
  held(): readonly MessageRecord[];
  /** The listed conversations. */
  conversations(): readonly ConversationRecord[];
  /** Conversations hidden from the list (their deletion passes go on). */
  hiddenIds(): readonly string[];
  applyDeletions(conversation_id: string, ids: readonly string[]): Promise<void>;
  store(messages: readonly MessageRecord[]): Promise<void>;
  syncRetention(ids: readonly string[], prioritised: boolean): Promise<void>;
  deletionPasses(ids: readonly string[], prioritised: boolean): Promise<void>;
  fileCleanup(): void | Promise<unknown>;
  visible(): boolean;
  listen(event: SyncPageEvent, handler: () => void): () => void;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  log(message: string, error?: unknown): void;
}

export class RetentionSync {
  private readonly saved = new Set<string>();
  private readonly applied = new Set<string>();
  private listed_key = "";
  private timers: unknown[] = [];
  private cleanups: (() => void)[] = [];
  private running = false;

  constructor(private readonly deps: RetentionSyncDeps) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    const deps = this.deps;
    this.cleanups.push(deps.overlay.subscribe(() => this.apply_expired()));
    for (const event of ["visible", "online", "pageshow"] as const) this.cleanups.push(deps.listen(event, () => this.sync_all()));
    this.every(RETENTION_INTERVAL_MS, () => {
      this.retain();
      this.sync_all();
    });
    this.every(PERIODIC_PASS_MS, () => this.periodic_pass());
    this.refresh();
    this.apply_expired();
  }

  dispose(): void {
    this.running = false;
    for (const handle of this.timers.splice(0)) this.deps.clearTimeout(handle);
    for (const cleanup of this.cleanups.splice(0)) cleanup();
  }

  /** The held messages or the list changed. */
  refresh(): void {
    if (!this.running) return;
    const deps = this.deps;
    const held = deps.held();
    this.retain(held);
    deps.overlay.ingest(held);
    const last: OverlayRetention[] = [];
    for (const c of deps.conversations()) {
      const m = c.lastMessage;
      if (m && typeof m.expiresAt === "string") {
        last.push({ id: m.id, conversationId: c.id, expiresAt: m.expiresAt, retentionVersion: m.retentionVersion ?? "0", deleted: false });
      }
    }
    if (last.length > 0) deps.overlay.apply_retention(last, false);
    this.save_changed(held);
    const ids = deps.conversations().map((c) => c.id);
    const key = [...ids].sort().join("\n");
    if (key !== this.listed_key) {
      this.listed_key = key;
      this.sync_all();
    }
  }

  /** Expiry data the overlay knows better than the held copy goes to the cache, once per version. */
  private save_changed(held: readonly MessageRecord[]): void {
    const changed: MessageRecord[] = [];
    for (const m of held) {
      const view = this.deps.overlay.apply(m);
      if (typeof view.expiresAt !== "string") continue;
      if (view.expiresAt === m.expiresAt && view.retentionVersion === m.retentionVersion) continue;
      const pair = `${m.id}\n${view.retentionVersion ?? ""}\n${view.expiresAt}`;
      if (this.saved.has(pair)) continue;
      this.saved.add(pair);
      changed.push({ ...m, expiresAt: view.expiresAt, retentionVersion: view.retentionVersion });
    }
    if (changed.length > 0) this.deps.store(changed).catch((error) => this.deps.log(SAVE_EXPIRY_FAILED, error));
  }

  private retain(held = this.deps.held()): void {
    const ids = new Set<string>();
    for (const m of held) {
      ids.add(m.id);
      if (m.quote?.messageId) ids.add(m.quote.messageId);
    }
    for (const c of this.deps.conversations()) if (c.lastMessage) ids.add(c.lastMessage.id);
    this.deps.overlay.retain(ids);
  }

  /** Each expired or deleted entry becomes a local deletion once, grouped by conversation. */
  private apply_expired(): void {
    if (!this.running) return;
    const by_conversation = new Map<string, string[]>();
    for (const entry of this.deps.overlay.expired_entries()) {
      if (this.applied.has(entry.id)) continue;
      this.applied.add(entry.id);
      const list = by_conversation.get(entry.conversationId) ?? [];
      list.push(entry.id);
      by_conversation.set(entry.conversationId, list);
    }
    for (const [conversation_id, ids] of by_conversation) this.deps.applyDeletions(conversation_id, ids).catch(() => {});
  }

  private sync_all(): void {
    if (!this.running || !this.deps.visible()) return;
    const ids = this.deps.conversations().map((c) => c.id);
    if (ids.length > 0) this.deps.syncRetention(ids, false).catch(() => {});
  }

  private periodic_pass(): void {
    if (!this.running || !this.deps.visible()) return;
    try {
      Promise.resolve(this.deps.fileCleanup()).catch((error) => this.deps.log(FILE_CLEANUP_FAILED, error));
    } catch (error) {
      this.deps.log(FILE_CLEANUP_FAILED, error);
    }
    const ids = new Set([...this.deps.conversations().map((c) => c.id), ...this.deps.hiddenIds()]);
    if (ids.size > 0) this.deps.deletionPasses([...ids], false).catch(() => {});
  }

  private every(ms: number, tick: () => void): void {
    const index = this.timers.length;
    const arm = () => {
      this.timers[index] = this.deps.setTimeout(() => {
        if (!this.running) return;
        tick();
        arm();
      }, ms);
    };
    arm();
  }
}
