// Refills the list preview of conversations whose last message was deleted on this device: the
// messages before it are loaded page by page until one that is not locally deleted is held, so
// the list can show the newest visible message. A change of the list or the records restarts it.
import type { SessionGet } from "../model/chat-core-seams";
import type { ConversationRecord, MessageRecord } from "../model/records";
import { seq_compare } from "../model/records";
import { parse_message_page } from "../model/validate";

export const REFILL_FAILED = "加载本地删除后的会话预览失败";
export const REFILL_PAGE = 50;

export interface PreviewRefillDeps {
  get: SessionGet;
  merge(conversation_id: string, messages: MessageRecord[]): void;
  deleted(conversation_id: string, message_id: string): boolean;
  conversations(): readonly ConversationRecord[];
  log(message: string, error?: unknown): void;
}

/** Pages back from the conversation's last message until a message not deleted here is found. */
export async function refill_preview_after_local_delete(deps: PreviewRefillDeps, conversation: ConversationRecord, signal: AbortSignal): Promise<void> {
  const last = conversation.lastMessage;
  if (!last) return;
  const id = conversation.id;
  let cursor = last.seq;
  for (;;) {
    const page = parse_message_page(await deps.get(`/conversations/${encodeURIComponent(id)}/messages?beforeSeq=${cursor}&limit=${REFILL_PAGE}`, signal), id);
    if (signal.aborted || page.messages.length === 0) return;
    deps.merge(id, page.messages);
    if (page.messages.some((m) => !deps.deleted(id, m.id)) || !page.hasMore) return;
    const smallest = page.messages.reduce((low, m) => (seq_compare(m.seq, low) < 0 ? m.seq : low), page.messages[0]!.seq);
    if (seq_compare(smallest, cursor) >= 0) return;
    cursor = smallest;
  }
}

export class PreviewRefill {
  private signature = "";
  private controller: AbortController | null = null;

  constructor(private readonly deps: PreviewRefillDeps) {}

  /** The list or the records changed: walks again when the set of conversations to refill changed. */
  refresh(): void {
    const due = this.deps.conversations().filter((c) => c.lastMessage && this.deps.deleted(c.id, c.lastMessage.id));
    const signature = due.map((c) => `${c.id}\n${c.lastMessage!.id}`).join("\n");
    if (signature === this.signature) return;
    this.signature = signature;
    this.controller?.abort(new DOMException("列表已变化", "AbortError"));
    this.controller = null;
    if (due.length === 0) return;
    const controller = new AbortController();
    this.controller = controller;
    for (const conversation of due) {
      refill_preview_after_local_delete(this.deps, conversation, controller.signal).catch((error) => {
        if (!controller.signal.aborted) this.deps.log(REFILL_FAILED, error);
      });
    }
  }

  dispose(): void {
    this.controller?.abort(new DOMException("会话已结束", "AbortError"));
    this.controller = null;
  }
}
