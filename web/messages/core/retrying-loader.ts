// One load in flight at a time, coalesced requests, stale results dropped, retries with delays.

export type Sleep = (ms: number, signal: AbortSignal) => Promise<void>;

/** Resolves after `ms`, or at once when the signal fires (an abort ends the wait, not the drain). */
export const timer_sleep: Sleep = (ms, signal) =>
  new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal.removeEventListener("abort", done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal.addEventListener("abort", done, { once: true });
  });

export interface RetryingLoaderOptions<T> {
  load: (signal: AbortSignal) => Promise<T>;
  commit: (value: T) => void;
  /** Called once the retries are used up, before the pending promise rejects. */
  onError: (error: unknown) => void;
  delays?: readonly number[];
  sleep?: Sleep;
}

export const DEFAULT_RETRY_DELAYS = [1_000, 3_000, 10_000] as const;

export class RetryingLoader<T> {
  private pending: Promise<void> | null = null;
  private dirty = false;
  private stopped = false;
  private readonly controller = new AbortController();
  private attempt = 0;
  private readonly delays: readonly number[];
  private readonly sleep: Sleep;

  constructor(private readonly options: RetryingLoaderOptions<T>) {
    this.delays = options.delays ?? DEFAULT_RETRY_DELAYS;
    this.sleep = options.sleep ?? timer_sleep;
  }

  get running(): boolean {
    return this.pending !== null;
  }

  get disposed(): boolean {
    return this.stopped;
  }

  /** Asks for a fresh load; requests made in the same tick share one. */
  request(): Promise<void> {
    if (this.stopped) return Promise.resolve();
    this.dirty = true;
    if (!this.pending) {
      // Started a microtask later, so that further requests of this tick join the same run.
      const pending = Promise.resolve().then(() => this.drain());
      // Marked handled here; callers that await it still see the rejection.
      pending.catch(() => {});
      this.pending = pending;
    }
    return this.pending;
  }

  /** Joins the running load, or starts one when idle. */
  ensure(): Promise<void> {
    return this.pending ?? this.request();
  }

  /** Makes a running load's result stale: it is not committed and the load runs again. */
  invalidate(): void {
    if (this.pending) this.dirty = true;
  }

  dispose(): void {
    this.stopped = true;
    this.controller.abort(new DOMException("加载已停止", "AbortError"));
  }

  private async drain(): Promise<void> {
    try {
      while (this.dirty && !this.stopped) await this.run();
    } finally {
      this.pending = null;
      // A new request after a drain (also a failed one) gets the whole series of retries.
      this.attempt = 0;
    }
  }

  private async run(): Promise<void> {
    this.dirty = false;
    let value: T;
    try {
      value = await this.options.load(this.controller.signal);
    } catch (error) {
      if (this.stopped) return;
      const delay = this.delays[this.attempt];
      this.attempt += 1;
      if (delay === undefined) {
        this.dirty = false;
        this.options.onError(error);
        throw error;
      }
      this.dirty = true;
      await this.sleep(delay, this.controller.signal);
      return;
    }
    if (this.stopped) return;
    this.attempt = 0;
    if (!this.dirty) this.options.commit(value);
  }
}
