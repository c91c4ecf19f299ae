// How many chunks move at once: a bounded pool for uploads, an ordered read-ahead window for
// downloads, six process-wide upload slots and the pause switch.
import { abort_error, chunk_missing_text, transfer_cancelled_text, transfer_stopped_text } from "./transfer-errors";

export const DOWNLOADS_IN_FLIGHT = 5;
export const DOWNLOAD_READ_AHEAD = 8;
export const UPLOADS_IN_FLIGHT = 5;
export const TRANSFER_SLOTS = 6;

export function interpolate_progress(base: number, span: number, total: number, done: number): number {
  if (total <= 0) return base + span;
  return base + Math.floor(span * Math.min(1, Math.max(0, done) / total));
}

/**
 * Runs the job the producer returns for each index, at most `limit` at once. Producers run one
 * after another in index order; the first failure stops new jobs, waits for running ones and is thrown.
 */
export async function run_bounded(
  count: number,
  limit: number,
  producer: (index: number) => Promise<(() => Promise<unknown>) | null | undefined> | (() => Promise<unknown>) | null | undefined,
): Promise<void> {
  const running = new Set<Promise<void>>();
  let failure: { error: unknown } | null = null;
  for (let i = 0; i < count && !failure; i++) {
    let job: (() => Promise<unknown>) | null | undefined;
    try {
      job = await producer(i);
    } catch (error) {
      failure ??= { error };
      break;
    }
    if (!job) continue;
    while (running.size >= limit && !failure) await Promise.race(running);
    if (failure) break;
    const task: Promise<void> = Promise.resolve()
      .then(job)
      .then(
        () => undefined,
        (error: unknown) => {
          failure ??= { error };
        },
      )
      .finally(() => running.delete(task));
    running.add(task);
  }
  await Promise.all(running);
  if (failure) throw (failure as { error: unknown }).error;
}

/**
 * Fetches chunks ahead (at most 5 at once, at most 8 ahead of the consumer) and consumes them
 * strictly in index order. The first failure calls `on_error` once, stops new fetches, waits
 * for the running ones and is thrown.
 */
export function run_ordered_window<T>(
  count: number,
  fetch_chunk: (index: number) => Promise<T>,
  consume: (index: number, value: T) => Promise<void> | void,
  on_error: (error: unknown) => void,
): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const ready = new Map<number, T>();
    let next_fetch = 0;
    let next_consume = 0;
    let in_flight = 0;
    let consuming = false;
    let failure: { error: unknown } | null = null;

    const fail = (error: unknown) => {
      if (failure) return settle();
      failure = { error };
      try {
        on_error(error);
      } catch {
        // The failure itself is what the caller learns.
      }
      settle();
    };
    const settle = () => {
      if (failure) {
        if (in_flight === 0 && !consuming) reject(failure.error);
        return;
      }
      if (next_consume === count && in_flight === 0 && !consuming) resolve();
    };
    const pump = () => {
      if (failure) return settle();
      while (in_flight < DOWNLOADS_IN_FLIGHT && next_fetch < count && next_fetch < next_consume + DOWNLOAD_READ_AHEAD) {
        const index = next_fetch++;
        in_flight++;
        Promise.resolve()
          .then(() => fetch_chunk(index))
          .then(
            (value) => {
              in_flight--;
              if (!failure) ready.set(index, value);
              pump();
            },
            (error: unknown) => {
              in_flight--;
              fail(error);
            },
          );
      }
      if (!consuming && next_consume < count) {
        if (ready.has(next_consume)) {
          const index = next_consume;
          const value = ready.get(index) as T;
          ready.delete(index);
          consuming = true;
          Promise.resolve()
            .then(() => consume(index, value))
            .then(
              () => {
                consuming = false;
                next_consume++;
                pump();
              },
              (error: unknown) => {
                consuming = false;
                fail(error);
              },
            );
        } else if (in_flight === 0) {
          fail(new Error(chunk_missing_text));
          return;
        }
      }
      settle();
    };
    pump();
  });
}

interface SlotWaiter {
  wake: () => void;
  signal: AbortSignal | undefined;
  on_abort: () => void;
}

let slots_taken = 0;
const slot_queue: SlotWaiter[] = [];

/** Slots in use and callers waiting (tests and the status line read them). */
export function transfer_slot_counts(): { taken: number; queued: number } {
  return { taken: slots_taken, queued: slot_queue.length };
}

/** Frees a slot: the first queued caller inherits it, else the count drops. */
function release_slot(): void {
  const next = slot_queue.shift();
  if (next) {
    next.signal?.removeEventListener("abort", next.on_abort);
    next.wake();
  } else {
    slots_taken--;
  }
}

/** Runs `job` in one of 6 process-wide slots, first come first served. */
export async function with_transfer_slot<T>(signal: AbortSignal | undefined, job: () => Promise<T>): Promise<T> {
  if (signal?.aborted) throw abort_error(transfer_cancelled_text);
  if (slots_taken < TRANSFER_SLOTS) {
    slots_taken++;
  } else {
    await new Promise<void>((resolve, reject) => {
      const waiter: SlotWaiter = {
        wake: resolve,
        signal,
        on_abort: () => {
          const at = slot_queue.indexOf(waiter);
          if (at >= 0) slot_queue.splice(at, 1);
          reject(abort_error(transfer_cancelled_text));
        },
      };
      slot_queue.push(waiter);
      signal?.addEventListener("abort", waiter.on_abort, { once: true });
    });
  }
  // The slot is ours from here: a cancel that came during the hand-over passes it on.
  try {
    if (signal?.aborted) throw abort_error(transfer_cancelled_text);
    return await job();
  } finally {
    release_slot();
  }
}

/** The pause switch of a transfer: fetches and the consumer wait here while paused. */
export class PauseGate {
  #paused = false;
  #waiters = new Set<() => void>();

  get paused(): boolean {
    return this.#paused;
  }

  pause(): void {
    this.#paused = true;
  }

  resume(): void {
    this.#paused = false;
    const waiters = [...this.#waiters];
    this.#waiters.clear();
    for (const wake of waiters) wake();
  }

  async wait(signal?: AbortSignal): Promise<void> {
    while (this.#paused && !signal?.aborted) {
      await new Promise<void>((resolve) => {
        const wake = () => {
          signal?.removeEventListener("abort", wake);
          this.#waiters.delete(wake);
          resolve();
        };
        this.#waiters.add(wake);
        signal?.addEventListener("abort", wake, { once: true });
      });
    }
    if (signal?.aborted) throw abort_error(transfer_stopped_text);
  }
}
