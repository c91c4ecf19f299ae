// The app lock's per-page state: "locked" in session storage while locked, so that a reload
// comes back locked. Cleared at every sign-in through the form, at sign-out and when the
// session is found lost.

export function app_lock_state_key(userId: string): string {
  return `quorvin:password-lock-state:${userId}`;
}

export function clear_app_lock_state(userId: string): void {
  try {
    sessionStorage.removeItem(app_lock_state_key(userId));
  } catch {
    // Storage failures cost only the state across reloads.
  }
}
