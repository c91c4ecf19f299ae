import { randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { hashSecret, type Secret } from "./passwords.ts";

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

export interface Conversation {
  id: string;
  kind: "direct" | "group";
  memberIds: string[];
  name: string;
  avatarId: number;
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

export class Store {
  users = new Map<string, User>();
  devices = new Map<string, Device>();
  sessions = new Map<string, Session>();
  /** sha256(token) -> owner; raw tokens are not used as keys. */
  accessTokens = new Map<string, { sessionId: string; expiresAt: number }>();
  refreshTokens = new Map<string, { sessionId: string; expiresAt: number; rotatedAt: number | null }>();
  conversations = new Map<string, Conversation>();
  files = new Map<string, StoredFile>();
  avatars = new Map<number, Buffer>();
  /** Login names given up recently: lower-case name -> protected until (ms). */
  releasedNames = new Map<string, { userId: string; until: number }>();
  reservations = new Map<string, Reservation>();
  registration: RegistrationSettings = { nextAccountNumber: 20001, mode: "choose", batchSize: 5, reservationMinutes: 10 };
  nextAvatarId = 5000;
  private fileCounter = 0;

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

  /** Lower-case UUIDs whose text order is their creation order (migration cursors rely on it). */
  newFileId(): string {
    this.fileCounter += 1;
    const tail = randomUUID().slice(8);
    return this.fileCounter.toString(16).padStart(8, "0") + tail;
  }

  newAvatar(jpeg: Buffer): number {
    const id = this.nextAvatarId++;
    this.avatars.set(id, jpeg);
    return id;
  }
}

interface FixtureUser {
  id?: string;
  accountNumber: string;
  username?: string;
  displayName: string;
  password: string;
  avatarId?: number;
  recoveryQuestion?: string;
  recoveryAnswer?: string;
}

interface Fixture {
  users: FixtureUser[];
  groups?: { id?: string; name: string; avatarId?: number; members: string[] }[];
  directConversations?: { id?: string; members: [string, string] }[];
  avatars?: Record<string, string>;
  registration?: Partial<RegistrationSettings>;
}

/** Seeds a store from a fixture file; throws with a readable message on bad content. */
export function loadFixture(file: string): Store {
  const fixture = JSON.parse(readFileSync(file, "utf8")) as Fixture;
  const store = new Store();
  if (!Array.isArray(fixture.users)) throw new Error(`${file}: "users" must be a list`);
  for (const u of fixture.users) {
    if (!/^\d{3,11}$/.test(u.accountNumber ?? "")) throw new Error(`${file}: bad accountNumber ${u.accountNumber}`);
    if (typeof u.password !== "string" || typeof u.displayName !== "string") {
      throw new Error(`${file}: user ${u.accountNumber} needs password and displayName`);
    }
    const id = u.id ?? randomUUID();
    store.users.set(id, {
      id,
      accountNumber: u.accountNumber,
      username: u.username ?? null,
      usernameChangedAt: null,
      displayName: u.displayName,
      avatarId: u.avatarId ?? 1,
      password: hashSecret(u.password),
      recoveryQuestion: u.recoveryQuestion ?? null,
      recoveryAnswer: u.recoveryAnswer !== undefined ? hashSecret(u.recoveryAnswer) : null,
    });
  }
  const member = (accountNumber: string): string => {
    const user = store.userByAccountNumber(accountNumber);
    if (!user) throw new Error(`${file}: unknown member ${accountNumber}`);
    return user.id;
  };
  for (const g of fixture.groups ?? []) {
    const id = g.id ?? randomUUID();
    store.conversations.set(id, { id, kind: "group", name: g.name, avatarId: g.avatarId ?? 1, memberIds: g.members.map(member) });
  }
  for (const c of fixture.directConversations ?? []) {
    const id = c.id ?? randomUUID();
    store.conversations.set(id, { id, kind: "direct", name: "", avatarId: 0, memberIds: c.members.map(member) });
  }
  for (const [key, rel] of Object.entries(fixture.avatars ?? {})) {
    store.avatars.set(Number(key), readFileSync(path.resolve(path.dirname(file), rel)));
  }
  Object.assign(store.registration, fixture.registration ?? {});
  return store;
}

export const randomToken = (): string => randomBytes(32).toString("base64url");
