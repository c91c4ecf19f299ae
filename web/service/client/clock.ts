// The client's estimate of the service's clock, corrected from the X-Quorvin-Time reply header.

export type ClockJumpListener = () => void;

/** The page's monotonic clock in milliseconds. */
export function monotonic_now(): number {
  return performance.now();
}

let wall_base = Date.now();
let monotonic_base = monotonic_now();
const listeners = new Set<ClockJumpListener>();

/** Milliseconds since the epoch by the service's clock. */
export function server_now(): number {
  return wall_base + (monotonic_now() - monotonic_base);
}

/** A jump is a sample that moves the estimate by more than this. */
export const clock_jump_threshold_ms = 250;

/**
 * Takes one clock sample: `time_text` is the service's time (HTTP date or ISO 8601), `start` the
 * monotonic reading taken just before the request was sent. Unparsable texts are ignored.
 */
export function record_server_time(time_text: string | null | undefined, start: number): void {
  if (typeof time_text !== "string") return;
  const parsed = Date.parse(time_text.trim());
  if (!Number.isFinite(parsed)) return;
  const now = monotonic_now();
  const estimate = parsed + Math.max(0, now - start) / 2;
  const jump = Math.abs(estimate - server_now()) > clock_jump_threshold_ms;
  wall_base = estimate;
  monotonic_base = now;
  if (jump) for (const listener of [...listeners]) listener();
}

/** The name the rest of the interface uses for a clock sample. */
export const server_clock_sample = record_server_time;

/** Registers a clock-jump listener; the result removes it again. */
export function on_server_clock_jump(listener: ClockJumpListener): () => void {
  // A wrapper keeps a listener that is registered twice in the set twice, in order.
  const entry: ClockJumpListener = () => listener();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

/** Back to the local clock (tests). */
export function reset_server_clock(): void {
  wall_base = Date.now();
  monotonic_base = monotonic_now();
}
