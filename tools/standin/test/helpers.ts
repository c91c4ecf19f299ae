import { createHash } from "node:crypto";
import { WebSocket } from "ws";
import { create, fromBinary, toBinary } from "@bufbuild/protobuf";
import { EnvelopeSchema, type Envelope } from "../src/gen/quorvin/v1/envelope_pb.ts";
import type { Standin } from "../client.ts";

export interface Res {
  status: number;
  headers: Headers;
  body: any;
}

export async function api(
  s: Standin,
  path: string,
  opts: { method?: string; body?: unknown; token?: string; origin?: string; headers?: Record<string, string> } = {},
): Promise<Res> {
  const headers: Record<string, string> = { ...opts.headers };
  if (opts.body !== undefined) headers["Content-Type"] = "application/json";
  if (opts.token) headers.Authorization = `Bearer ${opts.token}`;
  if (opts.origin) headers.Origin = opts.origin;
  const res = await fetch(s.apiBase + path, {
    method: opts.method ?? (opts.body === undefined ? "GET" : "POST"),
    headers,
    body: opts.body === undefined ? undefined : JSON.stringify(opts.body),
  });
  const text = await res.text();
  let body: unknown = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = text;
  }
  return { status: res.status, headers: res.headers, body };
}

/** Independent proof-of-work search: SHA-256(payload ":" n), leading zero bits counted bit by bit. */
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

export async function proof(s: Standin): Promise<{ challengeId: string; nonce: number }> {
  const ch = (await api(s, "/auth/pow/challenge", { body: {} })).body;
  return { challengeId: ch.challengeId, nonce: solvePow(ch.payload, ch.difficulty) };
}

export const DEMO = {
  a: { accountNumber: "10001", password: "demo-password-1" },
  b: { accountNumber: "10002", password: "demo-password-2" },
  c: { accountNumber: "10003", password: "demo-password-3" },
};

export interface LoginReply {
  accessToken: string;
  refreshToken: string;
  sessionId: string;
  deviceId: string;
  rememberedUntil?: string;
  user: { id: string; accountNumber: string };
}

export async function login(
  s: Standin,
  who: { accountNumber: string; password: string },
  extra: Record<string, unknown> = {},
): Promise<LoginReply> {
  const res = await api(s, "/auth/login", {
    body: { ...who, deviceName: "Windows (host)", platform: "WINDOWS", clientKind: "NATIVE", pow: await proof(s), ...extra },
  });
  if (res.status !== 200) throw new Error(`login failed: ${res.status} ${JSON.stringify(res.body)}`);
  return res.body as LoginReply;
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
      const timer = setTimeout(() => reject(new Error("no frame")), timeoutMs);
      this.waiters.push((e) => {
        clearTimeout(timer);
        resolve(e);
      });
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

  close(): void {
    this.ws.close();
  }
}

/** Opens a socket and authenticates it; resolves once "authenticated" arrives. */
export async function authedSocket(s: Standin, accessToken: string): Promise<Socket> {
  const socket = new Socket(s.wsUrl);
  await socket.opened();
  socket.send({ case: "authenticate", value: { $typeName: "quorvin.v1.Authenticate", accessToken } });
  const first = await socket.next();
  if (first.body.case !== "authenticated") throw new Error(`expected authenticated, got ${first.body.case}`);
  return socket;
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
