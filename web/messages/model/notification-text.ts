// The titles and bodies of message notifications, and the predicates with which the conversation
// core decides whether a message is announced at all. Plain rules: no React.
import { record_preview_summary } from "./chat-record";
import { invite_summary } from "./invite-card";
import { is_recalled, peer_title, type ConversationRecord, type MessageRecord } from "./records";
import { message_files, message_summary_text } from "./summary";
import { PRODUCT_NAME } from "../../ui/brand";

export const DEFAULT_NOTIFICATION_TITLE = `${PRODUCT_NAME} · 新消息`;
const BRAND = PRODUCT_NAME;
const TITLE_LIMIT = 80;
const SUMMARY_LIMIT = 160;
const SENDER_LIMIT = 40;
const NEW_MESSAGE = "收到一条新消息";

export const unread_changed_event = "quorvin-unread-changed";

/** User id → display name of a group's cached members. */
export type MemberNames = Readonly<Record<string, string>>;

// Controls, C1 controls and the bidirectional embeddings, overrides and isolates.
function is_unsafe_unit(code: number): boolean {
  return code <= 0x1f || (code >= 0x7f && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

function without_unpaired_surrogates(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        out += text[i]! + text[i + 1]!;
        i++;
      }
      continue;
    }
    if (code >= 0xdc00 && code <= 0xdfff) continue;
    out += text[i]!;
  }
  return out;
}

const collapse = (text: string): string => text.replace(/\s+/g, " ");

/** One line of at most `limit` UTF-16 units, without controls or direction marks; a character cut in half goes whole. */
export function clean_notification_text(text: string, limit: number): string {
  let replaced = "";
  for (let i = 0; i < text.length; i++) replaced += is_unsafe_unit(text.charCodeAt(i)) ? " " : text[i]!;
  return without_unpaired_surrogates(collapse(replaced).trim().slice(0, limit));
}

/** The group's name or the other user's display name (the file assistant's own); `fallback` when that is empty or the conversation is unknown. */
export function notification_title(conversation: ConversationRecord | null | undefined, fallback = DEFAULT_NOTIFICATION_TITLE): string {
  if (!conversation) return fallback;
  const name = conversation.kind === "GROUP" ? conversation.group?.name : conversation.otherUser && peer_title(conversation.otherUser);
  return name ? name : fallback;
}

/** The title of a message notification: the notice's group name, else the conversation's title; "讯岚" when nothing is left. */
export function message_notification_title(conversation: ConversationRecord | null | undefined, group_name?: string | null): string {
  const title = clean_notification_text(group_name || notification_title(conversation), TITLE_LIMIT);
  return title === "" ? BRAND : title;
}

function file_kind(mime: string): string {
  if (mime.startsWith("image/")) return "图片";
  if (mime.startsWith("video/")) return "视频";
  if (mime.startsWith("audio/")) return "音频";
  return "文件";
}

/** The one-line summary of a message in a notification (before cleaning). */
export function notification_summary(message: MessageRecord): string {
  const text = message.text ?? "";
  const card = invite_summary(text);
  if (card !== null) return card;
  const record = record_preview_summary(text);
  if (record !== text) return record;
  const files = message_files(message);
  const first = files[0];
  if (first) {
    if (text !== "" || files.length > 1) return collapse(message_summary_text(message)).slice(0, SUMMARY_LIMIT);
    if (first.voiceDurationMs > 0) return `[语音] ${Math.ceil(first.voiceDurationMs / 1000)}秒`;
    return `[${file_kind(first.mime)}] ${first.filename}`.slice(0, SUMMARY_LIMIT);
  }
  if (message.payloadKind === "ENCRYPTED") return "收到一条加密消息";
  const plain = collapse(text).trim().slice(0, SUMMARY_LIMIT);
  return plain === "" ? NEW_MESSAGE : plain;
}

const is_word_unit = (unit: string): boolean => /[A-Za-z0-9_@]/.test(unit);

/** Whether `text` holds "@" + `name` as a mention: after the start or a non-word character, before white space or the end. */
function mentions(text: string, name: string): boolean {
  const needle = `@${name}`;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
    const before = at === 0 ? "" : text[at - 1]!;
    const after = text[at + needle.length];
    if (before !== "" && is_word_unit(before)) continue;
    if (after === undefined || /\s/.test(after)) return true;
  }
  return false;
}

/** The body of a message notification: "<sender>[提到了你]：<summary>", or the summary alone without a sender. */
export function notification_body(
  message: MessageRecord,
  members: MemberNames | null | undefined,
  own_user_id: string,
  sender_name?: string | null,
): string {
  const summary = clean_notification_text(notification_summary(message), SUMMARY_LIMIT) || NEW_MESSAGE;
  const member_name = (id: string): string => (members && Object.hasOwn(members, id) ? (members[id] ?? "") : "");
  const sender = clean_notification_text(sender_name || member_name(message.senderUserId), SENDER_LIMIT);
  if (sender === "") return summary;
  const own_name = member_name(own_user_id);
  const mention =
    own_name !== "" &&
    message.payloadKind === "PLAIN" &&
    typeof message.text === "string" &&
    mentions(message.text, own_name) &&
    Object.values(members ?? {}).filter((name) => name === own_name).length === 1;
  return clean_notification_text(`${sender}${mention ? "提到了你" : ""}：${summary}`, SUMMARY_LIMIT);
}

/** Whether a new message is worth a notification at all. */
export function should_notify_message(
  message: MessageRecord,
  own_user_id: string,
  selected_conversation_id: string,
  foreground: boolean,
  already_read: boolean,
): boolean {
  if (is_recalled(message) || message.senderUserId === own_user_id || already_read) return false;
  return !(foreground && message.conversationId === selected_conversation_id);
}

/** The page is visible and has the focus. */
export function is_foreground(doc: Document = document): boolean {
  return doc.visibilityState === "visible" && doc.hasFocus();
}

export const page_is_active = is_foreground;

/** Tells the page that unread totals may have changed. */
export function notify_unread_changed(target: EventTarget = window): void {
  target.dispatchEvent(new Event(unread_changed_event));
}
