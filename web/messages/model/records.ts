// The conversation records as the service sends them, the message records (defined with the
// service client, service/client/message-wire.ts) and the rules that merge two copies of one
// message. Plain data: no React, no DOM.

import type { AttachmentDescriptor, KeyEnvelope, MessageQuote, MessageRecord, PayloadKind } from "../../service/client/message-wire";

export type { AttachmentDescriptor, KeyEnvelope, MessageQuote, MessageRecord, PayloadKind };

export interface PendingTextMessage extends MessageRecord {
  sendState: "sending" | "failed";
  sendError: string;
}

export interface ConversationPeer {
  id: string;
  displayName: string;
  avatarId: number;
  accountNumber: string;
  online: boolean;
  isFileAssistant: boolean;
  lastReadSeq: string;
}

/** The file assistant's name: its peer record is the user's own, so its display name is not the conversation's. */
export const FILE_ASSISTANT_NAME = "文件传输助手";

/** What the interface calls a direct conversation's peer: its display name, or the file assistant's name. */
export const peer_title = (peer: ConversationPeer): string => (peer.isFileAssistant ? FILE_ASSISTANT_NAME : peer.displayName);

export interface GroupProfile {
  name: string;
  avatarId: number;
  memberCount: number;
  onlineMemberCount?: number;
  ownerUserId: string;
  inviteApprovalRequired: boolean;
  memberContactRestricted: boolean;
  fileSharingRestricted: boolean;
}

export interface LastMessagePreview {
  id: string;
  seq: string;
  text: string;
  acceptedAt: string;
  groupSenderName?: string;
  expiresAt?: string | null;
  retentionVersion?: string;
}

export interface ConversationRecord {
  id: string;
  kind: "DIRECT" | "GROUP";
  otherUser?: ConversationPeer;
  group?: GroupProfile;
  lastMessage: LastMessagePreview | null;
  lastReadSeq: string;
  unreadCount: number;
  nextSeq: string;
  historyStartSeq?: string;
  pinnedAt: string | null;
  notificationMuted: boolean;
  createdAt: string;
}

export interface ReadState {
  lastReadSeq: string;
  unreadCount: number;
  nextSeq: string;
}

export interface RetentionEntry {
  id: string;
  seq: string;
  expiresAt: string | null;
  retentionVersion: string;
  deleted: boolean;
}

export interface ContactRequestRecord {
  id: string;
  user: { id: string; displayName: string; avatarId: number };
  message: string;
  source: string;
  sourceGroupName: string;
  createdAt: string;
}

/** Orders two sequence numbers as unbounded integers (never as text or floating point). */
export function seq_compare(a: string, b: string): number {
  if (a === b) return 0;
  // Canonical decimals (no leading zero) order by length, then as text; anything else as BigInt.
  if ((a.length === 1 || a.charCodeAt(0) !== 48) && (b.length === 1 || b.charCodeAt(0) !== 48)) {
    if (a.length !== b.length) return a.length < b.length ? -1 : 1;
    return a < b ? -1 : 1;
  }
  const x = BigInt(a);
  const y = BigInt(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

/** The largest `seq` of a list, or `start` when that is larger. */
export function max_seq(messages: readonly { seq: string }[], start = "0"): string {
  let best = start;
  for (const m of messages) if (seq_compare(m.seq, best) > 0) best = m.seq;
  return best;
}

export const is_recalled = (message: MessageRecord): boolean => typeof message.recalledAt === "string" && message.recalledAt !== "";

const version = (message: MessageRecord): string => message.retentionVersion ?? "0";

/** The message as its author's recall leaves it. */
export function recalled_form<M extends MessageRecord>(message: M, recalled_at: string): M {
  return { ...message, recalledAt: recalled_at, text: null, file: null, quote: null, encryptedPayload: null, files: [] };
}

/** The message without its content (deleted or expired); `recalledAt` stays as it was. */
export function stripped_form<M extends MessageRecord>(message: M): M {
  const bare =
    message.text === null && message.file === null && message.quote === null && message.encryptedPayload == null && message.files.length === 0;
  if (bare) return message;
  return { ...message, text: null, file: null, quote: null, encryptedPayload: null, files: [] };
}

function with_expiry<M extends MessageRecord>(target: M, source: MessageRecord): M {
  return { ...target, expiresAt: source.expiresAt ?? null, retentionVersion: version(source) };
}

/** The copy to keep when a message arrives again; `known` may be missing. */
export function merge_message_versions<M extends MessageRecord>(known: M | undefined, incoming: M): M {
  if (!known) return incoming;
  // A recall is never undone; only a newer expiry is taken over.
  if (is_recalled(known)) {
    return seq_compare(version(incoming), version(known)) > 0 ? with_expiry(known, incoming) : known;
  }
  let result: M = incoming;
  const order = seq_compare(version(known), version(incoming));
  if (order > 0) result = with_expiry(result, known);
  // A copy that does not know the expiry (the real-time channel's) leaves the known one in place.
  else if (order === 0 && incoming.expiresAt === undefined && known.expiresAt !== undefined) {
    result = { ...result, expiresAt: known.expiresAt, retentionVersion: version(known) };
  }
  // A finished upload is never replaced by its placeholder.
  if (known.file && known.file.id !== "" && result.file && result.file.id === "" && !is_recalled(result)) {
    result = { ...result, file: known.file, files: known.files };
  }
  if (known.quote?.recalled && result.quote && result.quote.messageId === known.quote.messageId && result.quote !== known.quote) {
    result = { ...result, quote: known.quote };
  }
  return result;
}

export const RECALLED_QUOTE_SUMMARY = "原消息已撤回";
export const REMOVED_QUOTE_SUMMARY = "原消息已删除";

/** Marks every quote of a recalled message of the list, or of one of `further_ids`. */
export function mark_recalled_quotes<M extends MessageRecord>(messages: M[], further_ids: Iterable<string> = []): M[] {
  const recalled = new Set(further_ids);
  for (const m of messages) if (is_recalled(m)) recalled.add(m.id);
  if (recalled.size === 0) return messages;
  let changed = false;
  const out = messages.map((m) => {
    const quote = m.quote;
    if (!quote || !recalled.has(quote.messageId)) return m;
    if (quote.recalled && quote.summary === RECALLED_QUOTE_SUMMARY) return m;
    changed = true;
    return { ...m, quote: { ...quote, summary: RECALLED_QUOTE_SUMMARY, recalled: true } };
  });
  return changed ? out : messages;
}

/** Merges a batch into a list: by id, ordered by `seq` (equal seqs keep their order), quotes marked. */
export function merge_message_batch<M extends MessageRecord>(list: readonly M[], incoming: readonly M[]): M[] {
  const by_id = new Map<string, M>();
  for (const m of list) by_id.set(m.id, m);
  for (const m of incoming) by_id.set(m.id, merge_message_versions(by_id.get(m.id), m));
  const merged = [...by_id.values()];
  // Array.prototype.sort is stable, so equal seqs keep the existing order.
  merged.sort((a, b) => seq_compare(a.seq, b.seq));
  return mark_recalled_quotes(merged);
}
