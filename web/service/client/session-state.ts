// The in-memory login session whose access token every authenticated call sends.

/** What the login screen reports of the interface's session. */
export type AppSessionState = "restoring" | "signed-in" | "signed-out";

export interface SessionState {
  accessToken: string | null;
  nativeRefreshToken: string | null;
  sessionId: string | null;
  /** The signed-in account of the session; its recovered device keys are the ones used. */
  userId: string | null;
  generation: number;
}

const state: SessionState = {
  accessToken: null,
  nativeRefreshToken: null,
  sessionId: null,
  userId: null,
  generation: 0,
};

/** A read-only view of the current session. */
export function session_state(): Readonly<SessionState> {
  return state;
}

/** Drops the tokens and starts a new generation; replies of the old one are dropped. */
export function reset_session(): void {
  state.accessToken = null;
  state.nativeRefreshToken = null;
  state.sessionId = null;
  state.userId = null;
  state.generation += 1;
}

export function set_session_access(access_token: string | null, session_id?: string | null): void {
  state.accessToken = access_token;
  if (session_id !== undefined) state.sessionId = session_id;
}

export function set_session_user_id(user_id: string | null): void {
  state.userId = user_id;
}

export function set_native_refresh_token(token: string | null): void {
  state.nativeRefreshToken = token;
}

export function current_access_token(): string | null {
  return state.accessToken;
}

export function current_session_id(): string | undefined {
  return state.sessionId ?? undefined;
}

export function current_user_id(): string | undefined {
  return state.userId ?? undefined;
}

export function current_refresh_token(): string | null {
  return state.nativeRefreshToken;
}

export function current_generation(): number {
  return state.generation;
}
