// What the dock shows: its items in order and the texts of its two badges. Pure.
import { unread_count_badge } from "../../messages/list/conversation-list-rules";
import type { ChatPage } from "../chat-shell/navigation";

export interface DockItemSpec {
  id: ChatPage;
  label: string;
}

export const DOCK_ITEMS: readonly DockItemSpec[] = [
  { id: "chat", label: "聊天" },
  { id: "contacts", label: "联系人" },
  { id: "settings", label: "设置" },
  { id: "me", label: "我" },
];

export interface DockBadge {
  text: string;
  label: string;
}

/** A whole positive count, or null for zero, negative or non-numeric input. */
function positive_count(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  const count = Math.floor(value);
  return count > 0 ? count : null;
}

/** The chat item's badge: the unread sum, shown as "99+" above 99. */
export function unread_badge(unread: unknown): DockBadge | null {
  const count = positive_count(unread);
  if (count === null) return null;
  return unread_count_badge(count);
}

/** The contacts item's badge: pending friend requests, uncapped. */
export function request_badge(requests: unknown): DockBadge | null {
  const count = positive_count(requests);
  if (count === null) return null;
  return { text: String(count), label: `${count} 个待处理好友请求` };
}
