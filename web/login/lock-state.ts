// The app lock's per-page state in session storage: "unlocked" while this page's session is
// unlocked, "locked" while locked. Session storage is empty after a restart, so a fresh start of
// an enabled lock comes back locked; a reload keeps the state. A sign-in through the form marks
// the new session unlocked; sign-out and a lost session remove the state.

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

/** The user signed in through the form just now: the new session starts unlocked. */
export function mark_app_lock_unlocked(userId: string): void {
  try {
    sessionStorage.setItem(app_lock_state_key(userId), "unlocked");
  } catch {
    // Without the mark an enabled lock asks for the PIN once.
  }
}
