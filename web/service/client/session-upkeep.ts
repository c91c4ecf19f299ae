// Keeps a signed-in session alive: a refresh every 12 minutes, and the end of a remembered login.
import { is_session_lost, refresh_session, type AuthSession } from "./auth";
import { current_session_id, reset_session } from "./session-state";

export const upkeep_refresh_interval_ms = 720_000;
/** The longest wait a browser timer takes in one step. */
export const longest_timer_ms = 2_147_483_647;

export interface UpkeepHandlers {
  /** A refresh succeeded while the session was still current. */
  on_refreshed(session: AuthSession): void;
  /** The service no longer knows the session; the tokens are already dropped. */
  on_lost(error: unknown): void;
  /** The remembered-until time has come; the caller runs its full sign-out. */
  on_remembered_until(): void;
}

/** Starts the upkeep of `session`; the result stops it. */
export function start_session_upkeep(session: AuthSession, handlers: UpkeepHandlers): () => void {
  let stopped = false;
  const is_current = () => !stopped && current_session_id() === session.sessionId;

  const interval = setInterval(() => {
    // Another session (or none) is current now: its own upkeep refreshes it, not this one.
    if (!is_current()) return;
    refresh_session(session.sessionId).then(
      (next) => {
        if (!is_current()) return;
        handlers.on_refreshed(next);
        // The refreshed session may carry another end of its remembered login.
        arm_until(next.rememberedUntil);
      },
      (error: unknown) => {
        // Anything else (network, ip_restricted, refresh_raced) waits for the next tick.
        if (is_session_lost(error) && is_current()) {
          reset_session();
          handlers.on_lost(error);
        }
      },
    );
  }, upkeep_refresh_interval_ms);

  let until_timer: ReturnType<typeof setTimeout> | null = null;
  let until = NaN;
  const wait_for_until = () => {
    const left = until - Date.now();
    if (left <= 0) {
      until_timer = null;
      if (!stopped) handlers.on_remembered_until();
      return;
    }
    until_timer = setTimeout(wait_for_until, Math.min(left, longest_timer_ms));
  };
  function arm_until(text: unknown): void {
    if (until_timer !== null) clearTimeout(until_timer);
    until_timer = null;
    until = typeof text === "string" ? Date.parse(text) : NaN;
    if (Number.isFinite(until)) wait_for_until();
  }
  arm_until(session.rememberedUntil);

  return () => {
    stopped = true;
    clearInterval(interval);
    if (until_timer !== null) clearTimeout(until_timer);
  };
}
