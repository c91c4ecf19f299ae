// Timing and addressing rules of the real-time channel, kept apart from the socket handling.

/** Longest wait between two connection attempts, before jitter. */
export const backoff_ceiling_ms = 30_000;
export const backoff_base_ms = 500;
/** Up to this much random delay is added to every wait. */
export const backoff_jitter_ms = 300;
/** A page hidden at least this long reconnects when it becomes visible again. */
export const hidden_reconnect_after_ms = 60_000;
/** A socket that is not authenticated this long after it was created is given up. */
export const authentication_timeout_ms = 10_000;

/**
 * Close codes this client sends. Browsers only let a page close with 1000 or 3000–4999, so the
 * protocol-level reasons travel as 4000 + the matching standard code.
 */
export const close_invalid_protobuf = { code: 4007, reason: "invalid_protobuf" } as const;
export const close_unsupported_protocol = { code: 4002, reason: "unsupported_protocol" } as const;
/** The same code the service uses for its own authentication time-out. */
export const close_authentication_timeout = { code: 4408, reason: "authentication_timeout" } as const;

/** The service's close for a session that was ended elsewhere; final for the client. */
export function is_session_revoked_close(code: number, reason: string): boolean {
  return code === 4001 && reason === "session_revoked";
}

/** The service's close for an access token it no longer accepts (expired, or from before a clock jump). */
export function is_unauthorized_close(code: number): boolean {
  return code === 4401;
}

/** Wait before the next attempt: min(30 s, 500 ms · 2^retry) plus a whole 0–300 ms drawn from `random`. */
export function backoff_delay_ms(retry: number, random: () => number = Math.random): number {
  const exponent = Math.max(0, Math.floor(retry));
  // 2^6 · 500 already passes the ceiling; cap the exponent so huge retry counts stay finite.
  const base = Math.min(backoff_ceiling_ms, backoff_base_ms * 2 ** Math.min(exponent, 16));
  return base + Math.floor(random() * (backoff_jitter_ms + 1));
}

/** The socket address: API base + "/ws" resolved against the page, ws: or wss: by the scheme. */
export function realtime_socket_url(api_base: string, page_href?: string): string {
  const url = page_href ? new URL(`${api_base}/ws`, page_href) : new URL(`${api_base}/ws`);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  return url.toString();
}

/** Whether a return to visible after being hidden since `hidden_at` forces a reconnection. */
export function hidden_long_enough(hidden_at: number | null, now: number): boolean {
  return hidden_at !== null && now - hidden_at >= hidden_reconnect_after_ms;
}
