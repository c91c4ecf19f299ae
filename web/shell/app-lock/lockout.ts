// Failed unlocks per user, kept in local storage so that a reload or a restart grants no fresh
// guesses. A record belongs to one login session: another session id starts at zero. When
// storage cannot be read or written the count lives in memory.

export const LOCKOUT_FAILURES = 5;
export const REFUSAL_MS = 30_000;

export const lockout_key = (user_id: string): string => `quorvin:password-lock-attempts:${user_id}`;

export interface LockoutRecord {
  sessionId: string;
  failures: number;
  refusedUntil: number;
}

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function parse(text: string | null, session_id: string): LockoutRecord | null {
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as Partial<LockoutRecord> | null;
    if (typeof value !== "object" || value === null) return null;
    const { sessionId, failures, refusedUntil } = value;
    if (typeof sessionId !== "string" || sessionId !== session_id) return null;
    if (!Number.isSafeInteger(failures) || (failures as number) < 0) return null;
    if (typeof refusedUntil !== "number" || !Number.isFinite(refusedUntil)) return null;
    return { sessionId, failures: failures as number, refusedUntil };
  } catch {
    return null;
  }
}

export class Lockout {
  #memory: LockoutRecord;
  #storage: Store | null;
  #key: string;
  #now: () => number;
  // The last write was refused: the count in memory is the one that holds.
  #unsaved = false;

  constructor(storage: Store | null, user_id: string, session_id: string, now: () => number) {
    this.#storage = storage;
    this.#key = lockout_key(user_id);
    this.#now = now;
    this.#memory = { sessionId: session_id, failures: 0, refusedUntil: 0 };
  }

  #read(): LockoutRecord {
    if (this.#unsaved) return this.#memory;
    try {
      const stored = parse(this.#storage?.getItem(this.#key) ?? null, this.#memory.sessionId);
      if (stored) this.#memory = stored;
      else if (this.#storage) this.#memory = { ...this.#memory, failures: 0, refusedUntil: 0 };
    } catch {
      // Unreadable: the count in memory holds.
    }
    return this.#memory;
  }

  #write(record: LockoutRecord): void {
    this.#memory = record;
    try {
      if (record.failures === 0 && record.refusedUntil === 0) this.#storage?.removeItem(this.#key);
      else this.#storage?.setItem(this.#key, JSON.stringify(record));
      this.#unsaved = false;
    } catch {
      this.#unsaved = true;
    }
  }

  /** Whether an attempt is refused now. A refusal ending more than 30 s ahead (the clock was set back) is cut to 30 s. */
  refused(): boolean {
    const record = this.#read();
    const now = this.#now();
    if (record.refusedUntil > now + REFUSAL_MS) this.#write({ ...record, refusedUntil: now + REFUSAL_MS });
    return now < this.#memory.refusedUntil;
  }

  failures(): number {
    return this.#read().failures;
  }

  /** Counts a failure; from the fifth on each one starts a new refusal. */
  fail(): void {
    const record = this.#read();
    const failures = record.failures + 1;
    this.#write({ ...record, failures, refusedUntil: failures >= LOCKOUT_FAILURES ? this.#now() + REFUSAL_MS : record.refusedUntil });
  }

  reset(): void {
    this.#write({ ...this.#memory, failures: 0, refusedUntil: 0 });
  }
}
