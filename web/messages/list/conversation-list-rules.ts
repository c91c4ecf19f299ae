// What one entry of the conversation list shows (title, preview, unread badge) and the status
// rows above the entries. Plain functions; ConversationList draws them.
import { record_preview_summary } from "../model/chat-record";
import type { SearchStatus } from "../history/history-search";
import { invite_summary } from "../model/invite-card";
import { peer_title, type ConversationRecord } from "../model/records";
import type { MessageSearchHit } from "../model/search-text";
import { SEARCH_TEXT_LIMIT } from "../model/search-text";

export const FILE_ASSISTANT_AVATAR = "/user-avatars/file-transfer-assistant.jpg";

export const list_texts = {
  group_fallback: "群聊",
  deleted_peer: "对方账号已删除",
  assistant_preview: "在自己的设备间传输文件和消息",
  start_chat: "开始聊天",
  update_failed: "聊天列表未能更新",
  load_failed: "聊天列表加载失败",
  retry: "重试",
  loading: "正在加载聊天列表…",
  empty: "暂无聊天",
  too_long: `搜索内容不能超过 ${SEARCH_TEXT_LIMIT} 个字符`,
  searching: "正在搜索更多历史消息…",
  search_retry: "搜索未完成，点击重试",
  no_match: "未找到匹配内容",
  pinned: "已置顶",
  muted: "消息免打扰",
  online: "在线",
  offline: "离线",
} as const;

export const is_file_assistant = (c: ConversationRecord): boolean => c.otherUser?.isFileAssistant === true;

/** A group's name, or a direct conversation's remark (not for the file assistant), the peer's name (the file assistant's own), or the deleted-account text. */
export function conversation_title(c: ConversationRecord, remark?: string): string {
  if (c.kind === "GROUP") return c.group?.name || list_texts.group_fallback;
  if (!c.otherUser) return list_texts.deleted_peer;
  if (remark && !is_file_assistant(c)) return remark;
  return peer_title(c.otherUser) || list_texts.deleted_peer;
}

/** A message text as a list shows it: cards and chat records in their summary form. */
export function preview_text(text: string): string {
  return invite_summary(text) ?? record_preview_summary(text);
}

export function conversation_preview(c: ConversationRecord, hit?: MessageSearchHit): string {
  if (hit) return hit.preview;
  const last = c.lastMessage;
  const text = last ? preview_text(last.text) : "";
  if (text !== "") return c.kind === "GROUP" && last?.groupSenderName ? `${last.groupSenderName}：${text}` : text;
  return is_file_assistant(c) ? list_texts.assistant_preview : list_texts.start_chat;
}

/** An unread count's badge, the list's and the dock's: "99+" above 99, the whole count in its label. */
export function unread_count_badge(count: number): { text: string; label: string } {
  return { text: count > 99 ? "99+" : String(count), label: `${count} 条未读消息` };
}

/** The unread badge: "99+" above 99; none for zero or the file assistant. */
export function unread_badge(c: ConversationRecord, count: number): { text: string; label: string } | null {
  if (count <= 0 || is_file_assistant(c)) return null;
  return unread_count_badge(count);
}

export type ListStatus =
  | { kind: "text"; text: string; busy?: boolean }
  | { kind: "retry"; text: string; action: "conversations" }
  | { kind: "button"; text: string; action: "search" };

export interface ListStatusInput {
  conversationLoad: "loading" | "ready" | "error";
  snapshotReady: boolean;
  conversationCount: number;
  query: string;
  searchStatus: SearchStatus;
  entryCount: number;
}

/** The status rows above the entries, in order. */
export function list_status(input: ListStatusInput): ListStatus[] {
  const rows: ListStatus[] = [];
  if (input.conversationLoad === "error") {
    rows.push({ kind: "retry", text: input.snapshotReady ? list_texts.update_failed : list_texts.load_failed, action: "conversations" });
  } else if (!input.snapshotReady) rows.push({ kind: "text", text: list_texts.loading, busy: true });
  const query = input.query.trim();
  if (query === "") {
    if (input.snapshotReady && input.conversationCount === 0) rows.push({ kind: "text", text: list_texts.empty });
    return rows;
  }
  if (query.length > SEARCH_TEXT_LIMIT || input.searchStatus === "too-long") rows.push({ kind: "text", text: list_texts.too_long });
  else if (input.searchStatus === "loading") rows.push({ kind: "text", text: list_texts.searching, busy: true });
  else if (input.searchStatus === "error") rows.push({ kind: "button", text: list_texts.search_retry, action: "search" });
  else if (input.searchStatus === "complete") {
    rows.push({ kind: "text", text: input.entryCount === 0 ? list_texts.no_match : `找到 ${input.entryCount} 个结果` });
  }
  return rows;
}
