// When a failed send may be tried again: back-off per client message id, shared by text sends
// and uploads.
import { is_api_error } from "../../service/client/api-error";

export const RETRY_DELAY_CAP_MS = 60_000;
export const RETRY_BASE_MS = 2_000;
/** A forced retry waits at least this long after the failure. */
export const FORCED_RETRY_MS = 1_000;

export interface RetryEntry {
  attempts: number;
  failedAt: number;
  dueAt: number;
}

/** An HTTP status 408, 429 or from 500; a network failure, a time-out or an abort. */
export function is_retryable_send_error(error: unknown): boolean {
  if (is_api_error(error)) return error.status === 408 || error.status === 429 || error.status >= 500;
  const name = typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined;
  if (name === "TimeoutError" || name === "AbortError") return true;
  // fetch reports an unreachable service as a TypeError.
  return error instanceof TypeError;
}

export class RetrySchedule {
  private readonly entries = new Map<string, RetryEntry>();

  constructor(private readonly now: () => number = Date.now) {}

  /** A retryable failure moves the entry on (2, 4, 8, 16, 32, 60, 60 … s); any other clears it. */
  fail(key: string, error: unknown): void {
    if (!is_retryable_send_error(error)) {
      this.entries.delete(key);
      return;
    }
    const attempts = (this.entries.get(key)?.attempts ?? 0) + 1;
    const failedAt = this.now();
    const delay = Math.min(RETRY_DELAY_CAP_MS, RETRY_BASE_MS * 2 ** Math.min(attempts - 1, 5));
    this.entries.set(key, { attempts, failedAt, dueAt: failedAt + delay });
  }

  ready(key: string, forced: boolean): boolean {
    const entry = this.entries.get(key);
    if (!entry) return false;
    const now = this.now();
    return forced ? now >= entry.failedAt + FORCED_RETRY_MS : now >= entry.dueAt;
  }

  clear(key: string): void {
    this.entries.delete(key);
  }

  entry(key: string): RetryEntry | undefined {
    return this.entries.get(key);
  }
}
