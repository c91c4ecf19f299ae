// Forwarding a selection: the chat record built from the selected messages, the limits the
// dialog shows, the client message ids kept for retries, the recipients and the recent list.
import { uuid_v4 } from "../../bridge/uuid";
import type { ContactRecord } from "../contacts/contact-records";
import { contact_name } from "../contacts/contact-records";
import { encode_chat_record, parse_chat_record, type ChatRecordAttachment, type ChatRecordEntry } from "../model/chat-record";
import { is_recalled, peer_title, type AttachmentDescriptor, type ConversationRecord, type MessageRecord } from "../model/records";
import { message_files } from "../model/summary";
import { attachment_kind, message_plain_text } from "../records/plain-text";

export const FORWARD_MAX_FILES = 20;
export const FORWARD_MAX_LENGTH = 16_384;
export const FORWARD_TOO_MANY_FILES_TEXT = "每份聊天记录最多转发 20 个附件，请减少所选消息。";
export const FORWARD_TOO_LONG_TEXT = "聊天记录过长，请关闭弹窗并减少所选消息。";

export interface ForwardRecord {
  entries: ChatRecordEntry[];
  text: string;
  /** The distinct files, by id, in the order the entries' slots count them. */
  files: AttachmentDescriptor[];
}

export interface RecordContext {
  /** The sender name the conversation view shows for the message. */
  senderName: (message: MessageRecord) => string;
  /** The sender's avatar when known. */
  avatarId: (message: MessageRecord) => number | null | undefined;
}

const by_seq = (a: MessageRecord, b: MessageRecord) => {
  const x = BigInt(a.seq);
  const y = BigInt(b.seq);
  return x < y ? -1 : x > y ? 1 : 0;
};

/** One entry per message in `seq` order; each file once, its slot the index among the distinct files. */
export function build_forward_record(items: readonly MessageRecord[], context: RecordContext): ForwardRecord {
  const files: AttachmentDescriptor[] = [];
  const slots = new Map<string, number>();
  const entries = [...items].sort(by_seq).map((message): ChatRecordEntry => {
    const recalled = is_recalled(message);
    const own_files = recalled ? [] : message_files(message);
    const text = message.text ?? "";
    const keeps_text = !recalled && (own_files.length > 0 || parse_chat_record(text) !== null);
    const entry: ChatRecordEntry = { sender: context.senderName(message), at: message.acceptedAt, text: keeps_text ? text : message_plain_text(message) };
    const avatar = context.avatarId(message);
    if (typeof avatar === "number") entry.avatarId = avatar;
    if (own_files.length > 0) {
      entry.attachments = own_files.map((file): ChatRecordAttachment => {
        let slot = slots.get(file.id);
        if (slot === undefined) {
          slot = files.length;
          slots.set(file.id, slot);
          files.push(file);
        }
        const attachment: ChatRecordAttachment = { kind: attachment_kind(file), name: file.filename, slot };
        if (file.voiceDurationMs > 0) attachment.duration = file.voiceDurationMs;
        return attachment;
      });
    }
    return entry;
  });
  return { entries, text: entries.length === 0 ? "" : encode_chat_record(entries), files };
}

/** The limit a record breaks, as the dialog shows it, or null. */
export function forward_limit_text(record: Pick<ForwardRecord, "text" | "files">): string | null {
  if (record.files.length > FORWARD_MAX_FILES) return FORWARD_TOO_MANY_FILES_TEXT;
  if (record.text.length > FORWARD_MAX_LENGTH) return FORWARD_TOO_LONG_TEXT;
  return null;
}

/** One client message id per target and record text, kept so that a retry is the same message. */
export class ForwardClientIds {
  private readonly ids = new Map<string, string>();
  constructor(private readonly make: () => string = uuid_v4) {}

  for(target_key: string, text: string): string {
    const key = JSON.stringify([target_key, text]);
    let id = this.ids.get(key);
    if (id === undefined) {
      id = this.make();
      this.ids.set(key, id);
    }
    return id;
  }
}

// ---- recipients --------------------------------------------------------------------------------

export interface ForwardRecipient {
  key: string;
  name: string;
  avatarId: number;
  conversationId?: string;
  userId?: string;
  group?: boolean;
  fileAssistant?: boolean;
  detail?: string;
}

const collator = new Intl.Collator("zh-CN");

/** Contacts and conversations as recipients, a contact's direct conversation in its place, sorted by name. */
export function forward_recipients(conversations: readonly ConversationRecord[], contacts: readonly ContactRecord[]): ForwardRecipient[] {
  const out = new Map<string, ForwardRecipient>();
  for (const c of contacts) {
    out.set(`user:${c.id}`, { key: `user:${c.id}`, name: contact_name(c), avatarId: c.avatarId, userId: c.id, detail: `#${c.accountNumber}` });
  }
  for (const c of conversations) {
    if (c.kind === "GROUP") {
      const count = c.group?.memberCount;
      const entry: ForwardRecipient = { key: `group:${c.id}`, name: c.group?.name || "群聊", avatarId: c.group?.avatarId || 1, conversationId: c.id, group: true };
      if (typeof count === "number" && count > 0) entry.detail = `共 ${count} 人`;
      out.set(entry.key, entry);
      continue;
    }
    const peer = c.otherUser;
    if (!peer) continue;
    if (peer.isFileAssistant) {
      out.set(`assistant:${c.id}`, { key: `assistant:${c.id}`, name: peer_title(peer), avatarId: peer.avatarId, conversationId: c.id, fileAssistant: true });
      continue;
    }
    const key = `user:${peer.id}`;
    const contact = out.get(key);
    out.set(key, {
      key,
      name: contact?.name ?? peer.displayName,
      avatarId: contact?.avatarId ?? peer.avatarId,
      conversationId: c.id,
      userId: peer.id,
      detail: `#${peer.accountNumber}`,
    });
  }
  return [...out.values()].sort((a, b) => collator.compare(a.name, b.name) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

/** Whether a recipient matches the picker's search (NFKC, zh-CN lower case): the name, or a person's detail. */
export function recipient_matches(recipient: ForwardRecipient, query: string): boolean {
  const fold = (s: string) => s.normalize("NFKC").toLocaleLowerCase("zh-CN");
  const q = fold(query.trim());
  if (q === "") return true;
  if (fold(recipient.name).includes(q)) return true;
  return !recipient.group && !recipient.fileAssistant && recipient.detail !== undefined && fold(recipient.detail).includes(q);
}

// ---- recent recipients -------------------------------------------------------------------------

export const RECENT_FORWARD_MAX = 6;
const recent_key = (user_id: string) => `quorvin:recent-forward-recipients:${user_id}`;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The recent keys, newest first; unreadable or invalid content is an empty list. */
export function recent_forward_recipients(user_id: string): string[] {
  let value: unknown;
  try {
    const raw = storage()?.getItem(recent_key(user_id));
    if (raw == null) return [];
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(value) || !value.every((k) => typeof k === "string")) return [];
  return [...new Set(value as string[])].slice(0, RECENT_FORWARD_MAX);
}

/** Puts the key first, at most six kept; a failed write is ignored. */
export function remember_forward_recipient(user_id: string, key: string): void {
  const next = [key, ...recent_forward_recipients(user_id).filter((k) => k !== key)].slice(0, RECENT_FORWARD_MAX);
  try {
    storage()?.setItem(recent_key(user_id), JSON.stringify(next));
  } catch {
    // Storage full or refused: the list just is not remembered.
  }
}

// ---- deleting ----------------------------------------------------------------------------------

export const DELETE_SELECTION_FAILED = "删除失败，请重试";

/** The error after a partly failed deletion. */
export function delete_failure_text(failed: number, problems: readonly string[]): string {
  if (problems.length === 0) return DELETE_SELECTION_FAILED;
  return `${failed} 条消息未删除。${problems.join("；")}`;
}
