// Conversations whose cached first page may show stale messages (history cleared, hidden) until a
// complete deletion pass has run for them. Records live in localStorage, one JSON array of
// conversation ids per record, so that a check survives a restart and other windows see it.
// When storage fails or a record is damaged no cached first page is allowed anywhere.

export const PREVIEW_CHECK_KEY = "quorvin:pending-preview-check:";
export const PREVIEW_CHECK_CORRUPT = "缓存核验记录损坏";

export interface CheckStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  /** Every key the storage holds. */
  keys(): string[];
}

export interface PreviewCheckDeps {
  storage: CheckStorage | null;
  /** Another window changed a key (null: storage cleared); returns the removal. */
  listen?: (handler: (key: string | null) => void) => () => void;
  random?: () => number;
  log?: (message: string, error?: unknown) => void;
}

function random_u32(random: () => number): number {
  return Math.floor(random() * 0x1_0000_0000) >>> 0;
}

export class PreviewCheckStore {
  private readonly base: string;
  private readonly records = new Map<string, string[]>();
  private readonly holders = new Map<string, Set<string>>();
  private readonly generations = new Map<string, number>();
  private counter = 0;
  private hidden = new Set<string>();
  private unavailable = false;
  private revision_value = 0;
  private readonly listeners = new Set<() => void>();
  private readonly unlisten: () => void;

  constructor(
    user_id: string,
    private readonly deps: PreviewCheckDeps,
  ) {
    this.base = PREVIEW_CHECK_KEY + user_id;
    this.read_all();
    this.unlisten =
      deps.listen?.((key) => {
        if (key !== null && key !== this.base && !key.startsWith(this.base + ":")) return;
        this.read_all();
        this.publish();
      }) ?? (() => {});
  }

  get revision(): number {
    return this.revision_value;
  }

  /** Storage failed or a record is damaged: nothing is allowed. */
  get broken(): boolean {
    return this.unavailable;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The hidden conversations of the latest snapshot. */
  hidden_ids(): string[] {
    return [...this.hidden];
  }

  /** The conversation's cached first page may be shown. */
  allows(conversation_id: string): boolean {
    return !this.unavailable && !this.holders.has(conversation_id);
  }

  /** The generation a completed pass must present; undefined while hidden or when nothing is pending. */
  verification(conversation_id: string): number | undefined {
    if (this.hidden.has(conversation_id)) return undefined;
    return this.holders.has(conversation_id) ? this.generations.get(conversation_id) : undefined;
  }

  /** Records the ids in a new record; older records let go of them. */
  block(ids: readonly string[]): void {
    const fresh = [...new Set(ids)];
    if (fresh.length === 0) return;
    const key = `${this.base}:${[0, 0, 0, 0].map(() => random_u32(this.deps.random ?? Math.random)).join("-")}`;
    for (const id of fresh) this.drop_from_records(id);
    this.records.set(key, fresh);
    for (const id of fresh) {
      this.holders.set(id, new Set([key]));
      this.generations.set(id, ++this.counter);
    }
    this.write(key, fresh);
    this.publish();
  }

  /** The hidden conversations of the latest snapshot; newly hidden ones are blocked. */
  observe(hidden_ids: readonly string[]): void {
    const next = new Set(hidden_ids);
    const added = [...next].filter((id) => !this.hidden.has(id));
    this.hidden = next;
    if (added.length > 0) this.block(added);
  }

  /** A complete pass ran for the generation: when still current, the check is released. */
  verified(conversation_id: string, generation: number): void {
    if (this.generations.get(conversation_id) !== generation || !this.holders.has(conversation_id)) return;
    this.drop_from_records(conversation_id);
    this.generations.delete(conversation_id);
    this.publish();
  }

  dispose(): void {
    this.unlisten();
    this.listeners.clear();
  }

  private drop_from_records(id: string): void {
    const keys = this.holders.get(id);
    if (!keys) return;
    this.holders.delete(id);
    for (const key of keys) {
      const ids = (this.records.get(key) ?? []).filter((x) => x !== id);
      if (ids.length === 0 && key !== this.base) {
        this.records.delete(key);
        this.remove(key);
      } else {
        this.records.set(key, ids);
        this.write(key, ids);
      }
    }
  }

  private read_all(): void {
    const storage = this.deps.storage;
    this.records.clear();
    this.holders.clear();
    this.unavailable = false;
    if (!storage) {
      this.fail(new Error("localStorage unavailable"));
      return;
    }
    try {
      for (const key of storage.keys()) {
        if (key !== this.base && !key.startsWith(this.base + ":")) continue;
        const raw = storage.getItem(key);
        if (raw === null) continue;
        const parsed: unknown = JSON.parse(raw);
        if (!Array.isArray(parsed) || !parsed.every((id) => typeof id === "string")) throw new Error(`${key}: not a list of ids`);
        const ids = parsed as string[];
        this.records.set(key, ids);
        for (const id of ids) {
          const holders = this.holders.get(id) ?? new Set<string>();
          holders.add(key);
          this.holders.set(id, holders);
        }
      }
    } catch (error) {
      this.fail(error);
      return;
    }
    // Ids keep their generation while recorded; newly seen ones get one.
    for (const id of this.holders.keys()) if (!this.generations.has(id)) this.generations.set(id, ++this.counter);
    for (const id of [...this.generations.keys()]) if (!this.holders.has(id)) this.generations.delete(id);
  }

  private write(key: string, ids: readonly string[]): void {
    try {
      this.deps.storage?.setItem(key, JSON.stringify(ids));
    } catch (error) {
      this.fail(error);
    }
  }

  private remove(key: string): void {
    try {
      this.deps.storage?.removeItem(key);
    } catch (error) {
      this.fail(error);
    }
  }

  private fail(error: unknown): void {
    if (!this.unavailable) (this.deps.log ?? ((m, e) => console.warn(m, e)))(PREVIEW_CHECK_CORRUPT, error);
    this.unavailable = true;
  }

  private publish(): void {
    this.revision_value += 1;
    for (const listener of [...this.listeners]) listener();
  }
}

/** The page's localStorage as a check storage, or null where it cannot be reached. */
export function browser_check_storage(): CheckStorage | null {
  try {
    const storage = globalThis.localStorage;
    if (!storage) return null;
    return {
      getItem: (key) => storage.getItem(key),
      setItem: (key, value) => storage.setItem(key, value),
      removeItem: (key) => storage.removeItem(key),
      keys: () => Array.from({ length: storage.length }, (_, i) => storage.key(i)).filter((k): k is string => k !== null),
    };
  } catch {
    return null;
  }
}

/** Storage events of other windows. */
export function browser_check_events(handler: (key: string | null) => void): () => void {
  if (typeof window === "undefined") return () => {};
  const listener = (event: StorageEvent) => handler(event.key);
  window.addEventListener("storage", listener);
  return () => window.removeEventListener("storage", listener);
}
