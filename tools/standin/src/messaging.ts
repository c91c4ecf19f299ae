// Accepting, recalling and deleting messages and raising read marks, with their real-time
// fan-out: every accepted message goes to all devices of all members (the sender's too), a recall
// as a RECALL receipt to all, a delete as a DELETE receipt to all (EVERYONE) or to the requester's
// devices (SELF), a raised read mark as a READ receipt to the other members and the reader's
// other devices.
import { create } from "@bufbuild/protobuf";
import type { RouteContext } from "./route-context.ts";
import { fromB64 } from "./b64.ts";
import { appendMessage, quoteKind, unreadCount, visibleTo, type Attachment, type Conversation, type Member, type QuoteAtSend, type StoredMessage } from "./conversations.ts";
import { badRequest, forbidden, notFound } from "./errors.ts";
import {
  EnvelopeSchema,
  FileDescriptorSchema,
  MessagePayloadSchema,
  MessageQuoteSchema,
  NewMessageSchema,
  ReceiptSchema,
  type FileDescriptor,
} from "./gen/quorvin/v1/envelope_pb.ts";

export const RETENTION_VALUES = ["read3", "1d", "3d", "1m", "3m"] as const;
const DAY_MS = 24 * 3600_000;
const RETENTION_MS: Record<string, number> = { "1d": DAY_MS, "3d": 3 * DAY_MS, "1m": 30 * DAY_MS, "3m": 90 * DAY_MS };
/** "read3": this long after the first read by another member. */
export const READ3_MS = 3 * 60_000;

export const retentionKey = (userId: string, kind: "CONTACT" | "GROUP", targetId: string): string => `${userId}\n${kind}\n${targetId}`;

/** The sender's setting that applies in the conversation (contact for a direct one, the group otherwise); only known values count. */
export function senderRetention(app: RouteContext, conversation: Conversation, senderUserId: string): string | null {
  if (conversation.fileAssistantOf !== null) return null;
  let key: string;
  if (conversation.kind === "group") key = retentionKey(senderUserId, "GROUP", conversation.id);
  else {
    const peer = conversation.memberIds.find((id) => id !== senderUserId);
    if (peer === undefined) return null;
    key = retentionKey(senderUserId, "CONTACT", peer);
  }
  const value = app.store.retentionSettings.get(key);
  return value !== undefined && (RETENTION_VALUES as readonly string[]).includes(value) ? value : null;
}

/**
 * Stamps a message with a setting: a timed one expires that long after `fromMs`; "read3" waits for
 * the first read (`readAtMs`, when already read). Raises the version.
 */
export function stampRetention(message: StoredMessage, setting: string, fromMs: number, readAtMs?: number): void {
  message.retention = setting;
  message.retentionVersion += 1;
  if (setting === "read3") message.expiresAt = readAtMs === undefined ? null : new Date(readAtMs + READ3_MS).toISOString();
  else message.expiresAt = new Date(fromMs + RETENTION_MS[setting]!).toISOString();
}

export interface AcceptSpec {
  senderUserId: string;
  senderDeviceId: string | null;
  clientMessageId?: string;
  text?: string | null;
  files?: Attachment[];
  quoteMessageId?: string;
}

const bytes = (text: string): Uint8Array => new Uint8Array(fromB64(text) ?? new Uint8Array());

function descriptor(file: Attachment): FileDescriptor {
  return create(FileDescriptorSchema, {
    fileId: file.id,
    filename: file.filename,
    size: BigInt(file.size),
    mime: file.mime,
    blake3: bytes(file.blake3),
    chunkSize: BigInt(file.chunkSize),
    chunkCount: BigInt(file.chunkCount),
    noncePrefix: bytes(file.noncePrefix),
    encryptionVersion: file.encryptionVersion,
    voiceDurationMs: file.voiceDurationMs,
    imageWidth: file.imageWidth,
    imageHeight: file.imageHeight,
    imagePreview: file.imagePreview,
    keyEnvelopes: file.keyEnvelopes.map((e) => ({
      deviceId: e.deviceId,
      ephemeralPublicKey: bytes(e.ephemeralPublicKey),
      wrappedKey: bytes(e.wrappedKey),
      nonce: bytes(e.nonce),
    })),
  });
}

/** The `new_message` envelope of a stored message. */
export function newMessageEnvelope(app: RouteContext, conversation: Conversation, m: StoredMessage) {
  let payload;
  if (m.files.length > 0) {
    const [first, ...rest] = m.files;
    const file = descriptor(first!);
    file.additionalFiles = rest.map(descriptor);
    file.text = m.text ?? "";
    payload = create(MessagePayloadSchema, { body: { case: "file", value: file } });
  } else {
    payload = create(MessagePayloadSchema, { body: { case: "plain", value: new TextEncoder().encode(m.text ?? "") } });
  }
  const group = conversation.kind === "group";
  const value = create(NewMessageSchema, {
    id: m.id,
    conversationId: m.conversationId,
    senderUserId: m.senderUserId,
    senderDeviceId: m.senderDeviceId ?? "",
    clientMessageId: m.clientMessageId,
    seq: BigInt(m.seq),
    payload,
    acceptedAt: m.acceptedAt,
    ...(m.quote ? { quote: create(MessageQuoteSchema, { ...m.quote, recalled: false }) } : {}),
    groupSenderName: group ? (app.store.users.get(m.senderUserId)?.displayName ?? "") : "",
    groupName: group ? conversation.name : "",
  });
  return create(EnvelopeSchema, { protocolVersion: 1, body: { case: "newMessage", value } });
}

/** A receipt envelope; `seq` alone carries a number without a reader (RETENTION_SET's version). */
export function receipt(conversation: Conversation, messageId: string, kind: string, occurredAt: string, read?: { readerId: string; seq: number }, seq?: number) {
  const value = create(ReceiptSchema, {
    conversationId: conversation.id,
    messageId,
    kind,
    occurredAt,
    ...(read ? { recipientUserId: read.readerId, seq: BigInt(read.seq) } : {}),
    ...(seq !== undefined ? { seq: BigInt(seq) } : {}),
  });
  return create(EnvelopeSchema, { protocolVersion: 1, body: { case: "receipt", value } });
}

export function pushToMembers(app: RouteContext, conversation: Conversation, envelope: ReturnType<typeof receipt>): void {
  for (const userId of conversation.memberIds) app.hub.push({ userId }, envelope);
}

/** A REACTIONS or PINS receipt to every member's devices, or (`onlyUserId`) to one user's. */
export function notifyChange(app: RouteContext, conversation: Conversation, kind: "REACTIONS" | "PINS", messageId: string, onlyUserId: string | null = null): void {
  const envelope = receipt(conversation, messageId, kind, app.clock.iso());
  if (onlyUserId !== null) app.hub.push({ userId: onlyUserId }, envelope);
  else pushToMembers(app, conversation, envelope);
}

/** The conversation and the user's membership in it; "conversation_not_found" for a non-member. */
export function membership(app: RouteContext, conversationId: string, userId: string): { conversation: Conversation; member: Member } {
  const conversation = app.store.conversations.get(conversationId);
  const member = conversation?.members.get(userId);
  if (!conversation || !member) throw notFound("conversation_not_found", "会话不存在");
  return { conversation, member };
}

function memberConversation(app: RouteContext, conversationId: string, userId: string): Conversation {
  return membership(app, conversationId, userId).conversation;
}

/** Accepts a message from a member and sends it to every member's devices. */
export function acceptMessage(app: RouteContext, conversationId: string, spec: AcceptSpec): StoredMessage {
  const conversation = memberConversation(app, conversationId, spec.senderUserId);
  const text = spec.text ?? null;
  const files = spec.files ?? [];
  if ((text === null || text === "") && files.length === 0) throw badRequest("invalid_request", "消息内容为空");
  let quote: QuoteAtSend | null = null;
  if (spec.quoteMessageId !== undefined) {
    const member = conversation.members.get(spec.senderUserId)!;
    const target = conversation.byId.get(spec.quoteMessageId);
    if (!target || target.recalledAt !== null || !visibleTo(conversation, member, target, app.clock.now())) {
      throw notFound("message_not_found", "引用的消息不存在");
    }
    quote = {
      messageId: target.id,
      seq: String(target.seq),
      senderUserId: target.senderUserId,
      senderName: app.store.users.get(target.senderUserId)?.displayName ?? "",
      kind: quoteKind(target),
      summary: (target.text ?? target.files[0]?.filename ?? "").slice(0, 160),
    };
  }
  const message = appendMessage(conversation, {
    senderUserId: spec.senderUserId,
    senderDeviceId: spec.senderDeviceId,
    ...(spec.clientMessageId !== undefined ? { clientMessageId: spec.clientMessageId } : {}),
    text,
    files,
    quote,
    acceptedAt: app.clock.iso(),
  });
  const sender = conversation.members.get(spec.senderUserId);
  if (sender && sender.lastReadSeq < message.seq) sender.lastReadSeq = message.seq;
  const setting = senderRetention(app, conversation, spec.senderUserId);
  if (setting !== null) stampRetention(message, setting, Date.parse(message.acceptedAt));
  pushToMembers(app, conversation, newMessageEnvelope(app, conversation, message));
  return message;
}

/** Recalls the requester's own message; every member gets a RECALL receipt. */
export function recallMessage(app: RouteContext, conversationId: string, userId: string, messageId: string): StoredMessage {
  const conversation = memberConversation(app, conversationId, userId);
  const message = conversation.byId.get(messageId);
  if (!message || message.deletedForEveryone) throw notFound("message_not_found", "消息不存在");
  if (message.senderUserId !== userId) throw forbidden("not_message_sender", "只能撤回自己的消息");
  if (message.recalledAt === null) message.recalledAt = app.clock.iso();
  app.store.pins.dropMessage(conversation.id, messageId);
  pushToMembers(app, conversation, receipt(conversation, messageId, "RECALL", message.recalledAt));
  return message;
}

/** Who may delete a message for everyone: any message of a direct conversation, in groups one's own or by OWNER and ADMIN, never in the file assistant. */
function mayDeleteForEveryone(conversation: Conversation, userId: string, message: { senderUserId: string }): boolean {
  if (conversation.fileAssistantOf !== null) return false;
  if (conversation.kind === "direct") return true;
  if (message.senderUserId === userId) return true;
  const role = conversation.members.get(userId)?.role;
  return role === "OWNER" || role === "ADMIN";
}

/**
 * Deletes a message for the requester (SELF) or for everyone (EVERYONE, by the conversation's
 * rules); a message pinned for everyone, or pinned by the requester for themself, stays. Someone
 * else's private pin neither blocks the delete nor shows through its refusal.
 */
export function deleteMessage(app: RouteContext, conversationId: string, userId: string, messageId: string, scope: string): void {
  const conversation = memberConversation(app, conversationId, userId);
  if (scope !== "SELF" && scope !== "EVERYONE") throw badRequest("invalid_scope", "无效的参数：scope");
  const message = conversation.byId.get(messageId);
  if (!message || message.deletedForEveryone) throw notFound("message_not_found", "消息不存在");
  if (scope === "EVERYONE" && !mayDeleteForEveryone(conversation, userId, message)) {
    throw forbidden("message_delete_forbidden", "无权为所有人删除这条消息");
  }
  if (app.store.pins.blocksDelete(conversation.id, messageId, userId)) throw badRequest("message_pinned", "已置顶的消息不能删除");
  const envelope = receipt(conversation, messageId, "DELETE", app.clock.iso());
  if (scope === "SELF") {
    message.deletedFor.add(userId);
    app.hub.push({ userId }, envelope);
    return;
  }
  message.deletedForEveryone = true;
  app.store.pins.dropMessage(conversation.id, messageId);
  pushToMembers(app, conversation, envelope);
}

/**
 * Clears a conversation's history: in a group the requester's own messages, in a direct
 * conversation every message for both sides. Each goes out as a DELETE receipt to every member.
 */
export function clearHistory(app: RouteContext, conversationId: string, userId: string): void {
  const conversation = memberConversation(app, conversationId, userId);
  const own = conversation.kind === "group";
  const at = app.clock.iso();
  for (const message of conversation.messages) {
    if (message.deletedForEveryone || (own && message.senderUserId !== userId)) continue;
    message.deletedForEveryone = true;
    app.store.pins.dropMessage(conversation.id, message.id);
    pushToMembers(app, conversation, receipt(conversation, message.id, "DELETE", at));
  }
}

export interface ReadState {
  lastReadSeq: string;
  unreadCount: number;
  nextSeq: string;
}

/**
 * Raises a member's read mark to `seq`, never above the conversation's newest seq and never down.
 * A raised mark goes out as a READ receipt to the other members and to the reader's devices other
 * than `fromDeviceId` (all of them when null).
 */
export function markRead(app: RouteContext, conversationId: string, userId: string, seq: number, fromDeviceId: string | null): ReadState {
  const conversation = memberConversation(app, conversationId, userId);
  const member = conversation.members.get(userId)!;
  const target = Math.min(seq, conversation.nextSeq);
  if (target > member.lastReadSeq) {
    stampFirstReads(app, conversation, userId, member.lastReadSeq, target);
    member.lastReadSeq = target;
    const envelope = receipt(conversation, "", "READ", app.clock.iso(), { readerId: userId, seq: target });
    for (const id of conversation.memberIds) if (id !== userId) app.hub.push({ userId: id }, envelope);
    app.hub.push(fromDeviceId === null ? { userId } : { userId, exceptDeviceId: fromDeviceId }, envelope);
  }
  return {
    lastReadSeq: String(member.lastReadSeq),
    unreadCount: unreadCount(conversation, member, app.clock.now()),
    nextSeq: String(conversation.nextSeq),
  };
}

/** "read3" messages of others first read by this raise of `readerId`'s mark: 3 minutes from now, RETENTION_SET to all. */
function stampFirstReads(app: RouteContext, conversation: Conversation, readerId: string, from: number, to: number): void {
  const now = app.clock.now();
  for (const message of conversation.messages) {
    if (message.seq <= from || message.seq > to) continue;
    if (message.retention !== "read3" || message.expiresAt !== null || message.senderUserId === readerId) continue;
    if (message.deletedForEveryone || message.recalledAt !== null) continue;
    stampRetention(message, "read3", now, now);
    pushToMembers(app, conversation, receipt(conversation, message.id, "RETENTION_SET", message.expiresAt!, undefined, message.retentionVersion));
  }
}

/**
 * Applies a setting to the user's earlier messages of the conversation (not deleted, recalled or
 * expired); "read3" counts from the first read by another member when there was one. Tells every
 * member with one RETENTION receipt. The number of messages stamped.
 */
export function applyRetentionToHistory(app: RouteContext, conversation: Conversation, userId: string, setting: string): number {
  const now = app.clock.now();
  const others = conversation.memberIds.filter((id) => id !== userId).map((id) => conversation.members.get(id)!);
  let applied = 0;
  for (const message of conversation.messages) {
    if (message.senderUserId !== userId || message.deletedForEveryone || message.recalledAt !== null) continue;
    if (message.expiresAt !== null && Date.parse(message.expiresAt) <= now) continue;
    const read = others.some((m) => m.lastReadSeq >= message.seq);
    stampRetention(message, setting, Date.parse(message.acceptedAt), read ? now : undefined);
    applied += 1;
  }
  if (applied > 0) pushToMembers(app, conversation, receipt(conversation, "", "RETENTION", app.clock.iso()));
  return applied;
}

/** A service notice in a conversation, sent as `new_message` to every member; `subjectUserId` is its sender. */
export function postNotice(app: RouteContext, conversation: Conversation, subjectUserId: string, text: string): StoredMessage {
  const message = appendMessage(conversation, { senderUserId: subjectUserId, senderDeviceId: null, system: true, text, acceptedAt: app.clock.iso() });
  pushToMembers(app, conversation, newMessageEnvelope(app, conversation, message));
  return message;
}

const mutedAt = (until: string | null | undefined, nowMs: number): boolean => typeof until === "string" && Date.parse(until) > nowMs;

/**
 * Refuses a send from a muted member of a group: muted by name, or a plain member while the whole
 * group is muted (owner and managers are not held by a group mute).
 */
export function refuseMutedSender(app: RouteContext, conversation: Conversation, member: Member): void {
  if (conversation.kind !== "group") return;
  const now = app.clock.now();
  if (mutedAt(member.mutedUntil, now) || (member.role === "MEMBER" && mutedAt(conversation.mutedUntil, now))) {
    throw forbidden("member_muted", "你已被禁言，暂时无法发送消息");
  }
}
