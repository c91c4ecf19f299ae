// Test helper: records with defaults that each case overrides.
import type { AttachmentDescriptor, ConversationRecord, MessageRecord } from "./records";

export function message(overrides: Partial<MessageRecord> = {}): MessageRecord {
  const id = overrides.id ?? "m1";
  return {
    id,
    conversationId: "c1",
    senderUserId: "u2",
    senderDeviceId: "d2",
    clientMessageId: `client-${id}`,
    seq: "1",
    payloadKind: "PLAIN",
    text: "hello",
    encryptedPayload: null,
    file: null,
    files: [],
    acceptedAt: "2026-01-01T00:00:00.000Z",
    quote: null,
    ...overrides,
  };
}

export function attachment(overrides: Partial<AttachmentDescriptor> = {}): AttachmentDescriptor {
  return {
    id: "f1",
    conversationId: "c1",
    filename: "a.pdf",
    size: "10",
    mime: "application/pdf",
    chunkSize: 5_242_880,
    chunkCount: 1,
    blake3: "",
    noncePrefix: "",
    encryptionVersion: 1,
    voiceDurationMs: 0,
    imageWidth: 0,
    imageHeight: 0,
    imagePreview: "",
    keyEnvelopes: [],
    ...overrides,
  };
}

export function direct(id: string, overrides: Partial<ConversationRecord> = {}): ConversationRecord {
  return {
    id,
    kind: "DIRECT",
    otherUser: {
      id: `peer-${id}`,
      displayName: `Peer ${id}`,
      avatarId: 2,
      accountNumber: "10002",
      online: false,
      isFileAssistant: false,
      lastReadSeq: "0",
    },
    lastMessage: null,
    lastReadSeq: "0",
    unreadCount: 0,
    nextSeq: "0",
    pinnedAt: null,
    notificationMuted: false,
    createdAt: "2026-01-01T00:00:00.000Z",
    ...overrides,
  };
}

export function group(id: string, overrides: Partial<ConversationRecord> = {}): ConversationRecord {
  return {
    id,
    kind: "GROUP",
    group: {
      name: `Group ${id}`,
      avatarId: 3,
      memberCount: 3,
      ownerUserId: "u1",
      inviteApprovalRequired: false,
      memberContactRestricted: false,
      fileSharingRestricted: false,
    },
    lastMessage: null,
    lastReadSeq: "0",
    unreadCount: 0,
    nextSeq: "0",
    historyStartSeq: "1",
    pinnedAt: null,
    notificationMuted: false,
    createdAt: "2026-01-01T00:00:00.000Z",
    ...overrides,
  };
}
