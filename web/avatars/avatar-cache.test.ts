import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AvatarCache, AvatarUnavailable } from "./avatar-cache";

/** A fetcher whose downloads the test settles by hand. */
function manual_fetcher() {
  const pending = new Map<string, { resolve: (v: string) => void; reject: (e: unknown) => void }>();
  const started: string[] = [];
  const fetcher = vi.fn((address: string) => {
    started.push(address);
    return new Promise<string>((resolve, reject) => pending.set(address, { resolve, reject }));
  });
  const settle = async (address: string, outcome: string | Error) => {
    const entry = pending.get(address)!;
    pending.delete(address);
    if (typeof outcome === "string") entry.resolve(outcome);
    else entry.reject(outcome);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { fetcher, pending, started, settle };
}

const address = (n: number) => `/api/avatars/${n}`;

describe("the avatar cache", () => {
  beforeEach(() => void vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => void vi.useRealTimers());

  it("keeps 128 pictures, the least recently used going first", async () => {
    const cache = new AvatarCache(async (a) => `data:${a}`, () => Date.now());
    for (let n = 1; n <= 128; n++) await cache.load(address(n));
    cache.cached(address(1)); // now the newest
    await cache.load(address(129));
    expect(cache.stats().pictures).toBe(128);
    expect(cache.cached(address(1))).toBe(`data:${address(1)}`);
    expect(cache.cached(address(2))).toBeUndefined();
  });

  it("blocks an address 5 s after a retryable failure and 30 s after an unavailable one", async () => {
    const { fetcher, settle } = manual_fetcher();
    const cache = new AvatarCache(fetcher, () => Date.now());
    const network = expect(cache.load(address(1))).rejects.toThrow("Failed to fetch");
    const missing = expect(cache.load(address(2))).rejects.toThrow("头像版本不存在");
    await settle(address(1), new TypeError("Failed to fetch"));
    await settle(address(2), new AvatarUnavailable("头像版本不存在"));
    await network;
    await missing;

    await expect(cache.load(address(1))).rejects.toThrow("头像稍后重试");
    await expect(cache.load(address(2))).rejects.toThrow(AvatarUnavailable);
    vi.advanceTimersByTime(5_000);
    const again = cache.load(address(1));
    await expect(cache.load(address(2))).rejects.toThrow("头像不可用");
    vi.advanceTimersByTime(25_000);
    const later = cache.load(address(2));
    expect(fetcher).toHaveBeenCalledTimes(4);
    await settle(address(1), "data:one");
    await settle(address(2), "data:two");
    await expect(again).resolves.toBe("data:one");
    await expect(later).resolves.toBe("data:two");
  });

  it("shares one download per address and runs at most six", async () => {
    const { fetcher, started, settle } = manual_fetcher();
    const cache = new AvatarCache(fetcher, () => Date.now());
    const first = cache.load(address(1));
    expect(cache.load(address(1))).toBe(first);
    const all = [first, ...Array.from({ length: 9 }, (_, i) => cache.load(address(i + 2)))];
    const outcomes = Promise.allSettled(all);
    expect(started).toHaveLength(6);
    expect(cache.stats()).toMatchObject({ running: 6, waiting: 4, inFlight: 10 });
    await settle(address(3), new Error("头像响应无效"));
    expect(started).toHaveLength(7);
    for (let n = 1; n <= 10; n++) {
      if (n === 3) continue;
      await settle(address(n), `data:${n}`);
      expect(cache.stats().running).toBeLessThanOrEqual(6);
    }
    expect(started).toHaveLength(10);
    expect(cache.stats()).toMatchObject({ running: 0, waiting: 0, inFlight: 0, pictures: 9 });
    expect((await outcomes).map((o) => o.status)).toEqual([
      "fulfilled", "fulfilled", "rejected", "fulfilled", "fulfilled", "fulfilled", "fulfilled", "fulfilled", "fulfilled", "fulfilled",
    ]);
  });

  it("refuses the 129th waiting download at once", async () => {
    const { fetcher } = manual_fetcher();
    const cache = new AvatarCache(fetcher, () => Date.now());
    for (let n = 1; n <= 6 + 128; n++) void cache.load(address(n)).catch(() => undefined);
    expect(cache.stats()).toMatchObject({ running: 6, waiting: 128 });
    await expect(cache.load(address(999))).rejects.toThrow("头像下载队列已满");
    expect(fetcher).toHaveBeenCalledTimes(6);
  });

  it("forgets a picture that did not decode only when it is the cached one", async () => {
    const cache = new AvatarCache(async () => "data:good", () => Date.now());
    await cache.load(address(1));
    cache.forget(address(1), "data:other");
    expect(cache.cached(address(1))).toBe("data:good");
    cache.forget(address(1), "data:good");
    expect(cache.cached(address(1))).toBeUndefined();
    await expect(cache.load(address(1))).rejects.toThrow(AvatarUnavailable);
    vi.advanceTimersByTime(30_000);
    await expect(cache.load(address(1))).resolves.toBe("data:good");
  });
});
