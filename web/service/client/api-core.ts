// The request wrapper without knowledge of sign-in: the refresh step is passed in as a hook.
import { api_error_from_reply, ApiError, session_changed_error } from "./api-error";
import { monotonic_now, record_server_time } from "./clock";
import { api_base, is_cross_origin_api } from "./config";
import { current_access_token, current_session_id } from "./session-state";
import { throw_if_aborted } from "./timeout";

export interface RequestOptions {
  method?: string;
  body?: unknown;
  /** False for calls sent without the bearer token. */
  authenticated?: boolean;
  /** False to leave cookies and other credentials out. */
  sendCookies?: boolean;
  signal?: AbortSignal;
  /** The session the caller's work belongs to; a different current session fails the call. */
  expectedSessionId?: string;
}

/** Called once when an authenticated call meets a 401; resolves when new tokens are held. */
export type RefreshHook = () => Promise<unknown>;

function guard(options: RequestOptions): void {
  throw_if_aborted(options.signal, "请求已取消");
  if (options.expectedSessionId !== undefined && options.expectedSessionId !== current_session_id()) {
    throw session_changed_error();
  }
}

function credentials_mode(options: RequestOptions): RequestCredentials {
  if (options.sendCookies === false) return "omit";
  return is_cross_origin_api() ? "include" : "same-origin";
}

async function read_json(response: Response): Promise<unknown> {
  if (response.status === 204) return null;
  const text = await response.text();
  if (!text) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

// The headers are read from the session at the moment of sending, so nothing may await before fetch.
function send(path: string, options: RequestOptions): { response: Promise<Response>; start: number; token: string | null } {
  const headers: Record<string, string> = {};
  const has_body = options.body !== undefined;
  if (has_body) headers["Content-Type"] = "application/json";
  const token = options.authenticated === false ? null : current_access_token();
  if (token) headers.Authorization = `Bearer ${token}`;
  const start = monotonic_now();
  const init: RequestInit = {
    method: options.method ?? "GET",
    headers,
    credentials: credentials_mode(options),
  };
  if (options.signal) init.signal = options.signal;
  if (has_body) init.body = JSON.stringify(options.body);
  return { response: fetch(api_base() + path, init), start, token };
}

async function pass(path: string, options: RequestOptions, hook: RefreshHook | null, retry: boolean): Promise<unknown> {
  guard(options);
  const sent = send(path, options);
  const response = await sent.response;
  const time = response.headers.get("X-Quorvin-Time");
  if (time !== null) record_server_time(time, sent.start);
  const body = await read_json(response);
  guard(options);
  if (response.ok) return body;
  if (response.status === 401 && options.authenticated !== false && sent.token !== null) {
    // Another call's refresh settled while this one was out: its token is already the answer.
    const current = current_access_token();
    if (current !== null && current !== sent.token) return pass(path, options, hook, retry);
  }
  if (response.status === 401 && !retry && options.authenticated !== false && sent.token !== null) {
    if (!hook) throw new ApiError(401, "unauthorized");
    await hook();
    guard(options);
    return pass(path, options, hook, true);
  }
  throw api_error_from_reply(path, response.status, body);
}

/** One call to the service; `hook` is the refresh step, or null for calls that must not refresh. */
export function request_api(path: string, options: RequestOptions, hook: RefreshHook | null): Promise<unknown> {
  return pass(path, options, hook, false);
}
