import { Socket, solvePow, startStandin, type LoginReply as Session, type Seed, type SeedResult, type Standin } from "../client.ts";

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

export { solvePow };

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

export { envelope, Socket } from "../client.ts";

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

/** A JPEG of markers only (no picture data) whose frame header declares the given size; `padding` bytes follow the frame. */
export function jpegDeclaring(width: number, height: number, padding = 0): Buffer {
  const app0 = Buffer.from([0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00]);
  const frame = Buffer.from([0xff, 0xc0, 0x00, 0x11, 0x08, height >> 8, height & 0xff, width >> 8, width & 0xff, 0x03, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
  return Buffer.concat([Buffer.from([0xff, 0xd8]), app0, frame, Buffer.alloc(padding), Buffer.from([0xff, 0xd9])]);
}

/**
 * A fresh stand-in holding `seed`, with the seeded users whose account numbers `signIn` lists
 * signed in through the stand-in's client, one after another: one session each, in that order.
 */
export async function seededStandin(signIn: string[], seed: Seed): Promise<SeedResult & { s: Standin; sessions: Session[] }> {
  const s = await startStandin();
  try {
    const seeded = await s.control.seed(seed);
    const sessions: Session[] = [];
    for (const account of signIn) {
      const user = seed.users?.find((u) => u.accountNumber === account);
      if (!user) throw new Error(`${account} is not among the seeded users`);
      sessions.push(await s.signIn(account, user.password));
    }
    return { ...seeded, s, sessions };
  } catch (error) {
    await s.stop();
    throw error;
  }
}
