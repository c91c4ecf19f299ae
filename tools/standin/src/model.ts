// The service's state: users, devices, sessions, conversations, files and avatars, held by one
// `Store`; the seed and the fixture loader both build on it.
import { randomBytes, randomUUID } from "node:crypto";
import { addMember, newConversation, type Conversation } from "./conversations.ts";
import type { Secret } from "./passwords.ts";
import { InvitationStore } from "./invitations.ts";
import { PinStore, ReactionStore } from "./pins.ts";

export interface User {
  id: string;
  accountNumber: string;
  username: string | null;
  usernameChangedAt: string | null;
  displayName: string;
  avatarId: number;
  password: Secret;
  recoveryQuestion: string | null;
  recoveryAnswer: Secret | null;
}

export interface KeyBackup {
  version: number;
  salt: string;
  nonce: string;
  ciphertext: string;
}

export interface Device {
  id: string;
  userId: string;
  name: string;
  platform: string;
  publicKey: Buffer | null;
  backup: KeyBackup | null;
}

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

export interface Session {
  id: string;
  userId: string;
  deviceId: string;
  deviceName: string;
  platform: string;
  createdAt: number;
  expiresAt: number;
  rememberedUntil: number | null;
  revoked: boolean;
  /** The latest pair, handed again to a rotated-out token inside its grace window. */
  current: TokenPair;
  /** Set while a rotation is under way (the per-session refresh lock). */
  rotating: boolean;
}

export type { Conversation } from "./conversations.ts";

export interface ContactRequest {
  id: string;
  fromUserId: string;
  toUserId: string;
  message: string;
  source: string;
  sourceGroupName: string;
  createdAt: string;
  status: "pending" | "accepted" | "declined";
}

export interface FileKeyEnvelope {
  deviceId: string;
  ephemeralPublicKey: string;
  wrappedKey: string;
  nonce: string;
}

export interface StoredFile {
  id: string;
  conversationId: string;
  uploaderId: string;
  filename: string;
  size: string;
  mime: string;
  chunkSize: number;
  chunkCount: number;
  noncePrefix: Buffer;
  encryptionVersion: number;
  /** Null while the key exists only in per-device envelopes (a legacy file awaiting migration). */
  fileKey: Buffer | null;
  keyEnvelopes: FileKeyEnvelope[];
  /** Sealed first chunk, used to check a migrated key by trial decryption. */
  sealedChunk0: Buffer | null;
  /** base64url BLAKE3-256 of the plain file; null until known. */
  blake3?: string | null;
  /** False while the uploader is still storing chunks. Absent: complete. */
  complete?: boolean;
  /** Service time (ms) after which the file answers 410. */
  expiresAt?: number | null;
  /** Seeded content: a deterministic plain stream, sealed per chunk on demand. */
  seed?: string | null;
  /** Sealed chunks stored through the storage listener, by index. */
  chunks?: Map<number, Buffer>;
  /** Service time (ms) of the upload's last init, chunk or completion; an unfinished upload expires 24 h after it. */
  uploadActiveAt?: number;
}

export interface Reservation {
  status: "choose" | "ready";
  numbers: string[];
  accountNumber: string | null;
  expiresAt: number;
  claimed: { accountNumber: string; username: string } | null;
}

export interface RegistrationSettings {
  nextAccountNumber: number;
  mode: "choose" | "ready";
  batchSize: number;
  reservationMinutes: number;
}

export const AVATAR_FALLBACK_BIT = 2 ** 30;

/** The built-in picture an avatar id falls back to (the interface's rule). */
export function builtinAvatarIndex(id: number): number {
  if (!Number.isInteger(id)) return 1;
  if (id >= 1 && id <= 31) return id;
  if (id >= AVATAR_FALLBACK_BIT) return id % 32 || 1;
  return 1;
}

export const AVATAR_FAULT_KINDS = [
  "not_found",
  "other_scheme",
  "credentials",
  "png",
  "oversized_length",
  "oversized_stream",
  "empty",
  "delay",
] as const;

export interface AvatarFault {
  kind: (typeof AVATAR_FAULT_KINDS)[number];
  ms: number;
}

export class Store {
  users = new Map<string, User>();
  devices = new Map<string, Device>();
  sessions = new Map<string, Session>();
  /** sha256(token) -> owner; raw tokens are not used as keys. */
  accessTokens = new Map<string, { sessionId: string; expiresAt: number }>();
  refreshTokens = new Map<string, { sessionId: string; expiresAt: number; rotatedAt: number | null }>();
  conversations = new Map<string, Conversation>();
  /** user id -> the ids of the user's contacts (kept symmetric). */
  contacts = new Map<string, Set<string>>();
  contactRequests = new Map<string, ContactRequest>();
  /** owner id -> contact id -> the owner's private remark for that contact. */
  remarks = new Map<string, Map<string, string>>();
  /** user id -> the id of the user's file-transfer conversation. */
  fileAssistants = new Map<string, string>();
  files = new Map<string, StoredFile>();
  avatars = new Map<number, Buffer>();
  /** Uploaded avatar id -> the user who uploaded it. */
  avatarOwners = new Map<number, string>();
  /** Login names given up recently: lower-case name -> protected until (ms). */
  releasedNames = new Map<string, { userId: string; until: number }>();
  reservations = new Map<string, Reservation>();
  registration: RegistrationSettings = { nextAccountNumber: 20001, mode: "choose", batchSize: 5, reservationMinutes: 10 };
  /** Next free slot of 32 ids per kind of uploaded avatar (see newAvatar). */
  private avatarSlots = { user: 0, group: 0 };
  /** Fault served for an avatar id (tests, through the control API). */
  avatarFaults = new Map<number, AvatarFault>();
  /** Message retention settings: `retentionKey(user, kind, target)` -> value ("read3", "1d" …; any text through the control API). */
  retentionSettings = new Map<string, string>();
  private fileCounter = 0;
  /** Pinned messages and their events, of every conversation. */
  pins = new PinStore();
  reactions = new ReactionStore();
  /** Group sharing: switches, registration tokens and the join requests made through them. */
  invitations = new InvitationStore();

  userByLogin(login: string): User | undefined {
    const lower = login.toLowerCase();
    for (const user of this.users.values()) {
      if (user.accountNumber === login || user.username?.toLowerCase() === lower) return user;
    }
    return undefined;
  }

  userByAccountNumber(accountNumber: string): User | undefined {
    for (const user of this.users.values()) if (user.accountNumber === accountNumber) return user;
    return undefined;
  }

  accountNumberTaken(accountNumber: string): boolean {
    if (this.userByAccountNumber(accountNumber)) return true;
    for (const r of this.reservations.values()) {
      if (r.numbers.includes(accountNumber) || r.accountNumber === accountNumber) return true;
    }
    return false;
  }

  devicesOf(userId: string): Device[] {
    return [...this.devices.values()].filter((d) => d.userId === userId);
  }

  isMember(conversationId: string, userId: string): boolean {
    return this.conversations.get(conversationId)?.memberIds.includes(userId) ?? false;
  }

  /** The user's own file-transfer conversation, created on first use. */
  fileAssistantOf(userId: string, createdAt: string): Conversation {
    const known = this.fileAssistants.get(userId);
    const existing = known === undefined ? undefined : this.conversations.get(known);
    if (existing) return existing;
    const conversation = newConversation({ kind: "direct", createdAt, fileAssistantOf: userId });
    addMember(conversation, userId, "MEMBER");
    this.conversations.set(conversation.id, conversation);
    this.fileAssistants.set(userId, conversation.id);
    return conversation;
  }

  addContact(a: string, b: string): void {
    if (a === b) return;
    for (const [x, y] of [[a, b], [b, a]] as const) {
      let set = this.contacts.get(x);
      if (!set) this.contacts.set(x, (set = new Set()));
      set.add(y);
    }
  }

  /** Lower-case UUIDs whose text order is their creation order (migration cursors rely on it). */
  newFileId(): string {
    this.fileCounter += 1;
    const tail = randomUUID().slice(8);
    return this.fileCounter.toString(16).padStart(8, "0") + tail;
  }

  /**
   * Stores an uploaded picture under a new id that carries a built-in fallback (1-31 for users,
   * 1-9 for groups) in its low five bits: users from 2^30, groups from 2^30 + 1,025.
   */
  newAvatar(jpeg: Buffer, kind: "user" | "group" = "user", fallback = 1, owner?: string): number {
    const limit = kind === "user" ? 31 : 9;
    const index = Number.isInteger(fallback) && fallback >= 1 && fallback <= limit ? fallback : 1;
    const base = kind === "user" ? AVATAR_FALLBACK_BIT : AVATAR_FALLBACK_BIT + 1_024;
    let id: number;
    do id = base + 32 * this.avatarSlots[kind]++ + index;
    while (this.avatars.has(id));
    this.avatars.set(id, jpeg);
    if (owner !== undefined) this.avatarOwners.set(id, owner);
    return id;
  }
}

export const randomToken = (): string => randomBytes(32).toString("base64url");
