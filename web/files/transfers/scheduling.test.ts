import { describe, expect, it } from "vitest";
import { check_file_size } from "./chunk-layout";
import { interpolate_progress, PauseGate, run_bounded, run_ordered_window, transfer_slot_counts, with_transfer_slot } from "./scheduling";

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

const ticks = async (n: number) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("check_file_size and interpolate_progress", () => {
  it.each([
    [0, "请选择非空文件"],
    [-1, "请选择非空文件"],
    [1.5, "请选择非空文件"],
    [Number.NaN, "请选择非空文件"],
    [1_073_741_825, "单个文件不能超过 1GB（1024MiB），请选择较小的文件"],
    [1_073_741_824, null],
    [1, null],
  ])("size %s", (size, text) => {
    if (text) expect(() => check_file_size(size)).toThrow(text);
    else expect(() => check_file_size(size)).not.toThrow();
  });

  it("interpolates within bounds", () => {
    expect([interpolate_progress(10, 100, 116, 58), interpolate_progress(0, 100, 116, -5), interpolate_progress(0, 100, 116, 500)]).toEqual([60, 0, 100]);
  });
});

describe("with_transfer_slot", () => {
  /** Fills all six slots with held jobs; returns their releases. */
  function fill() {
    const held = Array.from({ length: 6 }, () => deferred());
    const runs = held.map((d) => with_transfer_slot(undefined, () => d.promise));
    return { held, runs };
  }

  it("waiters are served first come first served; a cancel while queued keeps the others' order", async () => {
    const { held, runs } = fill();
    const order: string[] = [];
    const middle = new AbortController();
    const queued = ["a", "b", "c"].map((name) =>
      with_transfer_slot(name === "b" ? middle.signal : undefined, async () => void order.push(name)).catch((e: Error) => void order.push(`${name}: ${e.message}`)),
    );
    expect(transfer_slot_counts()).toEqual({ taken: 6, queued: 3 });
    middle.abort();
    await ticks(2);
    expect(order).toEqual(["b: 传输已取消"]);
    held[0]!.resolve();
    held[1]!.resolve();
    await Promise.all(queued);
    expect(order).toEqual(["b: 传输已取消", "a", "c"]);
    held.forEach((d) => d.resolve());
    await Promise.all(runs);
    expect(transfer_slot_counts()).toEqual({ taken: 0, queued: 0 });
  });

  it("a failing job returns its slot", async () => {
    await expect(with_transfer_slot(undefined, async () => Promise.reject(new Error("boom")))).rejects.toThrow("boom");
    await expect(with_transfer_slot(new AbortController().signal, () => { throw new Error("sync"); })).rejects.toThrow("sync");
    expect(transfer_slot_counts()).toEqual({ taken: 0, queued: 0 });
  });

  it.each([0, 1, 2, 3, 4, 5, 6])("a cancel %i microtasks into the hand-over leaves no slot taken", async (delay) => {
    const { held, runs } = fill();
    const controller = new AbortController();
    const seventh = with_transfer_slot(controller.signal, async () => "ran").catch((e: Error) => e.message);
    const eighth = with_transfer_slot(undefined, async () => "eighth ran");
    held[0]!.resolve();
    await ticks(delay);
    controller.abort();
    held.slice(1).forEach((d) => d.resolve());
    await Promise.all(runs);
    expect(["ran", "传输已取消"]).toContain(await seventh);
    expect(await eighth).toBe("eighth ran");
    await settle();
    expect(transfer_slot_counts()).toEqual({ taken: 0, queued: 0 });
  });

  it("refuses at once when already cancelled", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(with_transfer_slot(controller.signal, async () => 1)).rejects.toThrow("传输已取消");
  });
});

describe("run_bounded", () => {
  it("keeps to the limit, runs producers in order and throws the first failure after the running jobs", async () => {
    let running = 0;
    let peak = 0;
    const produced: number[] = [];
    const finished: number[] = [];
    const run = run_bounded(10, 3, async (i) => {
      produced.push(i);
      if (i === 4) return null;
      return async () => {
        if (i === 6) throw new Error(`job ${i}`);
        running++;
        peak = Math.max(peak, running);
        await settle();
        running--;
        finished.push(i);
      };
    });
    await expect(run).rejects.toThrow("job 6");
    expect(peak).toBe(3);
    expect(produced.slice(0, 7)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    // Nothing starts after the failure; the jobs running then finish first.
    expect(produced.length).toBeLessThanOrEqual(8);
    expect(running).toBe(0);
    expect(finished).toEqual([0, 1, 2, 3, 5]);
  });
});

describe("run_ordered_window", () => {
  it("fetches at most 5 at once and 8 ahead, consumes in order", async () => {
    const pending = new Map<number, ReturnType<typeof deferred<number>>>();
    let peak = 0;
    let ahead = 0;
    const consumed: number[] = [];
    const run = run_ordered_window(
      20,
      (i) => {
        const d = deferred<number>();
        pending.set(i, d);
        peak = Math.max(peak, pending.size);
        ahead = Math.max(ahead, i - consumed.length);
        return d.promise.finally(() => pending.delete(i));
      },
      (i, v) => void consumed.push(i * 100 + v),
      () => undefined,
    );
    // Answer out of order: the highest pending first.
    while (consumed.length < 20) {
      await settle();
      const last = [...pending.keys()].sort((a, b) => b - a)[0];
      if (last !== undefined) pending.get(last)!.resolve(1);
    }
    await run;
    expect(consumed).toEqual(Array.from({ length: 20 }, (_, i) => i * 100 + 1));
    expect(peak).toBe(5);
    expect(ahead).toBeLessThan(8);
  });

  it("the first failure calls on_error once, waits for running fetches and is thrown", async () => {
    const errors: unknown[] = [];
    let running = 0;
    const run = run_ordered_window(
      12,
      async (i) => {
        running++;
        await settle();
        running--;
        // Later fetches fail too once the first failure aborted the download.
        if (i >= 2) throw new Error(`chunk ${i}`);
        return i;
      },
      () => undefined,
      (e) => errors.push(e),
    );
    await expect(run).rejects.toThrow("chunk 2");
    expect(errors).toHaveLength(1);
    expect(running).toBe(0);
  });
});

describe("PauseGate", () => {
  it("holds waiters while paused, releases them on resume, throws 传输已终止 on abort", async () => {
    const gate = new PauseGate();
    await gate.wait();
    gate.pause();
    let passed = false;
    const waiting = gate.wait().then(() => (passed = true));
    await settle();
    expect(passed).toBe(false);
    gate.resume();
    await waiting;
    gate.pause();
    const controller = new AbortController();
    const stopped = gate.wait(controller.signal);
    controller.abort();
    await expect(stopped).rejects.toThrow("传输已终止");
  });
});
