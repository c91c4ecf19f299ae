// Test helper: starts a private stand-in service on a free loopback port and stops it again.
import { spawn, type ChildProcess } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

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
  allowedOrigins?: string[];
  /** The /__control/ API; on unless false. */
  control?: boolean;
  /** Further command-line flags. */
  args?: string[];
  /** Give up waiting for readiness after this long (default 10 s). */
  startTimeoutMs?: number;
}

export type FailureKind = "refresh_raced" | "ip_restricted" | "rate_limited" | "429" | "503" | "409";

export interface Standin {
  /** Base URL of the service, e.g. http://127.0.0.1:40123 (the API is at url + "/api"). */
  url: string;
  apiBase: string;
  wsUrl: string;
  port: number;
  control: ControlClient;
  stop(): Promise<void>;
}

export interface ControlClient {
  push(target: { userId?: string; deviceId?: string }, envelope: unknown): Promise<{ delivered: number }>;
  revoke(sessionId: string): Promise<void>;
  createLegacyFile(spec: {
    conversationId: string;
    recipients?: { deviceId: string; publicKey: string }[];
    filename?: string;
    size?: number;
  }): Promise<LegacyFile>;
  queueFailure(spec: { path: string; kind?: FailureKind; status?: number; code?: string; message?: string; method?: string; count?: number }): Promise<void>;
  clearFailures(): Promise<void>;
  counters(): Promise<Record<string, number>>;
  resetCounters(): Promise<void>;
  setClockOffset(offsetMs: number): Promise<void>;
  users(): Promise<ControlUsers>;
}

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
    devices: { id: string; name: string; publicKey: string | null }[];
    sessions: { id: string; deviceId: string }[];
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
  ];
  for (const [key, flag] of numeric) if (opts[key] !== undefined) args.push(flag, String(opts[key]));
  for (const origin of opts.allowedOrigins ?? []) args.push("--allowed-origin", origin);
  args.push(...(opts.args ?? []));

  const child = spawn(process.execPath, ["--import", "tsx", path.join(HERE, "src", "main.ts"), ...args], {
    cwd: HERE,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const port = await waitReady(child, opts.startTimeoutMs ?? 60_000);
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    apiBase: `${url}/api`,
    wsUrl: `ws://127.0.0.1:${port}/api/ws`,
    port,
    control: controlClient(url),
    stop: () => stopChild(child),
  };
}

function waitReady(child: ChildProcess, timeoutMs: number): Promise<number> {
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
      resolve((JSON.parse(line) as { port: number }).port);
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
    createLegacyFile: (spec) => call("POST", "/legacy-file", spec) as Promise<LegacyFile>,
    queueFailure: async (spec) => void (await call("POST", "/failures", spec)),
    clearFailures: async () => void (await call("DELETE", "/failures")),
    counters: async () => ((await call("GET", "/counters")) as { counters: Record<string, number> }).counters,
    resetCounters: async () => void (await call("DELETE", "/counters")),
    setClockOffset: async (offsetMs) => void (await call("PUT", "/clock", { offsetMs })),
    users: () => call("GET", "/users") as Promise<ControlUsers>,
  };
}
