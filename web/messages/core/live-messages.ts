// The messages the core holds for the session: those received or refreshed while it runs, stored
// in the cache as they come, the ids seen (a message arrives once), and the local deletions that
// take them out everywhere at once.
import { mark_recalled_quotes, merge_message_batch, seq_compare, stripped_form, type MessageRecord } from "../model/records";
import { PINS_CHANGED_EVENT } from "./notice-rules";
import { SEEN_LIMIT, UNREAD_CHANGED_EVENT, type CoreInternals } from "./core-state";

export class LiveMessages {
  constructor(private readonly core: CoreInternals) {}

  private set_live(conversation_id: string, messages: MessageRecord[]): void {
    const live = new Map(this.core.s.live);
    live.set(conversation_id, messages);
    this.core.s.live = live;
  }

  /** Stores messages in the cache and, with `keep_live`, in the live store. */
  ingest(conversation_id: string, messages: readonly MessageRecord[], keep_live: boolean): void {
    const core = this.core;
    const s = core.s;
    if (!s.listed.has(conversation_id) || messages.length === 0) return;
    const record = s.by_id.get(conversation_id);
    const boundary = record?.kind === "GROUP" ? record.historyStartSeq : undefined;
    let batch = boundary === undefined ? [...messages] : messages.filter((m) => seq_compare(m.seq, boundary) >= 0);
    if (batch.length === 0) return;
    const overlay = core.seams.overlay;
    overlay.ingest(batch);
    batch = batch.map((m) => overlay.apply(m));
    core.cache.store_cached_messages(batch, core.session.user.id).catch((error) => core.log("写入消息缓存失败", error));
    core.operations.drop_accepted(conversation_id, batch);
    if (!keep_live) return;
    const kept = batch.map((m) => (overlay.is_gone(m) ? stripped_form(m) : m));
    this.set_live(conversation_id, merge_message_batch(s.live.get(conversation_id) ?? [], kept));
    core.emit();
  }

  /** Takes messages out of the live store (a search hit the service no longer has). */
  drop(conversation_id: string, ids: readonly string[]): void {
    const held = this.core.s.live.get(conversation_id);
    if (!held) return;
    const gone = new Set(ids);
    const kept = held.filter((m) => !gone.has(m.id));
    if (kept.length === held.length) return;
    this.set_live(conversation_id, kept);
    this.core.emit();
  }

  /** Newer copies of messages the live store already holds (search hits); others are left out. */
  refresh_held(conversation_id: string, messages: readonly MessageRecord[]): void {
    const held = this.core.s.live.get(conversation_id);
    if (!held) return;
    const ids = new Set(held.map((m) => m.id));
    const known = messages.filter((m) => ids.has(m.id));
    if (known.length > 0) this.ingest(conversation_id, known, true);
  }

  /** Records a message id as seen; false when it was seen before (at most 2,000 kept, oldest out). */
  note_seen(id: string): boolean {
    const seen = this.core.s.seen_messages;
    if (seen.has(id)) return false;
    seen.add(id);
    if (seen.size > SEEN_LIMIT) seen.delete(seen.values().next().value!);
    return true;
  }

  /** The live copy of a message, else the page window's. */
  held_message(conversation_id: string, message_id: string): MessageRecord | undefined {
    return (this.core.s.live.get(conversation_id) ?? []).find((m) => m.id === message_id) ?? this.core.seams.pageLoader.find(conversation_id, message_id);
  }

  /**
   * Removes messages everywhere at once: overlay, uploads, live store, page window, cache and the
   * local deletion records. The records are written whatever the cache answers; the promise
   * settles with the cache's outcome afterwards.
   */
  apply_deletions(conversation_id: string, ids: readonly string[], message?: MessageRecord): Promise<void> {
    if (ids.length === 0) return Promise.resolve();
    const core = this.core;
    const { seams, session } = core;
    seams.overlay.mark_deleted(ids);
    for (const id of ids) {
      const held = message && message.id === id ? message : this.held_message(conversation_id, id);
      const client_id = held && held.senderDeviceId === session.deviceId && held.senderUserId === session.user.id ? held.clientMessageId : undefined;
      core.uploads?.discard_deleted_message?.(id, client_id);
    }
    const gone = new Set(ids);
    const held = core.s.live.get(conversation_id);
    if (held) {
      const stripped = held.map((m) => (gone.has(m.id) ? stripped_form(m) : m));
      this.set_live(conversation_id, mark_recalled_quotes(stripped, ids));
    }
    seams.pageLoader.remove(conversation_id, ids);
    core.deps.events?.dispatch(PINS_CHANGED_EVENT, { conversationId: conversation_id });
    let removal: Promise<void>;
    try {
      removal = core.cache.remove_cached_messages(conversation_id, ids, session.user.id);
    } catch (error) {
      removal = Promise.reject(error);
    }
    removal = removal.catch((error: unknown) => {
      core.log("清理本地消息缓存失败", error);
      throw error;
    });
    seams.deleted.add(ids.map((messageId) => ({ conversationId: conversation_id, messageId })));
    core.emit();
    core.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
    return removal;
  }
}
