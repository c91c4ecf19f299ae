// Plain rules of the contacts page and the add-contact dialog: the number field's states, the
// directory's filtering, order and second lines, and the user texts of service refusals.
import { ApiError } from "../../service/client/api-error";
import { error_text } from "../model/error-text";
import { find_matches, normalise_search, search_query_too_long } from "../model/search-text";
import type { ContactRequestRecord, ConversationRecord } from "../model/records";
import { contact_name, type ContactRecord } from "./contact-records";

export const LOOKUP_DELAY_MS = 350;
export const NOTE_LIMIT = 200;

export const add_texts = {
  title: "添加联系人",
  field: "对方的号码",
  placeholder: "输入对方的号码",
  clear: "清空号码",
  idle_title: "通过号码找到对方",
  idle_hint: "输入 3–11 位数字号码后自动搜索",
  invalid: "请输入 3–11 位数字号码",
  own: "这是你自己的账号，不能添加自己为联系人",
  searching: "正在查找…",
  not_found: "未找到该用户",
  not_found_hint: "请确认号码输入是否正确",
  is_contact: "已在联系人列表",
  message: "发消息",
  open_failed: "无法发起会话，请稍后重试",
  pending: "已发送请求，等待对方处理",
  pending_tag: "等待处理",
  note: "验证留言（选填）",
  note_placeholder: "介绍一下自己吧",
  send: "发送请求",
  sent: "好友请求已发送，等待对方处理",
  send_failed: "发送失败，请稍后重试",
} as const;

export type NumberState = { kind: "idle" } | { kind: "invalid" } | { kind: "own" } | { kind: "lookup"; number: string };

/** What the number field shows for its text: idle, a hint, the own account, or a lookup to make. */
export function number_state(text: string, own_number: string): NumberState {
  const number = text.trim();
  if (number === "") return { kind: "idle" };
  if (!/^[0-9]{3,11}$/.test(number)) return { kind: "invalid" };
  if (number === own_number) return { kind: "own" };
  return { kind: "lookup", number };
}

const REFUSALS: Record<string, string> = {
  user_not_found: add_texts.not_found,
  cannot_add_self: add_texts.own,
  already_contact: "对方已在联系人列表",
  message_too_long: "验证留言不能超过 200 个字",
  group_chat_not_allowed: "当前群权限或成员状态不允许添加联系人",
  invalid_account_number: add_texts.invalid,
};

/** A request's failure as the user reads it: the service's refusal, a Chinese message, else `fallback`. */
export function refusal_text(error: unknown, fallback: string): string {
  if (error instanceof ApiError && Object.hasOwn(REFUSALS, error.code)) return REFUSALS[error.code]!;
  return error_text(error, fallback);
}

/** Whether a sending failure means a request is already pending (the sent state, not an error). */
export function is_request_pending(error: unknown): boolean {
  const code = error instanceof ApiError ? error.code : "";
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return code.includes("request_pending") || message.includes("request_pending");
}

const collator = new Intl.Collator("zh-CN");

/** The search as matched: normalised, or "" for none (too long counts as none). */
export function search_key(query: string): string {
  const trimmed = query.trim();
  return trimmed === "" || search_query_too_long(trimmed) ? "" : normalise_search(trimmed);
}

const matches = (text: string, key: string) => key === "" || find_matches(text, key, true).length > 0;

/** The second line of a request: the note when it matches the search, else by where it came from. */
export function request_line(r: ContactRequestRecord, key: string): string {
  if (key !== "" && r.message !== "" && matches(r.message, key)) return r.message;
  switch (r.source) {
    case "group":
      return `来自群聊「${r.sourceGroupName.trim() || "群聊"}」`;
    case "direct_chat":
      return "通过单聊添加";
    case "number_search":
      return "通过号码搜索添加";
    default:
      return r.message || "请求加你为好友";
  }
}

/** Requests whose name or note match, newest first. */
export function visible_requests(requests: readonly ContactRequestRecord[], key: string): ContactRequestRecord[] {
  return requests
    .filter((r) => matches(r.user.displayName, key) || (key !== "" && matches(r.message, key)))
    .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

/** The groups of the list whose name matches, by name in Chinese order. */
/** The listed direct conversation with a user, if any. */
export function listed_direct_conversation(conversations: readonly ConversationRecord[], user_id: string): string | null {
  return conversations.find((c) => c.kind === "DIRECT" && c.otherUser?.id === user_id)?.id ?? null;
}

export function visible_groups(conversations: readonly ConversationRecord[], key: string): ConversationRecord[] {
  return conversations
    .filter((c) => c.kind === "GROUP" && matches(c.group?.name ?? "", key))
    .sort((a, b) => collator.compare(a.group?.name ?? "", b.group?.name ?? ""));
}

export interface VisibleContact {
  contact: ContactRecord;
  name: string;
  /** The search matched the display name behind a remark (and not the remark). */
  byDisplayName: boolean;
}

/** Contacts whose shown name, display name or number match, by shown name in Chinese order. */
export function visible_contacts(contacts: readonly ContactRecord[], key: string): VisibleContact[] {
  const out: VisibleContact[] = [];
  for (const contact of contacts) {
    const name = contact_name(contact);
    const by_name = matches(name, key);
    const behind = key !== "" && name !== contact.displayName && matches(contact.displayName, key);
    if (!by_name && !behind && !(key !== "" && matches(contact.accountNumber, key))) continue;
    out.push({ contact, name, byDisplayName: behind && !by_name });
  }
  return out.sort((a, b) => collator.compare(a.name, b.name));
}

/** "<online> 人在线，共 <members> 人", "—" for a number not known. */
export function group_counts_text(group: ConversationRecord["group"]): string {
  const known = (n: number | undefined) => (typeof n === "number" && Number.isFinite(n) && n >= 0 ? String(n) : "—");
  return `${known(group?.onlineMemberCount)} 人在线，共 ${known(group?.memberCount)} 人`;
}
