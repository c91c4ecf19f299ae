// The settings of a conversation the user changes from the list or the conversation's menu:
// pinned, muted, removed from the list, history cleared. Each asks the service, patches the list
// with the answer and reloads the list.
import { seq_compare, type ConversationRecord } from "../model/records";
import { UNREAD_CHANGED_EVENT, type CoreInternals } from "./core-state";

export const MUTE_BUSY_TEXT = "正在更新消息提醒设置，请稍候";

export class ConversationSettings {
  constructor(private readonly core: CoreInternals) {}

  private update_record(conversation_id: string, change: (record: ConversationRecord) => ConversationRecord): void {
    const record = this.core.s.by_id.get(conversation_id);
    if (!record) return;
    const updated = change(record);
    if (updated === record) return;
    this.core.replace_list(this.core.s.conversations.map((c) => (c === record ? updated : c)));
  }

  private settle_reload(): Promise<void> {
    return this.core.reload().catch(() => {});
  }

  /** Pins (again: the pin time is renewed) or unpins a conversation; a failure rejects. */
  async pin_conversation(conversation_id: string, pinned: boolean): Promise<void> {
    const reply = await this.core.service(`/conversations/${encodeURIComponent(conversation_id)}/pin`, { method: "PATCH", body: { pinned } });
    const pinned_at = (reply as { pinnedAt?: unknown } | null)?.pinnedAt;
    if (pinned_at !== null && typeof pinned_at !== "string") throw new Error("置顶结果无效");
    this.core.conversation_loader.invalidate();
    this.update_record(conversation_id, (c) => ({ ...c, pinnedAt: pinned_at }));
    this.core.emit();
    await this.settle_reload();
  }

  /** Mutes or unmutes notifications; refused while a change of the same conversation runs. */
  async set_conversation_muted(conversation_id: string, muted: boolean): Promise<void> {
    if (this.core.s.mute_changes.has(conversation_id)) throw new Error(MUTE_BUSY_TEXT);
    this.core.s.mute_changes = new Map(this.core.s.mute_changes).set(conversation_id, muted);
    this.core.emit();
    try {
      const reply = await this.core.service(`/conversations/${encodeURIComponent(conversation_id)}/notifications`, { method: "PATCH", body: { muted } });
      const value = (reply as { notificationMuted?: unknown } | null)?.notificationMuted;
      if (typeof value !== "boolean") throw new Error("消息提醒设置结果无效");
      this.core.conversation_loader.invalidate();
      if (this.core.s.muted !== null) {
        const next = new Set(this.core.s.muted);
        if (value) next.add(conversation_id);
        else next.delete(conversation_id);
        this.core.s.muted = next;
      }
      this.update_record(conversation_id, (c) => (c.notificationMuted === value ? c : { ...c, notificationMuted: value }));
    } finally {
      const changes = new Map(this.core.s.mute_changes);
      changes.delete(conversation_id);
      this.core.s.mute_changes = changes;
      this.core.conversation_loader.invalidate();
      this.core.emit();
      void this.settle_reload();
      this.core.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
    }
  }

  /** Hides a conversation; it stays listed when it received newer messages meanwhile. */
  async remove_conversation_from_list(conversation_id: string): Promise<void> {
    const reply = await this.core.service(`/conversations/${encodeURIComponent(conversation_id)}/hide`, { method: "POST" });
    const through = (reply as { hiddenThroughSeq?: unknown } | null)?.hiddenThroughSeq;
    if (typeof through !== "string" || !/^\d+$/.test(through)) throw new Error("移除结果无效");
    this.core.conversation_loader.invalidate();
    const record = this.core.s.by_id.get(conversation_id);
    if (!record || seq_compare(record.nextSeq, through) <= 0) {
      if (record) {
        this.core.replace_list(this.core.s.conversations.filter((c) => c !== record));
        const listed = new Set(this.core.s.listed);
        listed.delete(conversation_id);
        this.core.s.listed = listed;
        this.core.s.removed = new Set(this.core.s.removed).add(conversation_id);
      }
      if (this.core.s.selected === conversation_id) this.core.s.selected = "";
      this.core.emit();
    }
    await this.settle_reload();
  }

  /** Deletes the conversation's history at the service, then reloads and runs a prioritised deletion pass. */
  async clear_conversation_history(conversation_id: string): Promise<void> {
    await this.core.service(`/conversations/${encodeURIComponent(conversation_id)}/clear-history`, { method: "POST" });
    // The cached first page may still hold the cleared messages: suppressed until a clean pass.
    this.core.seams.previewChecks.block?.([conversation_id]);
    const pass = Promise.resolve(this.core.seams.catchUp.deletion_pass(conversation_id, true)).catch(() => {});
    await Promise.all([this.settle_reload(), pass]);
  }
}
