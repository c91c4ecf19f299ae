// Display timers of the notification cards, on the page's monotonic clock: 6 s per new card,
// held while the stack is paused, and at least 2 s left for every card once it resumes.

export const DISPLAY_MS = 6_000;
export const RESUME_MIN_MS = 2_000;

export interface TimedItem {
  id: string;
  conversationId: string;
}

interface Timer {
  id: string;
  remaining: number;
  started: number;
}

export class NotificationTimers {
  /** Conversation id → the timer of its card. */
  readonly timers = new Map<string, Timer>();
  paused = false;

  /** Drops the timers of cards that went away; a new card, or a card replaced by a newer notification, starts at 6 s. */
  sync(items: readonly TimedItem[], now: number): void {
    const shown = new Set(items.map((item) => item.conversationId));
    for (const conversation of this.timers.keys()) if (!shown.has(conversation)) this.timers.delete(conversation);
    for (const item of items) {
      const timer = this.timers.get(item.conversationId);
      if (!timer || timer.id !== item.id) this.timers.set(item.conversationId, { id: item.id, remaining: DISPLAY_MS, started: now });
    }
  }

  set_paused(paused: boolean, now: number): void {
    if (paused === this.paused) return;
    for (const timer of this.timers.values()) {
      timer.remaining = paused ? Math.max(0, timer.remaining - (now - timer.started)) : Math.max(RESUME_MIN_MS, timer.remaining);
      timer.started = now;
    }
    this.paused = paused;
  }

  /** Milliseconds until the next card expires; null while paused or without cards. */
  next_delay(now: number): number | null {
    if (this.paused || this.timers.size === 0) return null;
    let least = Number.POSITIVE_INFINITY;
    for (const timer of this.timers.values()) least = Math.min(least, timer.remaining - (now - timer.started));
    return Math.max(0, least);
  }

  /** The notification ids whose time is up, each timer removed; nothing while paused. */
  take_expired(now: number): string[] {
    if (this.paused) return [];
    const expired: string[] = [];
    for (const [conversation, timer] of this.timers) {
      if (now - timer.started >= timer.remaining) {
        expired.push(timer.id);
        this.timers.delete(conversation);
      }
    }
    return expired;
  }
}
