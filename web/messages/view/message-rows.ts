// The rows of the message list: ordering, pin events merged in, grouping, upload rows placed by
// submission time, and the texts of system and recall notices. Plain data: no React, no DOM.

import type { TransferStatus } from "../../files/transfer-status";
import { same_local_day } from "../model/conversation-time";
import { is_recalled, seq_compare, type MessageRecord } from "../model/records";

export type ListMessage = MessageRecord & { sendState?: "sending" | "failed"; sendError?: string };

export interface PinEventLike {
  id: string;
  anchorSeq: string;
  createdAt: string;
}

export const is_pending = (m: ListMessage): boolean => m.sendState !== undefined;

/** A service or group notice: its id is its client message id, it has text and was not recalled. */
export const is_system_notice = (m: MessageRecord): boolean =>
  m.id !== "" && m.id === m.clientMessageId && m.text !== null && !is_recalled(m);

/** One row for a pending message and its accepted copy. */
export const motion_key = (m: MessageRecord): string => (m.clientMessageId ? `${m.senderUserId}:${m.clientMessageId}` : m.id);

/** Accepted messages by seq ascending, then the pending ones in their own order. */
export function order_messages<M extends ListMessage>(list: readonly M[]): M[] {
  const accepted = list.filter((m) => !is_pending(m)).sort((a, b) => seq_compare(a.seq, b.seq));
  return [...accepted, ...list.filter(is_pending)];
}

export type MessageRow<M extends ListMessage = ListMessage, E extends PinEventLike = PinEventLike> =
  | { kind: "message"; key: string; message: M; previous: M | null; interrupted: boolean }
  | { kind: "pin"; key: string; event: E };

function compare_events(a: PinEventLike, b: PinEventLike): number {
  return seq_compare(a.anchorSeq, b.anchorSeq) || (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

/** Merges the window's pin events (only once the page is ready) into the ordered messages. */
export function build_message_rows<M extends ListMessage, E extends PinEventLike>(
  messages: readonly M[],
  events: readonly E[] = [],
  ready = true,
): MessageRow<M, E>[] {
  const pending_events = ready ? [...events].sort(compare_events) : [];
  const rows: MessageRow<M, E>[] = [];
  let next = 0;
  let previous: M | null = null;
  for (const message of messages) {
    let interrupted = false;
    while (next < pending_events.length && (is_pending(message) || seq_compare(pending_events[next].anchorSeq, message.seq) < 0)) {
      const event = pending_events[next++];
      rows.push({ kind: "pin", key: `pin:${event.id}`, event });
      interrupted = true;
    }
    rows.push({ kind: "message", key: motion_key(message), message, previous, interrupted });
    previous = message;
  }
  for (; next < pending_events.length; next++) rows.push({ kind: "pin", key: `pin:${pending_events[next].id}`, event: pending_events[next] });
  return rows;
}

export interface RowGrouping {
  showTime: boolean;
  showSender: boolean;
}

/** Day divider and sender head of one message row. */
export function message_row_grouping(
  row: { message: MessageRecord; previous: MessageRecord | null; interrupted: boolean },
  first_unread_id: string | null,
): RowGrouping {
  const { message, previous } = row;
  const showTime =
    previous === null ||
    (readable(previous.acceptedAt) && readable(message.acceptedAt) && !same_local_day(previous.acceptedAt, message.acceptedAt));
  const showSender =
    showTime ||
    row.interrupted ||
    previous === null ||
    is_system_notice(previous) ||
    is_recalled(previous) ||
    (first_unread_id !== null && message.id === first_unread_id) ||
    previous.senderUserId !== message.senderUserId;
  return { showTime, showSender };
}

const readable = (value: string): boolean => value !== "" && Number.isFinite(new Date(value).getTime());

// ---- uploads ----

/**
 * An upload as its status record tells it: the upload manager publishes it (its message's client
 * id as group, the index, the submission time, the caption and the task's actions), the view reads it.
 */
export interface UploadTask extends TransferStatus {
  messageGroupId?: string;
  messageIndex?: number;
  submittedAt?: number;
  messageText?: string;
  /** The failed task's retry entry: "继续上传", or "重新选择原文件" when the file must be chosen again. */
  retryLabel?: string;
  cancel?: () => void;
  pause?: () => void;
  resume?: () => void;
  retry?: () => void;
}

export interface UploadGroup {
  group: string;
  submittedAt: number;
  tasks: UploadTask[];
}

/** Uploads of this conversation still without an accepted message, grouped and ordered by index. */
export function pending_upload_groups(records: readonly UploadTask[], conversation_id: string, accepted_client_ids: ReadonlySet<string>): UploadGroup[] {
  const groups = new Map<string, UploadGroup>();
  for (const r of records) {
    if (!r.outgoing || r.conversationId !== conversation_id) continue;
    if (r.status === "已完成" || r.status === "已取消") continue;
    const group = r.messageGroupId || r.id;
    if (accepted_client_ids.has(group)) continue;
    const at = typeof r.submittedAt === "number" && Number.isFinite(r.submittedAt) ? r.submittedAt : Number.MAX_SAFE_INTEGER;
    const known = groups.get(group);
    if (known) {
      known.tasks.push(r);
      known.submittedAt = Math.min(known.submittedAt, at);
    } else groups.set(group, { group, submittedAt: at, tasks: [r] });
  }
  const out = [...groups.values()];
  for (const g of out) g.tasks.sort((a, b) => (a.messageIndex ?? 0) - (b.messageIndex ?? 0));
  return out.sort((a, b) => a.submittedAt - b.submittedAt);
}

export type ListRow<M extends ListMessage = ListMessage, E extends PinEventLike = PinEventLike> = MessageRow<M, E> | { kind: "upload"; key: string; upload: UploadGroup };

function row_time(row: MessageRow): number {
  const text = row.kind === "message" ? row.message.acceptedAt : row.event.createdAt;
  const t = new Date(text).getTime();
  return Number.isFinite(t) ? t : Number.POSITIVE_INFINITY;
}

/** Before each row, every upload group submitted at or before the row's time; the rest go last. */
export function place_uploads<M extends ListMessage, E extends PinEventLike>(rows: readonly MessageRow<M, E>[], uploads: readonly UploadGroup[]): ListRow<M, E>[] {
  const out: ListRow<M, E>[] = [];
  let next = 0;
  for (const row of rows) {
    const at = row_time(row);
    while (next < uploads.length && uploads[next].submittedAt <= at) {
      out.push({ kind: "upload", key: `upload:${uploads[next].group}`, upload: uploads[next] });
      next++;
    }
    out.push(row);
  }
  for (; next < uploads.length; next++) out.push({ kind: "upload", key: `upload:${uploads[next].group}`, upload: uploads[next] });
  return out;
}

// ---- notices ----

const GROUP_MUTE_TEXT = /^(管理员|群主)(解除了全群禁言|开启了永久全群禁言|开启了全群禁言，时长 \d+ (天|小时))$/;
const MUTE_ENDING = / 被(管理员|群主)(解除禁言|永久禁言|禁言 \d+ (天|小时))$/;
export const JOINED_ENDING = " 加入了群聊";

export type NoticeParts = { whole: string } | { name: string; ending: string };

/** A system notice as a name and an ending, or (group mute changes) a text shown as it is. */
export function parse_system_notice(text: string): NoticeParts {
  if (GROUP_MUTE_TEXT.test(text)) return { whole: text };
  const mute = MUTE_ENDING.exec(text);
  if (mute) return { name: text.slice(0, mute.index).trim(), ending: mute[0] };
  if (text.endsWith(JOINED_ENDING)) return { name: text.slice(0, -JOINED_ENDING.length).trim(), ending: JOINED_ENDING };
  const welcome = /^欢迎(.+)入群$/s.exec(text);
  return { name: (welcome ? welcome[1] : text).trim(), ending: JOINED_ENDING };
}

export function recall_notice_text(own: boolean, group: boolean, sender_name: string): string {
  if (own) return "你撤回了一条消息";
  return group ? `${sender_name}撤回了一条消息` : "对方撤回了一条消息";
}
