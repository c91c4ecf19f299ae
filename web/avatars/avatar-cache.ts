// The page-wide avatar cache: pictures as data URLs, failure marks, shared downloads and a
// bounded queue with at most six downloads at once. The fetcher and the clock are injected so
// that the bookkeeping runs in Node under fake timers.

/** A picture the service does not have (or that did not decode): never retried. */
export class AvatarUnavailable extends Error {
  constructor(message = "头像不可用") {
    super(message);
    this.name = "AvatarUnavailable";
  }
}

export const AVATAR_CACHE_LIMIT = 128;
export const AVATAR_QUEUE_LIMIT = 128;
export const AVATAR_RUNNING_LIMIT = 6;
export const RETRYABLE_BLOCK_MS = 5_000;
export const UNAVAILABLE_BLOCK_MS = 30_000;

/** A map that keeps at most `limit` entries; a read hit or a write makes an entry the newest. */
export class LruMap<K, V> {
  private entries = new Map<K, V>();
  constructor(private readonly limit: number) {}

  get(key: K): V | undefined {
    if (!this.entries.has(key)) return undefined;
    const value = this.entries.get(key)!;
    this.entries.delete(key);
    this.entries.set(key, value);
    return value;
  }

  /** Reads without making the entry newer. */
  peek(key: K): V | undefined {
    return this.entries.get(key);
  }

  set(key: K, value: V): void {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as K);
  }

  delete(key: K): void {
    this.entries.delete(key);
  }

  has(key: K): boolean {
    return this.entries.has(key);
  }

  get size(): number {
    return this.entries.size;
  }
}

interface FailureMark {
  until: number;
  retryable: boolean;
}

interface Waiting {
  address: string;
  resolve: (data_url: string) => void;
  reject: (error: unknown) => void;
}

export type AvatarFetcher = (address: string) => Promise<string>;

export class AvatarCache {
  private pictures = new LruMap<string, string>(AVATAR_CACHE_LIMIT);
  private failures = new LruMap<string, FailureMark>(AVATAR_CACHE_LIMIT);
  private in_flight = new Map<string, Promise<string>>();
  private waiting: Waiting[] = [];
  private running = 0;

  constructor(
    private readonly fetcher: AvatarFetcher,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** The cached picture of `address`, if any (made the newest). */
  cached(address: string): string | undefined {
    return this.pictures.get(address);
  }

  /** The picture of `address` from the cache, a shared download or a new one. */
  load(address: string): Promise<string> {
    const hit = this.pictures.get(address);
    if (hit !== undefined) return Promise.resolve(hit);
    const pending = this.in_flight.get(address);
    if (pending) return pending;
    const mark = this.failures.get(address);
    if (mark && mark.until > this.now()) {
      return Promise.reject(mark.retryable ? new Error("头像稍后重试") : new AvatarUnavailable("头像不可用"));
    }
    if (this.waiting.length >= AVATAR_QUEUE_LIMIT) return Promise.reject(new Error("头像下载队列已满"));
    const result = new Promise<string>((resolve, reject) => this.waiting.push({ address, resolve, reject }));
    this.in_flight.set(address, result);
    this.pump();
    return result;
  }

  /** Drops a picture that did not decode and leaves its address alone for a while. */
  forget(address: string, data_url: string): void {
    if (this.pictures.peek(address) !== data_url) return;
    this.pictures.delete(address);
    this.failures.set(address, { until: this.now() + UNAVAILABLE_BLOCK_MS, retryable: false });
  }

  /** Counts for tests and the benchmark. */
  stats(): { pictures: number; failures: number; waiting: number; running: number; inFlight: number } {
    return {
      pictures: this.pictures.size,
      failures: this.failures.size,
      waiting: this.waiting.length,
      running: this.running,
      inFlight: this.in_flight.size,
    };
  }

  private pump(): void {
    while (this.running < AVATAR_RUNNING_LIMIT && this.waiting.length > 0) {
      const next = this.waiting.shift()!;
      this.running += 1;
      void this.run(next);
    }
  }

  private async run({ address, resolve, reject }: Waiting): Promise<void> {
    try {
      const data_url = await this.fetcher(address);
      this.pictures.set(address, data_url);
      this.failures.delete(address);
      resolve(data_url);
    } catch (error) {
      const retryable = !(error instanceof AvatarUnavailable);
      this.failures.set(address, {
        until: this.now() + (retryable ? RETRYABLE_BLOCK_MS : UNAVAILABLE_BLOCK_MS),
        retryable,
      });
      reject(error);
    } finally {
      this.in_flight.delete(address);
      this.running -= 1;
      this.pump();
    }
  }
}
