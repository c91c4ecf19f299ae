// Test helper: starts a private stand-in service on a free loopback port and stops it again.
import { spawn, type ChildProcess } from "node:child_process";
import { createHash } from "node:crypto";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { WebSocket } from "ws";
import { create, fromBinary, toBinary } from "@bufbuild/protobuf";
import { EnvelopeSchema, type Envelope } from "./src/gen/quorvin/v1/envelope_pb.ts";
import type { SeedResult as ServerSeedResult, SeedSpec as Seed } from "./src/seed.ts";
import type { RecordedRequest as UpdateRequest, RouteSpec as UpdateRoute } from "./src/updates/server.ts";

const HERE = path.dirname(fileURLToPath(import.meta.url));

export interface StandinOptions {
  /** Fixture file; default fixtures/demo.json. */
  fixture?: string;
  /** Default 0 here (fast tests); the service's own default is 16. */
  powDifficulty?: number;
  accessTtlSeconds?: number;
  refreshGraceMs?: number;
  refreshHoldMs?: number;
  pingIntervalMs?: number;
  clockOffsetMs?: number;
  /** Entries per page of the deletion, recall and retention-state lists (service default 200). */
  catchUpPageSize?: number;
  /** Lifetime of a group's registration token (service default 7 days). */
  invitationTtlSeconds?: number;
  allowedOrigins?: string[];
  /** The /__control/ API; on unless false. */
  control?: boolean;
  /** Further command-line flags. */
  args?: string[];
  /** Give up waiting for readiness after this long (default 60 s: a loaded machine starts it slowly). */
  startTimeoutMs?: number;
}

/** "drop_reply": the request runs (and commits), then the connection is closed unanswered. */
export type FailureKind = "refresh_raced" | "ip_restricted" | "rate_limited" | "429" | "503" | "409" | "drop_reply";

export interface Standin {
  /** Base URL of the service, e.g. http://127.0.0.1:40123 (the API is at url + "/api"). */
  url: string;
  apiBase: string;
  /** Base URL of the chunk storage listener: another origin on loopback. */
  storageUrl: string;
  wsUrl: string;
  port: number;
  control: ControlClient;
  /** Signs in like a client (proof of work solved here) and returns the login reply. */
  signIn(accountNumber: string, password: string, extra?: Record<string, unknown>): Promise<LoginReply>;
  /** One API call with a bearer token (or none); the reply's status and parsed body. */
  api(token: string | null, method: string, path: string, body?: unknown): Promise<{ status: number; body: any }>;
  /** A WebSocket authenticated with the token. */
  socket(token: string): Promise<Socket>;
  stop(): Promise<void>;
}

export interface LoginReply {
  accessToken: string;
  refreshToken: string;
  sessionId: string;
  deviceId: string;
  rememberedUntil?: string;
  user: { id: string; accountNumber: string; displayName: string; avatarId: number };
}

export type { Role } from "./src/conversations.ts";
export type { SeedConversation, SeedMember, SeedMessage } from "./src/seed.ts";
export type { Seed };

export interface SeedResult extends ServerSeedResult {
  /** account number -> user id */
  users: Record<string, string>;
  elapsedMs: number;
}

export type RetentionValue = "read3" | "1d" | "3d" | "1m" | "3m";

export type MemberAction = "join" | "leave" | "hide" | "unhide" | "mute" | "unmute" | "pin" | "unpin" | "read" | "clear" | "role" | "nickname";

export type AvatarFaultKind =
  | "not_found"
  | "other_scheme"
  | "credentials"
  | "png"
  | "oversized_length"
  | "oversized_stream"
  | "empty"
  | "delay";

export interface ControlClient {
  /** A file record: seeded content (complete), or an upload the uploader finishes through storage. */
  createFile(spec: CreateFileSpec): Promise<ControlFile>;
  /** Completes a scripted upload whose chunks were PUT through storage. */
  completeFile(fileId: string): Promise<ControlFile>;
  /** From now on the file answers 410 "file_expired". */
  expireFile(fileId: string): Promise<void>;
  /** Damages the stored copy of one chunk (one byte inverted). */
  corruptStoredChunk(fileId: string, index: number): Promise<void>;
  /** The file key the service holds (base64url). */
  fileKey(fileId: string): Promise<string>;
  /** Storage loses an uploaded chunk of an unfinished file. */
  dropStoredChunk(fileId: string, index: number): Promise<void>;
  /** The service cuts an unfinished file into chunks of `chunkSize` from now on. */
  setChunkLayout(fileId: string, chunkSize: number): Promise<void>;
  /** Deletes the file: from now on every reader gets `accessible` false and 404. */
  deleteFile(fileId: string): Promise<void>;
  storageFault(fault: StorageFaultSpec): Promise<void>;
  /** Ends the holding faults: the PUTs they hold meet the faults left. */
  releaseStorageHolds(): Promise<void>;
  clearStorageFaults(): Promise<void>;
  storageStats(): Promise<StorageStats>;
  resetStorageStats(): Promise<void>;
  /** BLAKE3 (base64url) of the plain file as storage holds it. */
  fileDigest(fileId: string): Promise<string>;
  /** Every message post so far, in order. */
  messagePosts(): Promise<MessagePost[]>;
  clearMessagePosts(): Promise<void>;
  /** Stores a picture under an avatar id (any bytes). */
  putAvatar(id: number, jpeg: Uint8Array): Promise<void>;
  /** The avatar id serves this fault until `clearAvatarFault`. */
  avatarFault(id: number, kind: AvatarFaultKind, ms?: number): Promise<void>;
  clearAvatarFault(id: number): Promise<void>;
  push(target: { userId?: string; deviceId?: string }, envelope: unknown): Promise<{ delivered: number }>;
  revoke(sessionId: string): Promise<void>;
  /** A login session of the account on another device (`deviceName` may be empty); answers its id. */
  addSession(spec: { accountNumber: string; deviceName: string; platform: string; createdAt?: string; expiresAt?: string }): Promise<{ id: string }>;
  createLegacyFile(spec: {
    conversationId: string;
    recipients?: { deviceId: string; publicKey: string }[];
    filename?: string;
    size?: number;
  }): Promise<LegacyFile>;
  /** `path` may use "*" for one segment and "?query"; `delayMs` alone holds the real reply back. */
  queueFailure(spec: {
    path: string;
    kind?: FailureKind;
    status?: number;
    code?: string;
    message?: string;
    method?: string;
    count?: number;
    delayMs?: number;
    /** With a 2xx `status`: the canned answer given in place of the real reply. */
    body?: unknown;
  }): Promise<void>;
  clearFailures(): Promise<void>;
  /** All requests, or those of one session. */
  counters(sessionId?: string): Promise<Record<string, number>>;
  seed(seed: Seed): Promise<SeedResult>;
  member(spec: { conversationId: string; account: string; action: MemberAction; seq?: string; role?: "OWNER" | "ADMIN" | "MEMBER"; nickname?: string }): Promise<unknown>;
  /** The registration token answers 410 from now on. */
  expireInvitation(token: string): Promise<void>;
  /** Every registration token issued, with how many card views and joins it had (`from=card`). */
  invitations(): Promise<ControlInvitation[]>;
  /** Sets a group's restriction switches. */
  groupSettings(spec: { conversationId: string; memberContactRestricted?: boolean; fileSharingRestricted?: boolean }): Promise<unknown>;
  deleteAccount(accountNumber: string): Promise<void>;
  resetCounters(): Promise<void>;
  setClockOffset(offsetMs: number): Promise<void>;
  /** Holds refresh rotations inside their session lock (true) or lets them finish (false). */
  holdRefreshes(held: boolean): Promise<void>;
  /** How many refresh rotations are held by `holdRefreshes`. */
  heldRefreshes(): Promise<number>;
  /** Self sign-up settings at run time; the reply is the settings now in force. */
  setRegistration(spec: Partial<RegistrationControl>): Promise<RegistrationControl>;
  /** The next `count` openings answer registration_pow_invalid even for a correct proof. */
  refuseRegistrationProofs(count: number): Promise<void>;
  /** The next claim is committed and then answered 503. */
  commitThenFailClaim(): Promise<void>;
  /** Stamps a message's retention value and expiry; its retention version goes up by one. */
  /** Stores any text (or null: none) as a user's retention setting for a contact or group. */
  setRetentionSetting(spec: { userId: string; kind: "CONTACT" | "GROUP"; targetId: string; retention: string | null }): Promise<void>;
  stampRetention(spec: { messageId: string; retention: RetentionValue | null; expiresAt: string | null }): Promise<{ retentionVersion: string }>;
  users(): Promise<ControlUsers>;
  /** Sends a message as a user through the service's accept path (fanned out to every member's devices). */
  send(spec: { userId: string; deviceId?: string; conversationId: string; text: string | null; quoteMessageId?: string; files?: unknown[] }): Promise<{ message: Record<string, unknown> & { id: string; seq: string } }>;
  recall(spec: { userId: string; conversationId: string; messageId: string }): Promise<void>;
  deleteMessage(spec: { userId: string; conversationId: string; messageId: string; scope?: "SELF" | "EVERYONE" }): Promise<void>;
  /** While on, history searches answer `indexing`. */
  setSearchIndexing(indexing: boolean): Promise<void>;
  /** Pins a message (or takes the pin off with `pinned: false`); a pinned message cannot be deleted. */
  pinMessage(spec: { conversationId: string; messageId: string; pinned?: boolean }): Promise<void>;
  /** Finishes a placeholder file message: its file gets an id and its chunk count. */
  finishPlaceholder(spec: { conversationId: string; messageId: string }): Promise<{ fileId: string }>;
  /** Sets a user's last login-name change (null: never changed), which the 30-day cooldown counts from. */
  setUsernameChangedAt(userId: string, at: string | null): Promise<void>;
  /** Another device of the account, optionally with a backup of any version; answers its id. */
  addDevice(spec: { userId: string; name?: string; platform?: string; backup?: DeviceBackup }): Promise<{ id: string }>;
  /** Replaces a device's backup, so that a listing taken before goes stale. */
  replaceBackup(deviceId: string, backup: DeviceBackup): Promise<void>;
  /** Devices showing the direct-transfer panel now. */
  lanDevices(): Promise<LanDevice[]>;
  /** Closes a device's real-time sockets as a network drop would (nothing revoked); answers how many. */
  closeDeviceSockets(deviceId: string): Promise<number>;
  /** Direct-transfer signals relayed so far, optionally of one kind, with the candidate lines. */
  lanSignals(kind?: string): Promise<LanRelayedSignal[]>;
  clearLanSignals(): Promise<void>;
}

export interface LanDevice {
  deviceId: string;
  userId: string;
  name: string;
  platform: string;
  visibleUntil: string;
}

export interface LanRelayedSignal {
  kind: string;
  senderDeviceId: string;
  targetDeviceId: string;
  transferId: string;
  /** The candidate line of a "candidate" signal, else "". */
  candidate: string;
}

export interface ControlInvitation {
  token: string;
  conversationId: string;
  issuerId: string;
  expiresAt: string;
  /** Sharing was switched off after it was issued. */
  ended: boolean;
  fromCard: number;
}

export interface RegistrationControl {
  mode: "choose" | "ready";
  batchSize: number;
  reservationMinutes: number;
  pow: boolean;
}

export interface DeviceBackup {
  version: number;
  salt: string;
  nonce: string;
  ciphertext: string;
}

export interface CreateFileSpec {
  conversationId: string;
  /** User id or account number of a member. */
  uploader: string;
  filename: string;
  size: number;
  mime?: string;
  seed?: string;
  complete: boolean;
}

/** The reader's file record, with what a scripted sender needs to seal. */
export interface ControlFile {
  id: string;
  conversationId: string;
  filename: string;
  size: string;
  mime: string;
  chunkSize: number;
  chunkCount: number;
  blake3: string | null;
  noncePrefix: string;
  encryptionVersion: number;
  keyEnvelopes: unknown[];
  fileKey?: string;
}

/** One storage fault for a file's chunk (or every chunk from `fromChunk`), `count` times (-1: until cleared); `fileId` "*" is any file. */
export type StorageFaultSpec = {
  fileId: string;
  op: "get" | "put";
  chunk?: number;
  fromChunk?: number;
  count?: number;
} & ({ status: number } | { stallAfterBytes: number } | { body: "short" | "long" } | { flipByte: true } | { hold: true });

export type { StorageStats } from "./src/storage.ts";
export type { MessagePost } from "./src/routes/upload-messages.ts";
import type { MessagePost } from "./src/routes/upload-messages.ts";
import type { StorageStats } from "./src/storage.ts";

export interface LegacyFile {
  id: string;
  conversationId: string;
  fileKey: string;
  noncePrefix: string;
  plain: string;
  sealedChunk0: string;
  keyEnvelopes: { deviceId: string; ephemeralPublicKey: string; wrappedKey: string; nonce: string }[];
}

export interface ControlUsers {
  users: {
    id: string;
    accountNumber: string;
    username: string | null;
    displayName: string;
    devices: { id: string; name: string; publicKey: string | null; hasKeyBackup: boolean }[];
    sessions: { id: string; deviceId: string; platform: string; deviceName: string }[];
  }[];
  conversations: { id: string; kind: "direct" | "group"; memberIds: string[]; name: string }[];
}

export async function startStandin(opts: StandinOptions = {}): Promise<Standin> {
  const args = ["--port", "0", "--quiet", "--pow-difficulty", String(opts.powDifficulty ?? 0)];
  if (opts.control !== false) args.push("--control");
  if (opts.fixture) args.push("--fixture", path.resolve(opts.fixture));
  const numeric: [keyof StandinOptions, string][] = [
    ["accessTtlSeconds", "--access-ttl-seconds"],
    ["refreshGraceMs", "--refresh-grace-ms"],
    ["refreshHoldMs", "--refresh-hold-ms"],
    ["pingIntervalMs", "--ping-interval-ms"],
    ["clockOffsetMs", "--clock-offset-ms"],
    ["catchUpPageSize", "--catch-up-page-size"],
    ["invitationTtlSeconds", "--invitation-ttl-seconds"],
  ];
  for (const [key, flag] of numeric) if (opts[key] !== undefined) args.push(flag, String(opts[key]));
  for (const origin of opts.allowedOrigins ?? []) args.push("--allowed-origin", origin);
  args.push(...(opts.args ?? []));

  const child = spawn(process.execPath, ["--import", "tsx", path.join(HERE, "src", "main.ts"), ...args], {
    cwd: HERE,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const { port, storageUrl } = await waitReady(child, opts.startTimeoutMs ?? 60_000);
  const url = `http://127.0.0.1:${port}`;
  const apiBase = `${url}/api`;
  const wsUrl = `ws://127.0.0.1:${port}/api/ws`;
  const api = (token: string | null, method: string, path: string, body?: unknown) => apiCall(apiBase, token, method, path, body);
  return {
    url,
    apiBase,
    storageUrl,
    wsUrl,
    port,
    control: controlClient(url),
    api,
    signIn: async (accountNumber, password, extra = {}) => {
      const challenge = await api(null, "POST", "/auth/pow/challenge", {});
      if (challenge.status !== 200) throw new Error(`challenge failed: ${challenge.status} ${JSON.stringify(challenge.body)}`);
      const pow = { challengeId: challenge.body.challengeId, nonce: solvePow(challenge.body.payload, challenge.body.difficulty) };
      const res = await api(null, "POST", "/auth/login", {
        accountNumber,
        password,
        deviceName: "Linux (test)",
        platform: "LINUX",
        clientKind: "NATIVE",
        pow,
        ...extra,
      });
      if (res.status !== 200) throw new Error(`login failed: ${res.status} ${JSON.stringify(res.body)}`);
      return res.body as LoginReply;
    },
    socket: async (token) => {
      const socket = new Socket(wsUrl);
      await socket.opened();
      socket.send({ case: "authenticate", value: { $typeName: "quorvin.v1.Authenticate", accessToken: token } });
      const first = await socket.next();
      if (first.body.case !== "authenticated") throw new Error(`expected authenticated, got ${first.body.case}`);
      return socket;
    },
    stop: () => stopChild(child),
  };
}

async function apiCall(apiBase: string, token: string | null, method: string, path: string, body?: unknown): Promise<{ status: number; body: any }> {
  const headers: Record<string, string> = {};
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(apiBase + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  let parsed: unknown = null;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch {
    parsed = text;
  }
  return { status: res.status, body: parsed };
}

/** Proof-of-work search: SHA-256(payload ":" n), leading zero bits counted bit by bit. */
export function solvePow(payload: string, difficulty: number): number {
  for (let n = 0; ; n++) {
    const digest = createHash("sha256").update(`${payload}:${n}`).digest();
    let zeros = 0;
    for (let bit = 0; bit < 256 && zeros < difficulty; bit++) {
      if ((digest[bit >> 3]! >> (7 - (bit & 7))) & 1) break;
      zeros++;
    }
    if (zeros >= difficulty) return n;
  }
}

export const envelope = (body: Envelope["body"]): Uint8Array =>
  toBinary(EnvelopeSchema, create(EnvelopeSchema, { protocolVersion: 1, body }));

/** A WebSocket with a frame queue, so tests can await the next envelope or the close. */
export class Socket {
  private frames: Envelope[] = [];
  private waiters: ((e: Envelope) => void)[] = [];
  readonly closed: Promise<{ code: number; reason: string }>;
  readonly ws: WebSocket;

  constructor(url: string, origin = "quorvin://localhost") {
    this.ws = new WebSocket(url, { origin });
    this.ws.binaryType = "nodebuffer";
    this.ws.on("message", (data: Buffer) => {
      const e = fromBinary(EnvelopeSchema, new Uint8Array(data));
      const waiter = this.waiters.shift();
      if (waiter) waiter(e);
      else this.frames.push(e);
    });
    this.closed = new Promise((resolve) => this.ws.on("close", (code, reason) => resolve({ code, reason: reason.toString() })));
  }

  opened(): Promise<void> {
    return new Promise((resolve, reject) => {
      this.ws.once("open", () => resolve());
      this.ws.once("error", reject);
    });
  }

  send(body: Envelope["body"]): void {
    this.ws.send(envelope(body));
  }

  next(timeoutMs = 2000): Promise<Envelope> {
    const queued = this.frames.shift();
    if (queued) return Promise.resolve(queued);
    return new Promise((resolve, reject) => {
      const waiter = (e: Envelope) => {
        clearTimeout(timer);
        resolve(e);
      };
      // A waiter that timed out leaves the queue, so a later frame is queued for the next call.
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error("no frame"));
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  /** Resolves true when no frame arrives within the window. */
  async silent(ms = 300): Promise<boolean> {
    try {
      await this.next(ms);
      return false;
    } catch {
      return true;
    }
  }

  /** Discards frames until none arrives within the window (presence waves of sockets coming and going). */
  async drain(ms = 150): Promise<void> {
    while (!(await this.silent(ms)));
  }

  close(): void {
    this.ws.close();
  }
}

function waitReady(child: ChildProcess, timeoutMs: number): Promise<{ port: number; storageUrl: string }> {
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    const timer = setTimeout(() => fail(new Error(`stand-in not ready after ${timeoutMs} ms\n${err}`)), timeoutMs);
    const fail = (e: Error) => {
      clearTimeout(timer);
      child.kill("SIGKILL");
      reject(e);
    };
    child.stderr!.on("data", (d: Buffer) => {
      err += d.toString();
      process.stderr.write(d);
    });
    child.once("exit", (code) => fail(new Error(`stand-in exited with ${code} before it was ready\n${err}`)));
    child.stdout!.on("data", function onData(d: Buffer) {
      out += d.toString();
      const line = out.split("\n").find((l) => l.startsWith("{"));
      if (!line) return;
      child.stdout!.off("data", onData);
      child.stdout!.resume();
      child.removeAllListeners("exit");
      clearTimeout(timer);
      resolve(JSON.parse(line) as { port: number; storageUrl: string });
    });
  });
}

function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const force = setTimeout(() => child.kill("SIGKILL"), 2000);
    child.once("exit", () => {
      clearTimeout(force);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

function controlClient(url: string): ControlClient {
  const call = async (method: string, path: string, body?: unknown): Promise<unknown> => {
    const res = await fetch(`${url}/__control${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return {
    push: (target, envelope) => call("POST", "/push", { ...target, envelope }) as Promise<{ delivered: number }>,
    revoke: async (sessionId) => void (await call("POST", "/revoke", { sessionId })),
    addSession: (spec) => call("POST", "/sessions", spec) as Promise<{ id: string }>,
    createLegacyFile: (spec) => call("POST", "/legacy-file", spec) as Promise<LegacyFile>,
    createFile: (spec) => call("POST", "/files", spec) as Promise<ControlFile>,
    completeFile: (fileId) => call("POST", `/files/${encodeURIComponent(fileId)}/complete`) as Promise<ControlFile>,
    expireFile: async (fileId) => void (await call("POST", `/files/${encodeURIComponent(fileId)}/expire`)),
    corruptStoredChunk: async (fileId, index) => void (await call("POST", `/files/${encodeURIComponent(fileId)}/chunks/${index}/corrupt`)),
    fileKey: async (fileId) => ((await call("GET", `/files/${encodeURIComponent(fileId)}/key`)) as { fileKey: string }).fileKey,
    dropStoredChunk: async (fileId, index) => void (await call("DELETE", `/files/${encodeURIComponent(fileId)}/chunks/${index}`)),
    setChunkLayout: async (fileId, chunkSize) => void (await call("PUT", `/files/${encodeURIComponent(fileId)}/chunk-layout`, { chunkSize })),
    deleteFile: async (fileId) => void (await call("POST", "/delete-file", { fileId })),
    storageFault: async (fault) => void (await call("POST", "/storage/faults", fault)),
    clearStorageFaults: async () => void (await call("DELETE", "/storage/faults")),
    releaseStorageHolds: async () => void (await call("DELETE", "/storage/holds")),
    storageStats: () => call("GET", "/storage/stats") as Promise<StorageStats>,
    resetStorageStats: async () => void (await call("DELETE", "/storage/stats")),
    fileDigest: async (fileId) => ((await call("GET", `/files/${encodeURIComponent(fileId)}/digest`)) as { blake3: string }).blake3,
    messagePosts: async () => ((await call("GET", "/message-posts")) as { posts: MessagePost[] }).posts,
    clearMessagePosts: async () => void (await call("DELETE", "/message-posts")),
    queueFailure: async (spec) => void (await call("POST", "/failures", spec)),
    clearFailures: async () => void (await call("DELETE", "/failures")),
    counters: async (sessionId) =>
      ((await call("GET", sessionId === undefined ? "/counters" : `/counters?sessionId=${encodeURIComponent(sessionId)}`)) as { counters: Record<string, number> }).counters,
    seed: (seed) => call("POST", "/seed", seed) as Promise<SeedResult>,
    member: (spec) => call("POST", "/members", spec),
    groupSettings: (spec) => call("POST", "/group-settings", spec),
    expireInvitation: async (token) => void (await call("POST", "/expire-invitation", { token })),
    invitations: async () => ((await call("GET", "/invitations")) as { invitations: ControlInvitation[] }).invitations,
    deleteAccount: async (accountNumber) => void (await call("DELETE", `/users/${encodeURIComponent(accountNumber)}`)),
    resetCounters: async () => void (await call("DELETE", "/counters")),
    setClockOffset: async (offsetMs) => void (await call("PUT", "/clock", { offsetMs })),
    holdRefreshes: async (held) => void (await call("PUT", "/refresh-hold", { held })),
    heldRefreshes: async () => ((await call("GET", "/refresh-hold")) as { waiting: number }).waiting,
    setRegistration: (spec) => call("PUT", "/registration", spec) as Promise<RegistrationControl>,
    refuseRegistrationProofs: async (count) => void (await call("POST", "/registration/refuse-proofs", { count })),
    commitThenFailClaim: async () => void (await call("POST", "/registration/commit-then-fail")),
    stampRetention: (spec) => call("POST", "/retention", spec) as Promise<{ retentionVersion: string }>,
    setRetentionSetting: async (spec) => void (await call("PUT", "/retention-setting", spec)),
    users: () => call("GET", "/users") as Promise<ControlUsers>,
    putAvatar: async (id, jpeg) => void (await call("PUT", `/avatars/${id}`, { jpeg: Buffer.from(jpeg).toString("base64") })),
    avatarFault: async (id, kind, ms) => void (await call("PUT", `/avatars/${id}/fault`, ms === undefined ? { kind } : { kind, ms })),
    clearAvatarFault: async (id) => void (await call("DELETE", `/avatars/${id}/fault`)),
    send: (spec) => call("POST", "/send", spec) as Promise<{ message: Record<string, unknown> & { id: string; seq: string } }>,
    recall: async (spec) => void (await call("POST", "/recall", spec)),
    deleteMessage: async (spec) => void (await call("POST", "/delete", spec)),
    setSearchIndexing: async (indexing) => void (await call("PUT", "/search-indexing", { indexing })),
    pinMessage: async (spec) => void (await call("POST", "/pin", spec)),
    finishPlaceholder: (spec) => call("POST", "/finish-placeholder", spec) as Promise<{ fileId: string }>,
    setUsernameChangedAt: async (userId, at) => void (await call("PATCH", `/users/${encodeURIComponent(userId)}`, { usernameChangedAt: at })),
    addDevice: (spec) => call("POST", "/devices", spec) as Promise<{ id: string }>,
    replaceBackup: async (deviceId, backup) => void (await call("PUT", `/devices/${encodeURIComponent(deviceId)}/backup`, backup)),
    lanDevices: async () => ((await call("GET", "/lan/devices")) as { devices: LanDevice[] }).devices,
    closeDeviceSockets: async (deviceId) => ((await call("POST", "/lan/close-sockets", { deviceId })) as { closed: number }).closed,
    lanSignals: async (kind) => ((await call("GET", `/lan/signals${kind === undefined ? "" : `?kind=${encodeURIComponent(kind)}`}`)) as { signals: LanRelayedSignal[] }).signals,
    clearLanSignals: async () => void (await call("DELETE", "/lan/signals")),
  };
}

// ---- The stand-in update server (HTTPS on 127.0.0.1, a test CA made with openssl) ----

export interface TestCertificates {
  dir: string;
  /** The test CA's certificate, to trust. */
  caFile: string;
  certFile: string;
  keyFile: string;
}

/** Makes a test CA and a server certificate for 127.0.0.1 and localhost with the openssl command. */
export async function makeTestCertificates(dir: string): Promise<TestCertificates> {
  const { mkdirSync, writeFileSync } = await import("node:fs");
  const { execFileSync } = await import("node:child_process");
  mkdirSync(dir, { recursive: true });
  const at = (name: string) => path.join(dir, name);
  const openssl = (...args: string[]) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl("req", "-x509", ...ec, "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Quorvin Test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", ...ec, "-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1");
  writeFileSync(at("server.ext"),
    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
  openssl("x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial",
    "-out", at("server.pem"), "-days", "2", "-extfile", at("server.ext"));
  return { dir, caFile: at("ca.pem"), certFile: at("server.pem"), keyFile: at("server.key") };
}

export type { UpdateRequest, UpdateRoute };
export interface UpdateServer {
  /** e.g. https://127.0.0.1:40123; the manifest is at origin + "/updates/latest.json". */
  origin: string;
  port: number;
  certificates: TestCertificates;
  route(spec: UpdateRoute): Promise<void>;
  clearRoutes(): Promise<void>;
  requests(): Promise<UpdateRequest[]>;
  clearRequests(): Promise<void>;
  stop(): Promise<void>;
}

/** Starts a private update server with the given certificates (see makeTestCertificates). */
export async function startUpdateServer(certificates: TestCertificates, opts: { startTimeoutMs?: number } = {}): Promise<UpdateServer> {
  const child = spawn(process.execPath, ["--import", "tsx", path.join(HERE, "src", "updates", "main.ts"),
    "--port", "0", "--cert", certificates.certFile, "--key", certificates.keyFile], {
    cwd: HERE,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const { port } = await waitReady(child, opts.startTimeoutMs ?? 60_000);
  const origin = `https://127.0.0.1:${port}`;
  const { readFileSync } = await import("node:fs");
  const https = await import("node:https");
  const ca = readFileSync(certificates.caFile);
  const call = (method: string, route: string, body?: unknown): Promise<any> =>
    new Promise((resolve, reject) => {
      const req = https.request(`${origin}/__control${route}`, { method, ca, headers: { "Content-Type": "application/json" } }, (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString();
          if ((res.statusCode ?? 500) >= 300) reject(new Error(`update control ${method} ${route}: ${res.statusCode} ${text}`));
          else resolve(text ? JSON.parse(text) : null);
        });
      });
      req.on("error", reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  return {
    origin,
    port,
    certificates,
    route: async (spec) => void (await call("PUT", "/routes", spec)),
    clearRoutes: async () => void (await call("DELETE", "/routes")),
    requests: async () => ((await call("GET", "/requests")) as { requests: UpdateRequest[] }).requests,
    clearRequests: async () => void (await call("DELETE", "/requests")),
    stop: () => stopChild(child),
  };
}
