// Chat records: a forwarded selection of messages travelling as one text, a two-line marker
// followed by a compact JSON array of entries. Texts that do not parse are ordinary text.

export const CHAT_RECORD_MARKER = "[聊天记录]\nquorvin-record-v1:";
const MAX_RECORD_LENGTH = 16_384;
const KINDS = new Set(["图片", "语音", "文件"]);
const MAX_SLOT = 19;

export type ChatRecordAttachmentKind = "图片" | "语音" | "文件";

export interface ChatRecordAttachment {
  kind: ChatRecordAttachmentKind;
  name: string;
  /** Index of the file among the forwarded message's attachments. */
  slot?: number;
  /** Voice length in milliseconds. */
  duration?: number;
}

export interface ChatRecordEntry {
  sender: string;
  at: string;
  text: string;
  avatarId?: number;
  attachments?: ChatRecordAttachment[];
}

const positive_safe = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v > 0;

function parse_attachment(item: unknown): ChatRecordAttachment | null {
  if (!Array.isArray(item) || (item.length !== 2 && item.length !== 4)) return null;
  const [kind, name, slot, duration] = item as unknown[];
  if (typeof kind !== "string" || !KINDS.has(kind) || typeof name !== "string") return null;
  const attachment: ChatRecordAttachment = { kind: kind as ChatRecordAttachmentKind, name };
  if (typeof slot === "number" && Number.isInteger(slot) && slot >= 0 && slot <= MAX_SLOT) attachment.slot = slot;
  if (positive_safe(duration)) attachment.duration = duration;
  return attachment;
}

function parse_entry(item: unknown): ChatRecordEntry | null {
  if (!Array.isArray(item) || item.length < 3 || item.length > 5) return null;
  const [sender, at, text, avatar_id, attachments] = item as unknown[];
  if (typeof sender !== "string" || typeof at !== "string" || typeof text !== "string") return null;
  if (!Number.isFinite(Date.parse(at))) return null;
  const entry: ChatRecordEntry = { sender, at, text };
  if (positive_safe(avatar_id)) entry.avatarId = avatar_id;
  if (item.length === 5) {
    if (!Array.isArray(attachments)) return null;
    const parsed: ChatRecordAttachment[] = [];
    for (const a of attachments) {
      const one = parse_attachment(a);
      if (!one) return null;
      parsed.push(one);
    }
    entry.attachments = parsed;
  }
  return entry;
}

/** The entries of a chat-record text, or null when the text is no chat record. */
export function parse_chat_record(text: string): ChatRecordEntry[] | null {
  if (!text.startsWith(CHAT_RECORD_MARKER) || text.length > MAX_RECORD_LENGTH) return null;
  let value: unknown;
  try {
    value = JSON.parse(text.slice(CHAT_RECORD_MARKER.length));
  } catch {
    return null;
  }
  if (!Array.isArray(value) || value.length === 0) return null;
  const entries: ChatRecordEntry[] = [];
  for (const item of value) {
    const entry = parse_entry(item);
    if (!entry) return null;
    entries.push(entry);
  }
  return entries;
}

const valid_slot = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= MAX_SLOT;

function encode_entry(entry: ChatRecordEntry): unknown[] {
  const avatar = positive_safe(entry.avatarId) ? entry.avatarId : null;
  const attachments = entry.attachments ?? [];
  if (attachments.length === 0) return avatar === null ? [entry.sender, entry.at, entry.text] : [entry.sender, entry.at, entry.text, avatar];
  const items = attachments.map((a) =>
    valid_slot(a.slot) ? [a.kind, a.name, a.slot, positive_safe(a.duration) ? a.duration : null] : [a.kind, a.name],
  );
  return [entry.sender, entry.at, entry.text, avatar, items];
}

/**
 * The chat-record text of the entries: three positions, four with a known avatar, five with
 * attachments (the avatar null when unknown); an attachment is kind and name, or kind, name, slot
 * and duration (null when unknown). Values the parser would drop are not written.
 */
export function encode_chat_record(entries: readonly ChatRecordEntry[]): string {
  return CHAT_RECORD_MARKER + JSON.stringify(entries.map(encode_entry));
}

/** How the viewer shows one attachment of an entry. */
export type ChatRecordAttachmentState =
  | { kind: "file"; index: number }
  | { kind: "deleted"; label: "文件已被删除" }
  | { kind: "not-forwarded"; label: string };

/** A slot whose file the message carries, a slot without its file, or no slot at all. */
export function chat_record_attachment_state(attachment: ChatRecordAttachment, file_count: number): ChatRecordAttachmentState {
  if (attachment.slot === undefined) return { kind: "not-forwarded", label: `${attachment.kind} · 未随记录转发` };
  if (attachment.slot < file_count) return { kind: "file", index: attachment.slot };
  return { kind: "deleted", label: "文件已被删除" };
}

/** A nested record as its count, else the text and one line per attachment. */
export function chat_record_entry_summary(entry: ChatRecordEntry): string {
  const nested = parse_chat_record(entry.text);
  if (nested) return `[聊天记录] 共 ${nested.length} 条消息`;
  const lines = [entry.text, ...(entry.attachments ?? []).map((a) => `[${a.kind}：${a.name}]`)];
  return lines.filter((line) => line !== "").join("\n");
}

// One formatter for every entry: WebKit builds (and never frees) an ICU formatter per toLocale*String call.
let local_format: Intl.DateTimeFormat | null = null;
const local_time = (at: string): string =>
  (local_format ??= new Intl.DateTimeFormat("zh-CN", { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" })).format(new Date(at));

/** The record as plain text: a heading line and the summary per entry, entries apart by an empty line. */
export function chat_record_text(entries: readonly ChatRecordEntry[]): string {
  return entries.map((entry) => `${entry.sender} · ${local_time(entry.at)}\n${chat_record_entry_summary(entry)}`).join("\n\n");
}

const PREVIEW_PREFIX = /^\[(?:\d+ 个附件|文件|图片)\]/;

/**
 * A list preview of a text that may hold a chat record: "[聊天记录] 共 <n> 条消息" for the record
 * from its marker on ("[聊天记录]" when it does not parse). The marker counts only at the start,
 * or after an attachment summary; any other text comes back unchanged.
 */
export function record_preview_summary(text: string): string {
  const at = text.indexOf(CHAT_RECORD_MARKER);
  if (at < 0 || (at > 0 && !PREVIEW_PREFIX.test(text))) return text;
  const entries = parse_chat_record(text.slice(at));
  return entries ? `[聊天记录] 共 ${entries.length} 条消息` : "[聊天记录]";
}
