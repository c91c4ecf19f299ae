// Test helper: a scripted stand-in for fetch that records every request.
import { afterEach, beforeEach, vi } from "vitest";
import { install_session_store } from "./auth";
import { api_base } from "./config";
import { reset_session, set_session_access } from "./session-state";

export interface FakeCall {
  path: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  credentials: RequestCredentials | undefined;
  signal: AbortSignal | undefined;
}

export type Responder = (call: FakeCall) => Response | Promise<Response>;

export function json_reply(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  if (status === 204) return new Response(null, { status, headers });
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json", ...headers } });
}

/** Installs the fake; a responder may return a promise to hold a reply back. */
export function install_fake_fetch(responder: Responder): { calls: FakeCall[] } {
  const calls: FakeCall[] = [];
  // Shell calls go on to the fetch already in place: the fake shell's, when a test installed one.
  const before = globalThis.fetch;
  const fake = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = String(input);
    if (url.startsWith("quorvin://")) return before.call(globalThis, input, init);
    if (!url.startsWith(api_base())) throw new TypeError(`unexpected address ${url}`);
    const call: FakeCall = {
      path: url.slice(api_base().length),
      method: init.method ?? "GET",
      headers: { ...(init.headers as Record<string, string> | undefined) },
      body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
      credentials: init.credentials,
      signal: init.signal ?? undefined,
    };
    calls.push(call);
    if (call.signal?.aborted) throw call.signal.reason;
    const reply = responder(call);
    if (!call.signal) return reply;
    // Like the platform's fetch: a fired signal rejects a pending request with its reason.
    return new Promise<Response>((resolve, reject) => {
      call.signal!.addEventListener("abort", () => reject(call.signal!.reason), { once: true });
      Promise.resolve(reply).then(resolve, reject);
    });
  };
  vi.stubGlobal("fetch", vi.fn(fake));
  return { calls };
}

/** A promise with its resolve operation, for replies held back by a test. */
export function deferred<T>(): { promise: Promise<T>; resolve: (value: T) => void } {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

/**
 * Each test starts signed in (access token "token", session "s1", no credential store), on fake
 * timers if asked; real timers and globals come back after it.
 */
export function use_signed_in_session({ fakeTimers = false } = {}): void {
  beforeEach(() => {
    if (fakeTimers) vi.useFakeTimers();
    reset_session();
    install_session_store(null);
    set_session_access("token", "s1");
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
}
