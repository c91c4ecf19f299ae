// The message records as the service sends them, in REST replies and real-time notices alike.
// Plain data; the interface's rules over them are in messages/model/records.ts.

export type PayloadKind = "PLAIN" | "ENCRYPTED" | "FILE";

/** One device's wrapped copy of a file key, binary members in base64url. */
export interface KeyEnvelope {
  deviceId: string;
  ephemeralPublicKey: string;
  wrappedKey: string;
  nonce: string;
}

/** A file as the service describes it: alone (GET /files/<id>) or, with its preview, in a message. */
export interface FileDescriptor {
  /** Empty while the upload has not finished; `chunkCount` then carries the upload state. */
  id: string;
  conversationId: string;
  filename: string;
  /** Decimal text: sizes may exceed the exact range of a number. */
  size: string;
  mime: string;
  chunkSize: number;
  chunkCount: number;
  blake3: string;
  noncePrefix: string;
  encryptionVersion: number;
  keyEnvelopes: KeyEnvelope[];
}

/** A file as a message carries it. */
export interface AttachmentDescriptor extends FileDescriptor {
  voiceDurationMs: number;
  imageWidth: number;
  imageHeight: number;
  imagePreview: string;
}

export interface MessageQuote {
  messageId: string;
  seq: string;
  senderUserId: string;
  senderName: string;
  kind: string;
  summary: string;
  recalled: boolean;
}

export interface MessageRecord {
  id: string;
  conversationId: string;
  senderUserId: string;
  senderDeviceId: string;
  clientMessageId: string;
  seq: string;
  payloadKind: PayloadKind;
  text: string | null;
  /** Opaque; only its presence is ever tested. */
  encryptedPayload: unknown;
  file: AttachmentDescriptor | null;
  files: AttachmentDescriptor[];
  acceptedAt: string;
  quote: MessageQuote | null;
  recalledAt?: string | null;
  /** Absent: not known; null: never expires. */
  expiresAt?: string | null;
  retentionVersion?: string;
  groupSenderName?: string;
}
