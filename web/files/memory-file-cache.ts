// Decrypted files kept in memory for the current account session, at most 128 MiB, least
// recently used out first. Every read and write names the lease it started under, so work that
// began under another session (or before the cache was emptied) can neither read nor fill it.

export const memory_file_cache_limit = 128 * 1024 * 1024;

export interface FileCacheSession {
  sessionId: string;
  userId: string;
}

/** The lease object handed out by `capture`; only the current object is honoured. */
export type FileCacheLease = Readonly<FileCacheSession>;

export class MemoryFileCache {
  readonly #limit: number;
  #lease: FileCacheLease | null = null;
  // Insertion order is recency: the first entry is the least recently used.
  readonly #entries = new Map<string, Blob>();
  readonly #deleted = new Set<string>();
  #bytes = 0;

  constructor(limit = memory_file_cache_limit) {
    this.#limit = limit;
  }

  /** Binds the cache to an account session; a different one (or none) clears everything. */
  set_session(session: FileCacheSession | null): void {
    const same =
      session === null
        ? this.#lease === null
        : this.#lease !== null && this.#lease.sessionId === session.sessionId && this.#lease.userId === session.userId;
    if (same) return;
    this.#drop_entries();
    this.#deleted.clear();
    this.#lease = session ? Object.freeze({ sessionId: session.sessionId, userId: session.userId }) : null;
  }

  /** The current lease object when it belongs to `sessionId`, else null. */
  capture(sessionId: string): FileCacheLease | null {
    return this.#lease !== null && this.#lease.sessionId === sessionId ? this.#lease : null;
  }

  get(lease: FileCacheLease | null, id: string): Blob | null {
    if (lease === null || lease !== this.#lease) return null;
    const blob = this.#entries.get(id);
    if (!blob) return null;
    this.#entries.delete(id);
    this.#entries.set(id, blob);
    return blob;
  }

  /** False when refused: another lease, a blob over the limit, or an id marked deleted. */
  put(lease: FileCacheLease | null, id: string, blob: Blob): boolean {
    if (lease === null || lease !== this.#lease) return false;
    if (blob.size > this.#limit || this.#deleted.has(id)) return false;
    this.#remove_entry(id);
    for (const [oldest] of this.#entries) {
      if (this.#bytes + blob.size <= this.#limit) break;
      this.#remove_entry(oldest);
    }
    this.#entries.set(id, blob);
    this.#bytes += blob.size;
    return true;
  }

  /** Marks a file of the bound user deleted and drops it. */
  remove(id: string, userId: string): void {
    if (this.#lease === null || this.#lease.userId !== userId) return;
    this.#deleted.add(id);
    this.#remove_entry(id);
  }

  /** Drops every entry but keeps the session and the deleted marks; older lease objects stop working. */
  empty(): void {
    this.#drop_entries();
    if (this.#lease) this.#lease = Object.freeze({ ...this.#lease });
  }

  /** Drops everything: entries, deleted marks and the session (sign-out). */
  clear(): void {
    this.#drop_entries();
    this.#deleted.clear();
    this.#lease = null;
  }

  get size(): number {
    return this.#bytes;
  }

  #remove_entry(id: string): void {
    const blob = this.#entries.get(id);
    if (!blob) return;
    this.#entries.delete(id);
    this.#bytes -= blob.size;
  }

  #drop_entries(): void {
    this.#entries.clear();
    this.#bytes = 0;
  }
}

/** The interface's one in-memory file cache. */
export const memory_file_cache = new MemoryFileCache();
