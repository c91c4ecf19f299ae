import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AvatarUnavailable } from "./avatar-cache";
import { loads_at_once, start_avatar_load } from "./avatar-loading";

const timers = { setTimeout: (run: () => void, ms: number) => setTimeout(run, ms), clearTimeout: (t: unknown) => clearTimeout(t as number) };

describe("loading a shown avatar", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("retries a retryable failure once, 5 s later, and only after the first attempt", async () => {
    const load = vi.fn().mockRejectedValue(new Error("头像稍后重试"));
    const got = vi.fn();
    start_avatar_load("/a", got, { load, ...timers });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(load).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(load).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(load).toHaveBeenCalledTimes(2);
    expect(got).not.toHaveBeenCalled();
  });

  it("hands over the retried picture", async () => {
    const load = vi.fn().mockRejectedValueOnce(new TypeError("Failed to fetch")).mockResolvedValueOnce("data:x");
    const got = vi.fn();
    start_avatar_load("/a", got, { load, ...timers });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(got).toHaveBeenCalledWith("data:x");
  });

  it("leaves an unavailable picture alone, and a cancelled image gets nothing", async () => {
    const unavailable = vi.fn().mockRejectedValue(new AvatarUnavailable());
    start_avatar_load("/a", vi.fn(), { load: unavailable, ...timers });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(unavailable).toHaveBeenCalledTimes(1);

    const failing = vi.fn().mockRejectedValue(new Error("x"));
    const cancel = start_avatar_load("/b", vi.fn(), { load: failing, ...timers });
    await vi.advanceTimersByTimeAsync(1);
    cancel();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(failing).toHaveBeenCalledTimes(1);

    const got = vi.fn();
    let resolve!: (v: string) => void;
    const late = start_avatar_load("/c", got, { load: () => new Promise((r) => (resolve = r)), ...timers });
    late();
    resolve("data:late");
    await vi.advanceTimersByTimeAsync(0);
    expect(got).not.toHaveBeenCalled();
  });

  it.each([
    ["lazy", true, true, false],
    ["lazy", false, true, true],
    ["lazy", true, false, true],
    ["eager", true, true, true],
    [undefined, true, true, true],
  ])("loading %s, observer %s, element %s: at once %s", (loading, observer, element, expected) => {
    expect(loads_at_once(loading, observer, element)).toBe(expected);
  });
});
