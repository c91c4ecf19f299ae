// The small pieces of the message list: dividers, system and recall notices, the bubble's time,
// text, retry button and read marks. Texts from other users are only ever text nodes.
import { useMemo } from "react";
import { Check, CheckCheck } from "lucide-react";
import { detect_links } from "../../files/links/detect-links";
import { MessageLink } from "../../files/links/MessageLink";
import { format_bubble_time, format_day_label } from "../model/conversation-time";
import { HighlightedText } from "./HighlightedText";
import { parse_system_notice } from "./message-rows";
import { READ_WORD, UNREAD_WORD, type MessageReceipt, type ReadTick } from "./receipts/receipts";

export const UNREAD_DIVIDER_TEXT = "以下为未读消息";
export const ENCRYPTED_PLACEHOLDER = "[加密消息]";

export function DayDivider({ time, now }: { time: string; now?: number }) {
  const label = format_day_label(time, now);
  if (!label) return null;
  return (
    <div className="message-day-divider" role="separator">
      <span>{label}</span>
    </div>
  );
}

export function UnreadDivider() {
  return (
    <div className="message-unread-divider" role="separator" data-unread-divider="">
      <span>{UNREAD_DIVIDER_TEXT}</span>
    </div>
  );
}

export interface SystemNoticeRowProps {
  messageId: string;
  seq: string;
  text: string;
  /** Opens the sender member's details; absent when the notice has no known service sender. */
  onOpenName?: () => void;
  /** Owners and admins of a group get "为所有人删除" in the row's menu. */
  onContextMenu?: (event: React.MouseEvent) => void;
}

export function SystemNoticeRow({ messageId, seq, text, onOpenName, onContextMenu }: SystemNoticeRowProps) {
  const parts = parse_system_notice(text);
  return (
    <div className="message-system-notice" data-message-id={messageId} data-message-seq={seq} data-motion-key={messageId} onContextMenu={onContextMenu}>
      {"whole" in parts ? (
        <span>{parts.whole}</span>
      ) : (
        <span>
          {onOpenName && parts.name ? (
            <button type="button" className="message-notice-name" aria-label={`查看 ${parts.name} 的用户详情`} onClick={onOpenName}>
              {parts.name}
            </button>
          ) : (
            <span className="message-notice-name">{parts.name}</span>
          )}
          {parts.ending}
        </span>
      )}
    </div>
  );
}

export interface RecallNoticeRowProps {
  messageId: string;
  seq: string;
  motionKey: string;
  text: string;
  onReEdit?: () => void;
  onContextMenu?: (event: React.MouseEvent) => void;
}

export function RecallNoticeRow({ messageId, seq, motionKey, text, onReEdit, onContextMenu }: RecallNoticeRowProps) {
  return (
    <div className="message-recall-notice" data-message-id={messageId} data-message-seq={seq} data-motion-key={motionKey} onContextMenu={onContextMenu}>
      <span>{text}</span>
      {onReEdit && (
        <button type="button" className="message-recall-reedit" onClick={onReEdit}>
          重新编辑
        </button>
      )}
    </div>
  );
}

export function BubbleTime({ time }: { time: string }) {
  const text = format_bubble_time(time);
  return text ? (
    <time className="message-time" dateTime={time}>
      {text}
    </time>
  ) : null;
}

/** The text of a bubble with its web links; `query` marks the open search hit's matches. */
export function MessageText({ text, query = "" }: { text: string | null; query?: string }) {
  const segments = useMemo(() => (text === null ? [] : detect_links(text)), [text]);
  if (text === null) return <div className="message-text">{ENCRYPTED_PLACEHOLDER}</div>;
  return (
    <div className="message-text">
      {segments.map((s, i) =>
        s.href !== undefined ? <MessageLink key={i} href={s.href} text={s.text} /> : query ? <HighlightedText key={i} text={s.text} query={query} /> : s.text,
      )}
    </div>
  );
}

export function SendRetryButton({ error, onRetry }: { error?: string; onRetry: () => void }) {
  return (
    <button type="button" className="message-retry" title={`${error || "发送失败"}，点击重试`} aria-label="发送失败，点击重试" onClick={onRetry}>
      !
    </button>
  );
}

/** Beside an own direct message: a double tick once the peer has read it, else a single one. */
export function ReadTickMark({ tick }: { tick: ReadTick }) {
  const word = tick === "read" ? READ_WORD : UNREAD_WORD;
  const Icon = tick === "read" ? CheckCheck : Check;
  return (
    <span className="message-read-tick" data-read={tick} role="img" aria-label={word} title={word}>
      <Icon size={14} aria-hidden="true" />
    </span>
  );
}

/** The read state inside the bubble. */
export function ReadStatus({ status }: { status: NonNullable<MessageReceipt["status"]> }) {
  return <span className={`message-read-status ${status.className}`}>{status.word}</span>;
}
