// Sign-in, restore of a remembered login, token refresh and sign-out.
import { ApiError, is_api_error, session_changed_error } from "./api-error";
import { request_api } from "./api-core";
import { monotonic_now } from "./clock";
import { fetch_pow_challenge, solve_proof_of_work, type PowProof } from "./pow";
import {
  current_access_token,
  current_generation,
  current_refresh_token,
  current_session_id,
  reset_session,
  set_native_refresh_token,
  set_session_access,
  set_session_user_id,
} from "./session-state";
import { is_valid_id } from "./ids";
import {
  credential_store_error,
  is_remembered_login,
  report_store_failure,
  type RememberedLogin,
  type SessionStore,
} from "./session-store";
import { sleep, with_timeout } from "./timeout";

export type LoginPlatform = "WINDOWS" | "MACOS" | "LINUX" | "ANDROID" | "WEB";

export interface AuthUser {
  id: string;
  accountNumber: string;
  username?: string | null;
  usernameChangedAt?: string | null;
  displayName: string;
  avatarId: number | string | null;
  [member: string]: unknown;
}

/** A login or refresh reply without its tokens. */
export interface AuthSession {
  sessionId: string;
  deviceId: string;
  rememberedUntil?: string | null;
  user: AuthUser;
  [member: string]: unknown;
}

interface SessionReply extends AuthSession {
  accessToken?: unknown;
  refreshToken?: unknown;
}

export interface SignInRequest {
  account: string;
  password: string;
  deviceName: string;
  platform: LoginPlatform;
  deviceId?: string | null;
  proof?: PowProof | null;
  remember?: boolean;
}

interface RefreshFlight {
  generation: number;
  expectedSessionId: string | undefined;
  result: Promise<AuthSession>;
  controller: AbortController;
}

export const refresh_time_limit_ms = 10_000;
export const refresh_attempts = 3;
export const refresh_raced_wait_ms = 250;
export const logout_time_limit_ms = 10_000;

let store: SessionStore | null = null;
let remembered_until_mark: string | null = null;
let flight: RefreshFlight | null = null;
// Store operations run one after another, so a clear can never be overtaken by an older write.
let store_queue: Promise<unknown> = Promise.resolve();

export function install_session_store(next: SessionStore | null): void {
  store = next;
}

function with_store<T>(operation: (s: SessionStore) => Promise<T>): Promise<T | undefined> {
  const s = store;
  if (!s) return Promise.resolve(undefined);
  // A store failure is its own error type, so that it is never taken for a network failure.
  const run = store_queue.then(() => operation(s)).catch((error: unknown) => {
    throw credential_store_error(error);
  });
  store_queue = run.catch(() => undefined);
  return run;
}

function clear_store(): Promise<unknown> {
  return with_store((s) => s.save(null));
}

function text_or_null(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

/** A login or refresh reply is taken only with its session and device ids and a user with a valid id. */
function check_session_reply(reply: unknown): asserts reply is SessionReply {
  const r = reply !== null && typeof reply === "object" && !Array.isArray(reply) ? (reply as Record<string, unknown>) : null;
  const user = r && r.user !== null && typeof r.user === "object" ? (r.user as Record<string, unknown>) : null;
  if (!r || typeof r.sessionId !== "string" || typeof r.deviceId !== "string" || !user || !is_valid_id(user.id)) {
    throw new ApiError(502, "invalid_session_reply");
  }
}

function to_auth_session(reply: SessionReply): AuthSession {
  const { accessToken: _access, refreshToken: _refresh, ...session } = reply;
  return session;
}

export function is_session_lost(error: unknown): boolean {
  if (!is_api_error(error)) return false;
  if (error.code === "ip_restricted" || error.code === "refresh_raced") return false;
  return error.status === 401 || error.status === 403 || error.code === "session_changed";
}

function take_tokens(reply: SessionReply): void {
  set_session_access(text_or_null(reply.accessToken), text_or_null(reply.sessionId));
  set_native_refresh_token(text_or_null(reply.refreshToken));
  set_session_user_id(text_or_null((reply.user as AuthUser | undefined)?.id));
}

/** Writes the reply's tokens to the store when this is a remembered session. */
async function resave_remembered_login(reply: SessionReply): Promise<void> {
  const refreshToken = text_or_null(reply.refreshToken);
  const rememberedUntil = text_or_null(reply.rememberedUntil);
  if (!refreshToken || !rememberedUntil || remembered_until_mark === null || !store) return;
  const record: RememberedLogin = { refreshToken, sessionId: reply.sessionId, rememberedUntil };
  await with_store((s) => s.save(record));
}

function abort_refresh(): void {
  flight?.controller.abort(new DOMException("请求已取消", "AbortError"));
}

async function refresh_attempts_of(
  generation: number,
  session_id: string | undefined,
  refresh_token: string | null,
  signal: AbortSignal,
): Promise<AuthSession> {
  for (let attempt = 0; ; attempt++) {
    if (current_generation() !== generation) throw session_changed_error();
    try {
      const body: Record<string, string> = {};
      if (refresh_token !== null) body.refreshToken = refresh_token;
      if (session_id !== undefined) body.sessionId = session_id;
      const reply = (await request_api(
        "/auth/refresh",
        { method: "POST", body, authenticated: false, sendCookies: refresh_token === null, signal },
        null,
      )) as SessionReply;
      if (current_generation() !== generation) throw session_changed_error();
      check_session_reply(reply);
      if (session_id !== undefined && reply.sessionId !== session_id) throw session_changed_error();
      // The rotated tokens are taken before the store is written: a failing store must not cost
      // the only copy of the new refresh token.
      take_tokens(reply);
      try {
        await resave_remembered_login(reply);
      } catch {
        // The next refresh writes the newest token again.
        report_store_failure("save");
      }
      if (current_generation() !== generation) throw session_changed_error();
      return to_auth_session(reply);
    } catch (error) {
      if (current_generation() !== generation) throw session_changed_error();
      if (is_api_error(error) && error.code === "session_changed") throw session_changed_error();
      if (is_api_error(error) && error.code === "refresh_raced" && attempt < refresh_attempts - 1) {
        await sleep(refresh_raced_wait_ms * (attempt + 1), signal);
        continue;
      }
      throw error;
    }
  }
}

/** New tokens for the session; concurrent callers of one generation share one refresh. */
export function refresh_session(session_id: string | undefined = current_session_id()): Promise<AuthSession> {
  const generation = current_generation();
  if (flight && flight.generation === generation) {
    if (flight.expectedSessionId !== session_id) return Promise.reject(session_changed_error());
    return flight.result;
  }
  abort_refresh();
  const refresh_token = current_refresh_token();
  const controller = new AbortController();
  const timeout = with_timeout(refresh_time_limit_ms, controller.signal);
  const result = refresh_attempts_of(generation, session_id, refresh_token, timeout.signal);
  const own: RefreshFlight = { generation, expectedSessionId: session_id, result, controller };
  flight = own;
  void result.then(
    () => undefined,
    () => undefined,
  ).finally(() => {
    timeout.dispose();
    if (flight === own) flight = null;
  });
  return result;
}

/** Loads the remembered login and refreshes it; nothing when there is no usable record. */
export async function restore_session(): Promise<AuthSession | null> {
  if (!store) return null;
  const record = await with_store((s) => s.load());
  if (!record || !is_remembered_login(record)) return null;
  const until = Date.parse(record.rememberedUntil);
  if (!Number.isFinite(until) || until <= Date.now()) {
    remembered_until_mark = null;
    await clear_store().catch(() => report_store_failure("clear"));
    return null;
  }
  remembered_until_mark = record.rememberedUntil;
  set_native_refresh_token(record.refreshToken);
  set_session_access(current_access_token(), record.sessionId);
  try {
    return await refresh_session(record.sessionId);
  } catch (error) {
    if (is_session_lost(error) && current_session_id() === record.sessionId) {
      remembered_until_mark = null;
      await clear_store().catch(() => report_store_failure("clear"));
    }
    throw error;
  }
}

/** Fetches and solves a new challenge. */
export async function fresh_proof(signal?: AbortSignal): Promise<PowProof> {
  return solve_proof_of_work(await fetch_pow_challenge(signal), signal);
}

function login_body(request: SignInRequest, proof: PowProof | null): Record<string, unknown> {
  const body: Record<string, unknown> = {
    accountNumber: request.account.trim(),
    password: request.password,
    deviceName: request.deviceName,
    platform: request.platform,
  };
  if (request.remember) body.rememberDevice = true;
  body.clientKind = request.platform === "WEB" ? "WEB" : "NATIVE";
  if (request.deviceId && request.platform !== "WEB") body.deviceId = request.deviceId;
  if (proof) body.pow = { challengeId: proof.challengeId, nonce: proof.nonce };
  return body;
}

function send_login(request: SignInRequest, proof: PowProof | null): Promise<SessionReply> {
  return request_api(
    "/auth/login",
    { method: "POST", body: login_body(request, proof), authenticated: false },
    null,
  ) as Promise<SessionReply>;
}

export async function sign_in(request: SignInRequest): Promise<AuthSession> {
  if (request.platform !== "WEB") {
    remembered_until_mark = null;
    // A store that cannot be cleared must not keep the user from signing in.
    await clear_store().catch(() => report_store_failure("clear"));
  }
  abort_refresh();
  reset_session();
  const generation = current_generation();
  let proof = request.proof ?? null;
  if (proof && proof.expiresAt <= monotonic_now()) proof = await fresh_proof();
  let reply: SessionReply;
  try {
    reply = await send_login(request, proof);
  } catch (error) {
    const stale = is_api_error(error) && (error.code === "pow_challenge_expired" || error.code === "pow_challenge_unknown");
    if (!stale || !proof) throw error;
    proof = await fresh_proof();
    if (current_generation() !== generation) throw session_changed_error();
    reply = await send_login(request, proof);
  }
  if (current_generation() !== generation) throw session_changed_error();
  check_session_reply(reply);
  remembered_until_mark = request.platform === "WEB" ? null : text_or_null(reply.rememberedUntil);
  // Tokens first, so that a failed store write can still end the new session at the service.
  take_tokens(reply);
  try {
    await resave_remembered_login(reply);
  } catch (error) {
    if (current_generation() === generation) await sign_out(reply.sessionId).catch(() => undefined);
    throw error;
  }
  if (current_generation() !== generation) throw session_changed_error();
  return to_auth_session(reply);
}

/** Ends the session at the service and here; the remembered login is cleared whatever the answer. */
export async function sign_out(session_id: string | undefined = current_session_id()): Promise<void> {
  if (session_id !== undefined && session_id !== current_session_id()) return;
  const timeout = with_timeout(logout_time_limit_ms);
  const body: Record<string, string> = {};
  const held_session = current_session_id();
  const refresh_token = current_refresh_token();
  if (held_session !== undefined) body.sessionId = held_session;
  if (refresh_token !== null) body.refreshToken = refresh_token;
  // Sent with the tokens held now; the reset below does not wait for the reply.
  const logout = request_api(
    "/auth/logout",
    { method: "POST", body, sendCookies: refresh_token === null, signal: timeout.signal },
    null,
  );
  abort_refresh();
  reset_session();
  remembered_until_mark = null;
  let failure: unknown = null;
  try {
    await logout;
  } catch (error) {
    failure = error;
  } finally {
    timeout.dispose();
  }
  try {
    await clear_store();
  } catch (error) {
    report_store_failure("clear");
    failure ??= error;
  }
  if (failure !== null) throw failure;
}
