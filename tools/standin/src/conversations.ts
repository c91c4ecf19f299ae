// Conversations, members and messages, and what a member R is shown of them.
import { randomUUID } from "node:crypto";

export type Role = "OWNER" | "ADMIN" | "MEMBER";
export type PayloadKind = "PLAIN" | "ENCRYPTED" | "FILE";

export interface Member {
  userId: string;
  role: Role;
  /** Groups: the first seq this member may see (next seq + 1 at each join). */
  historyStartSeq: number;
  lastReadSeq: number;
  pinnedAt: string | null;
  notificationMuted: boolean;
  /** Null until the member hides the conversation. */
  hiddenThroughSeq: number | null;
  clearedThroughSeq: number;
  /** Groups: the member's own name in this group. */
  groupNickname?: string;
  /** Groups: the member may not send until then (ISO time); null or absent: not muted. */
  mutedUntil?: string | null;
}

/** Someone invited into a group that wants approval, waiting for a manager. */
export interface PendingMember {
  userId: string;
  inviterId: string;
}

export interface Attachment {
  id: string;
  conversationId: string;
  filename: string;
  size: string;
  mime: string;
  chunkSize: number;
  chunkCount: number;
  blake3: string;
  noncePrefix: string;
  encryptionVersion: number;
  voiceDurationMs: number;
  imageWidth: number;
  imageHeight: number;
  imagePreview: string;
  keyEnvelopes: { deviceId: string; ephemeralPublicKey: string; wrappedKey: string; nonce: string }[];
}

export interface QuoteAtSend {
  messageId: string;
  seq: string;
  senderUserId: string;
  senderName: string;
  kind: string;
  summary: string;
}

export interface StoredMessage {
  id: string;
  conversationId: string;
  senderUserId: string;
  /** Null for the service's own notices. */
  senderDeviceId: string | null;
  clientMessageId: string;
  seq: number;
  payloadKind: PayloadKind;
  text: string | null;
  encryptedPayload: unknown;
  files: Attachment[];
  acceptedAt: string;
  quote: QuoteAtSend | null;
  recalledAt: string | null;
  expiresAt: string | null;
  /** The retention setting stamped on the message ("read3", "1d", "3d", "1m", "3m"), or null. */
  retention: string | null;
  retentionVersion: number;
  /** Users who deleted it for themselves. */
  deletedFor: Set<string>;
  deletedForEveryone: boolean;
}

export interface Conversation {
  id: string;
  kind: "direct" | "group";
  /** Current members, in joining order (kept in step with `members`). */
  memberIds: string[];
  members: Map<string, Member>;
  name: string;
  avatarId: number;
  ownerUserId: string | null;
  inviteApprovalRequired: boolean;
  memberContactRestricted: boolean;
  fileSharingRestricted: boolean;
  /** Groups: plain members may not send until then (ISO time); null: no whole-group mute. */
  mutedUntil: string | null;
  /** Groups: invitations waiting for approval, oldest first. */
  pendingMembers: PendingMember[];
  createdAt: string;
  /** Seq of the newest message; 0 when none. */
  nextSeq: number;
  messages: StoredMessage[];
  byId: Map<string, StoredMessage>;
  /** Set on a user's own file-transfer conversation. */
  fileAssistantOf: string | null;
}

export function newConversation(spec: Partial<Conversation> & { kind: "direct" | "group"; createdAt: string }): Conversation {
  return {
    id: spec.id ?? randomUUID(),
    kind: spec.kind,
    memberIds: [],
    members: new Map(),
    name: spec.name ?? "",
    avatarId: spec.avatarId ?? (spec.kind === "group" ? 1 : 0),
    ownerUserId: spec.ownerUserId ?? null,
    inviteApprovalRequired: spec.inviteApprovalRequired ?? false,
    memberContactRestricted: spec.memberContactRestricted ?? false,
    fileSharingRestricted: spec.fileSharingRestricted ?? false,
    mutedUntil: spec.mutedUntil ?? null,
    pendingMembers: spec.pendingMembers ?? [],
    createdAt: spec.createdAt,
    nextSeq: 0,
    messages: [],
    byId: new Map(),
    fileAssistantOf: spec.fileAssistantOf ?? null,
  };
}

/** Adds (or re-adds) a member; in a group the history starts after everything sent so far. */
export function addMember(conversation: Conversation, userId: string, role: Role = "MEMBER", overrides: Partial<Member> = {}): Member {
  const member: Member = {
    userId,
    role,
    historyStartSeq: conversation.kind === "group" ? conversation.nextSeq + 1 : 1,
    lastReadSeq: conversation.nextSeq,
    pinnedAt: null,
    notificationMuted: false,
    hiddenThroughSeq: null,
    clearedThroughSeq: 0,
    ...overrides,
  };
  conversation.members.set(userId, member);
  if (!conversation.memberIds.includes(userId)) conversation.memberIds.push(userId);
  if (role === "OWNER") conversation.ownerUserId = userId;
  return member;
}

export function removeMember(conversation: Conversation, userId: string): void {
  conversation.members.delete(userId);
  const index = conversation.memberIds.indexOf(userId);
  if (index >= 0) conversation.memberIds.splice(index, 1);
}

export interface NewMessage {
  senderUserId: string;
  senderDeviceId: string | null;
  clientMessageId?: string;
  payloadKind?: PayloadKind;
  text?: string | null;
  encryptedPayload?: unknown;
  files?: Attachment[];
  quote?: QuoteAtSend | null;
  acceptedAt: string;
  expiresAt?: string | null;
  /** A service notice: its id is its client message id. */
  system?: boolean;
}

/** Appends a message with the next seq. A user message's id never equals its client message id. */
export function appendMessage(conversation: Conversation, spec: NewMessage): StoredMessage {
  const clientMessageId = spec.clientMessageId ?? randomUUID();
  const message: StoredMessage = {
    id: spec.system ? clientMessageId : randomUUID(),
    conversationId: conversation.id,
    senderUserId: spec.senderUserId,
    senderDeviceId: spec.system ? null : spec.senderDeviceId,
    clientMessageId,
    seq: conversation.nextSeq + 1,
    payloadKind: spec.payloadKind ?? (spec.files?.length ? "FILE" : "PLAIN"),
    text: spec.text ?? null,
    encryptedPayload: spec.encryptedPayload ?? null,
    files: spec.files ?? [],
    acceptedAt: spec.acceptedAt,
    quote: spec.quote ?? null,
    recalledAt: null,
    expiresAt: spec.expiresAt ?? null,
    retention: null,
    retentionVersion: spec.expiresAt ? 1 : 0,
    deletedFor: new Set(),
    deletedForEveryone: false,
  };
  conversation.nextSeq = message.seq;
  conversation.messages.push(message);
  conversation.byId.set(message.id, message);
  return message;
}

/** Whether member R is shown the message: not deleted for R, not cleared, not expired, not before R's history. */
export function visibleTo(conversation: Conversation, member: Member, message: StoredMessage, nowMs: number): boolean {
  if (message.deletedForEveryone || message.deletedFor.has(member.userId)) return false;
  if (message.seq <= member.clearedThroughSeq) return false;
  if (message.expiresAt !== null && Date.parse(message.expiresAt) <= nowMs) return false;
  if (conversation.kind === "group" && message.seq < member.historyStartSeq) return false;
  return true;
}

export function newestVisible(conversation: Conversation, member: Member, nowMs: number): StoredMessage | null {
  for (let i = conversation.messages.length - 1; i >= 0; i--) {
    const m = conversation.messages[i]!;
    if (visibleTo(conversation, member, m, nowMs)) return m;
  }
  return null;
}

/** Visible messages of others above R's read mark. */
export function unreadCount(conversation: Conversation, member: Member, nowMs: number): number {
  let count = 0;
  for (let i = conversation.messages.length - 1; i >= 0; i--) {
    const m = conversation.messages[i]!;
    if (m.seq <= member.lastReadSeq) break;
    if (m.senderUserId !== member.userId && visibleTo(conversation, member, m, nowMs)) count++;
  }
  return count;
}

/**
 * Whether `viewer` is kept from the account number and login name of `subject`: in a group that
 * restricts member contact, a plain member sees them of no other plain member.
 */
export function contactShielded(conversation: Conversation, viewer: Member, subject: Member): boolean {
  if (conversation.kind !== "group" || !conversation.memberContactRestricted) return false;
  return viewer.role === "MEMBER" && subject.role === "MEMBER" && subject.userId !== viewer.userId;
}

/** The direct conversation of two users (not a file assistant), opened when there is none yet. */
export function directBetween(conversations: Map<string, Conversation>, a: string, b: string, createdAt: string): Conversation {
  for (const c of conversations.values()) {
    if (c.kind === "direct" && c.fileAssistantOf === null && c.members.has(a) && c.members.has(b)) return c;
  }
  const conversation = newConversation({ kind: "direct", createdAt });
  addMember(conversation, a);
  addMember(conversation, b);
  conversations.set(conversation.id, conversation);
  return conversation;
}

/** Hidden while the member's hide mark covers everything sent so far. */
export const isHidden = (conversation: Conversation, member: Member): boolean =>
  member.hiddenThroughSeq !== null && member.hiddenThroughSeq >= conversation.nextSeq;

/** A quote's `kind`: "image" or "file" by the first attachment, "encrypted" for a sealed payload, else "text". */
export function quoteKind(message: Pick<StoredMessage, "files" | "payloadKind">): "text" | "image" | "file" | "encrypted" {
  const first = message.files[0];
  if (first) return first.mime.startsWith("image/") ? "image" : "file";
  return message.payloadKind === "ENCRYPTED" ? "encrypted" : "text";
}

const PREVIEW_LIMIT = 160;

/** One line: white space collapsed, cut to 160 code points. */
export function previewText(message: StoredMessage): string {
  let text = message.text ?? "";
  if (text === "" && message.files.length > 0) text = `[文件] ${message.files[0]!.filename}`;
  const line = text.replace(/\s+/gu, " ").trim();
  return [...line].slice(0, PREVIEW_LIMIT).join("");
}
