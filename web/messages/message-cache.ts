// The binding of the interface's message cache to the signed-in account session. The cache
// facade itself (`create_message_cache`) is created behind this binding.

export interface MessageCacheBinding {
  readonly userId: string;
  readonly sessionId: string;
}

let active: MessageCacheBinding | null = null;

/** With either id missing no cache is active; the same pair keeps the active one. */
export function bind_message_cache(userId: string | null | undefined, sessionId: string | null | undefined): void {
  if (!userId || !sessionId) {
    active = null;
    return;
  }
  if (active && active.userId === userId && active.sessionId === sessionId) return;
  active = Object.freeze({ userId, sessionId });
}

/** The account session the cache is bound to, or null. */
export function active_message_cache_binding(): MessageCacheBinding | null {
  return active;
}
