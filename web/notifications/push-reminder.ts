// The reminder that offers to switch notifications on when a message arrives while they are off:
// at most once per login session, remembered in memory and by a session-storage marker.

export const push_reminder_key = (session_id: string): string => `quorvin-push-reminder:${session_id}`;

export interface PushReminderDeps {
  sessionId: string;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  /** Warranted exactly while the notifications switch is off. */
  warranted: () => boolean;
}

export class PushReminder {
  #deps: PushReminderDeps;
  #opened = false;
  #presented = false;
  #listeners = new Set<() => void>();

  constructor(deps: PushReminderDeps) {
    this.#deps = deps;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  /** Open while opened in this session and still warranted. */
  open = (): boolean => this.#opened && this.#deps.warranted();

  /**
   * A new unread incoming message or friend request: opens the reminder unless it was presented or
   * is not warranted. True when this request opened it; a refused request changes nothing.
   */
  request = (): boolean => {
    if (this.#presented || this.#opened || !this.#deps.warranted() || this.#marked()) return false;
    this.#opened = true;
    this.#changed();
    return true;
  };

  /** The dialog showed: it never comes back in this login session. */
  presented = (): void => {
    this.#presented = true;
    try {
      this.#deps.storage?.setItem(push_reminder_key(this.#deps.sessionId), "shown");
    } catch {
      // Remembered in memory only.
    }
  };

  dismiss = (): void => {
    if (!this.#opened) return;
    this.#opened = false;
    this.#changed();
  };

  /** The switch changed: a reminder no longer warranted closes by itself. */
  switch_changed = (): void => {
    if (this.#opened && !this.#deps.warranted()) this.dismiss();
  };

  #marked(): boolean {
    try {
      return this.#deps.storage?.getItem(push_reminder_key(this.#deps.sessionId)) === "shown";
    } catch {
      return false;
    }
  }

  #changed(): void {
    for (const listener of this.#listeners) listener();
  }
}
