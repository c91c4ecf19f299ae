import { X } from "lucide-react";
import { Button, IconButton } from "../ui";

/** One notification as the shell lists it (a display copy). */
export interface NotificationItem {
  id: string;
  conversationId: string;
  sessionId: string;
  title: string;
  body: string;
  unreadCount?: number;
  messageSeq?: string | null;
}

export interface NotificationCardProps {
  item: NotificationItem;
  onOpen: (id: string) => void;
  onDismiss: (id: string) => void;
}

export function NotificationCard({ item, onOpen, onDismiss }: NotificationCardProps) {
  return (
    <article className="desktop-message-notification">
      <Button variant="ghost" className="desktop-notification-open" aria-label={`打开 ${item.title} 的会话`} onClick={() => onOpen(item.id)}>
        <img src="/favicon.ico" width={32} height={32} alt="" />
        <span className="desktop-notification-content">
          <span className="desktop-notification-brand">讯岚 · 新消息</span>
          <strong>{item.title}</strong>
          <span className="desktop-notification-preview">{item.body}</span>
        </span>
      </Button>
      <IconButton className="desktop-notification-close" label="关闭通知" onClick={() => onDismiss(item.id)}>
        <X size={15} aria-hidden="true" />
      </IconButton>
    </article>
  );
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** The items of a shell list; null when it is not a list. Entries without their ids are left out. */
export function read_notification_list(value: unknown): NotificationItem[] | null {
  if (!Array.isArray(value)) return null;
  const items: NotificationItem[] = [];
  for (const entry of value as unknown[]) {
    if (entry === null || typeof entry !== "object") continue;
    const record = entry as Record<string, unknown>;
    if (typeof record.id !== "string" || typeof record.conversationId !== "string") continue;
    items.push({
      id: record.id,
      conversationId: record.conversationId,
      sessionId: text(record.sessionId),
      title: text(record.title),
      body: text(record.body),
      unreadCount: typeof record.unreadCount === "number" ? record.unreadCount : undefined,
      messageSeq: typeof record.messageSeq === "string" ? record.messageSeq : null,
    });
  }
  // The shell keeps at most three, oldest first.
  return items.slice(-3);
}
