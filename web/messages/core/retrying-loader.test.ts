import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RetryingLoader } from "./retrying-loader";

/** A loader over a scripted load: each call takes the next outcome (a value, an error, or a held promise). */
function harness(outcomes: (number | Error | "hold")[]) {
  const commits: number[] = [];
  const errors: unknown[] = [];
  const held: { resolve: (v: number) => void; signal: AbortSignal }[] = [];
  let calls = 0;
  const loader = new RetryingLoader<number>({
    load: (signal) => {
      const outcome = outcomes[calls++] ?? calls;
      if (outcome === "hold") return new Promise<number>((resolve, reject) => {
        held.push({ resolve, signal });
        signal.addEventListener("abort", () => reject(signal.reason));
      });
      return outcome instanceof Error ? Promise.reject(outcome) : Promise.resolve(outcome);
    },
    commit: (v) => commits.push(v),
    onError: (e) => errors.push(e),
  });
  return { loader, commits, errors, held, calls: () => calls };
}

describe("RetryingLoader", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("two requests in one tick make one load", async () => {
    const h = harness([1]);
    const a = h.loader.request();
    const b = h.loader.request();
    expect(a).toBe(b);
    await a;
    expect(h.calls()).toBe(1);
    expect(h.commits).toEqual([1]);
  });

  it("ensure joins a running load and starts one when idle", async () => {
    const h = harness(["hold", 2]);
    const first = h.loader.request();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.loader.ensure()).toBe(first);
    h.held[0]!.resolve(1);
    await first;
    expect(h.calls()).toBe(1);
    await h.loader.ensure();
    expect(h.commits).toEqual([1, 2]);
  });

  it("invalidate mid-load discards the result and loads again", async () => {
    const h = harness(["hold", 2]);
    const p = h.loader.request();
    await vi.advanceTimersByTimeAsync(0);
    h.loader.invalidate();
    h.held[0]!.resolve(1);
    await p;
    expect(h.commits).toEqual([2]);
    h.loader.invalidate(); // idle: nothing happens
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls()).toBe(2);
  });

  it("retries at 1, 3 and 10 s, then calls the error callback; a later request gets the whole series again", async () => {
    const fail = new Error("down");
    const h = harness([fail, fail, fail, fail, fail, fail, 7]);
    const first = h.loader.request();
    const settled = first.catch((e) => e);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(h.calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls()).toBe(2);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(h.calls()).toBe(3);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.calls()).toBe(4);
    expect(await settled).toBe(fail);
    expect(h.errors).toEqual([fail]);

    const again = h.loader.request();
    again.catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls()).toBe(5);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.calls()).toBe(6);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(h.calls()).toBe(7);
    await again;
    expect(h.commits).toEqual([7]);
    expect(h.errors).toHaveLength(1);
  });

  it("dispose aborts the load, commits nothing and resolves; later requests resolve at once", async () => {
    const h = harness(["hold"]);
    const p = h.loader.request();
    await vi.advanceTimersByTimeAsync(0);
    h.loader.dispose();
    expect(h.held[0]!.signal.aborted).toBe(true);
    await expect(p).resolves.toBeUndefined();
    await expect(h.loader.request()).resolves.toBeUndefined();
    expect(h.calls()).toBe(1);
    expect(h.commits).toEqual([]);
    expect(h.errors).toEqual([]);
  });

  it("dispose during a retry wait ends the wait", async () => {
    const h = harness([new Error("x")]);
    const p = h.loader.request();
    await vi.advanceTimersByTimeAsync(0);
    h.loader.dispose();
    await expect(p).resolves.toBeUndefined();
    expect(h.calls()).toBe(1);
  });
});
