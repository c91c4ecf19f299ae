// Turns decoded real-time envelopes into the plain notices the rest of the interface consumes.
import type {
  Envelope,
  FileDescriptor,
  MessageQuote,
  NewMessage,
  Receipt,
} from "../gen/quorvin/v1/envelope_pb";
import type { AttachmentDescriptor, MessageQuote as QuoteRecord, MessageRecord, PayloadKind } from "../client/message-wire";

// The message records as the service sends them; these names are kept for the channel's callers.
export type RealtimeAttachment = AttachmentDescriptor;
export type RealtimeQuote = QuoteRecord;
export type RealtimeMessage = MessageRecord;
export type { PayloadKind };

export interface RealtimeSignal {
  conversationId: string;
  targetDeviceId: string;
  senderDeviceId: string;
  transferId: string;
  kind: string;
  payload: string;
}

export type RealtimeNotice =
  | { type: "authenticated" }
  | { type: "disconnected" }
  | { type: "message"; groupSenderName?: string; groupName?: string; message: RealtimeMessage }
  | { type: "retentionChanged"; conversationId: string; messageId: string; expiresAt: string | null; retentionVersion: string }
  | { type: "retentionChanged"; conversationId: string }
  | { type: "reactionsChanged"; conversationId: string; messageId: string }
  | { type: "pinsChanged"; conversationId: string }
  | { type: "messageDeleted"; conversationId: string; messageId: string }
  | { type: "messageRecalled"; conversationId: string; messageId: string; recalledAt: string }
  | { type: "receipt"; conversationId: string; userId: string; seq: string }
  | { type: "typing"; conversationId: string; userId: string; active: boolean }
  | { type: "profileUpdated"; userId: string; displayName: string; avatarId: number }
  | { type: "presenceChanged"; userId: string; online: boolean; groupOnlineCounts: Record<string, number> }
  | { type: "contactsChanged"; conversationId?: string }
  | { type: "webrtc"; signal: RealtimeSignal };

/** Unpadded base64url text of some bytes. */
function base64url(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

const utf8 = new TextDecoder();

function attachment(descriptor: FileDescriptor, conversation_id: string): RealtimeAttachment {
  return {
    id: descriptor.fileId,
    conversationId: conversation_id,
    filename: descriptor.filename,
    size: descriptor.size.toString(),
    mime: descriptor.mime,
    chunkSize: Number(descriptor.chunkSize),
    chunkCount: Number(descriptor.chunkCount),
    blake3: base64url(descriptor.blake3),
    noncePrefix: base64url(descriptor.noncePrefix),
    encryptionVersion: descriptor.encryptionVersion,
    voiceDurationMs: descriptor.voiceDurationMs,
    imageWidth: descriptor.imageWidth,
    imageHeight: descriptor.imageHeight,
    imagePreview: descriptor.imagePreview,
    keyEnvelopes: descriptor.keyEnvelopes.map((envelope) => ({
      deviceId: envelope.deviceId,
      ephemeralPublicKey: base64url(envelope.ephemeralPublicKey),
      wrappedKey: base64url(envelope.wrappedKey),
      nonce: base64url(envelope.nonce),
    })),
  };
}

function quote_record(quote: MessageQuote | undefined): RealtimeQuote | null {
  if (!quote) return null;
  return {
    messageId: quote.messageId,
    seq: quote.seq,
    senderUserId: quote.senderUserId,
    senderName: quote.senderName,
    kind: quote.kind,
    summary: quote.summary,
    recalled: quote.recalled,
  };
}

/** The interface's message record built from a pushed `NewMessage`. */
export function message_record(message: NewMessage): RealtimeMessage {
  const body = message.payload?.body ?? { case: undefined };
  let payload_kind: PayloadKind = "PLAIN";
  let files: RealtimeAttachment[] = [];
  let text: string | null = null;
  if (body.case === "file") {
    payload_kind = "FILE";
    files = [body.value, ...body.value.additionalFiles].map((d) => attachment(d, message.conversationId));
    text = body.value.text === "" ? null : body.value.text;
  } else if (body.case === "encrypted") {
    payload_kind = "ENCRYPTED";
  } else if (body.case === "plain") {
    text = utf8.decode(body.value);
  }
  return {
    id: message.id,
    conversationId: message.conversationId,
    senderUserId: message.senderUserId,
    senderDeviceId: message.senderDeviceId,
    clientMessageId: message.clientMessageId,
    acceptedAt: message.acceptedAt,
    seq: message.seq.toString(),
    ...(message.groupSenderName === "" ? {} : { groupSenderName: message.groupSenderName }),
    quote: quote_record(message.quote),
    payloadKind: payload_kind,
    files,
    file: files[0] ?? null,
    text,
    encryptedPayload: null,
  };
}

function receipt_notice(receipt: Receipt): RealtimeNotice | null {
  const conversationId = receipt.conversationId;
  const messageId = receipt.messageId;
  switch (receipt.kind) {
    case "RETENTION_SET":
      return {
        type: "retentionChanged",
        conversationId,
        messageId,
        expiresAt: receipt.occurredAt === "" ? null : receipt.occurredAt,
        retentionVersion: receipt.seq.toString(),
      };
    case "RETENTION":
      return { type: "retentionChanged", conversationId };
    case "REACTIONS":
      return { type: "reactionsChanged", conversationId, messageId };
    case "PINS":
      return { type: "pinsChanged", conversationId };
    case "DELETE":
      return { type: "messageDeleted", conversationId, messageId };
    case "RECALL":
      return { type: "messageRecalled", conversationId, messageId, recalledAt: receipt.occurredAt };
    case "READ":
      return { type: "receipt", conversationId, userId: receipt.recipientUserId, seq: receipt.seq.toString() };
    default:
      return null;
  }
}

/** The notice for one received envelope, or null for bodies the interface does not act on. */
export function notice_from_envelope(envelope: Envelope): RealtimeNotice | null {
  const body = envelope.body;
  switch (body.case) {
    case "authenticated":
      return { type: "authenticated" };
    case "newMessage": {
      const m = body.value;
      return {
        type: "message",
        ...(m.groupSenderName === "" ? {} : { groupSenderName: m.groupSenderName }),
        ...(m.groupName === "" ? {} : { groupName: m.groupName }),
        message: message_record(m),
      };
    }
    case "receipt":
      return receipt_notice(body.value);
    case "typing":
      return { type: "typing", conversationId: body.value.conversationId, userId: body.value.userId, active: body.value.active };
    case "profileUpdated":
      return {
        type: "profileUpdated",
        userId: body.value.userId,
        displayName: body.value.displayName,
        avatarId: body.value.avatarId,
      };
    case "contactsChanged": {
      const { presence, conversationId } = body.value;
      if (presence) {
        return {
          type: "presenceChanged",
          userId: presence.userId,
          online: presence.online,
          // Own data properties only, so no key can reach the object's prototype.
          groupOnlineCounts: Object.fromEntries(Object.entries(presence.groupOnlineCounts)),
        };
      }
      return conversationId === "" ? { type: "contactsChanged" } : { type: "contactsChanged", conversationId };
    }
    case "webRtcSignal": {
      const s = body.value;
      return {
        type: "webrtc",
        signal: {
          conversationId: s.conversationId,
          targetDeviceId: s.targetDeviceId,
          senderDeviceId: s.senderDeviceId,
          transferId: s.transferId,
          kind: s.kind,
          payload: s.payload,
        },
      };
    }
    default:
      // hello, error, an authenticate echo and an envelope without a body.
      return null;
  }
}
