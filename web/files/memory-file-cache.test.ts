import { describe, expect, it } from "vitest";
import { MemoryFileCache, memory_file_cache_limit } from "./memory-file-cache";

// Only the size matters to the cache; real blobs of 128 MiB would only slow the test.
const blob = (size: number) => ({ size }) as Blob;
const a = { sessionId: "s1", userId: "u1" };

describe("MemoryFileCache", () => {
  it("gives and takes files only under the current lease object", () => {
    const cache = new MemoryFileCache();
    expect(cache.capture("s1")).toBeNull();
    cache.set_session(a);
    const lease = cache.capture("s1")!;
    expect(cache.capture("s2")).toBeNull();
    expect(cache.put(lease, "f1", blob(3))).toBe(true);
    expect(cache.get(lease, "f1")?.size).toBe(3);
    expect(cache.get({ ...lease }, "f1")).toBeNull();
    expect(cache.put({ ...lease }, "f2", blob(1))).toBe(false);
  });

  it.each([
    ["the same session changes nothing", { sessionId: "s1", userId: "u1" }, true, true],
    ["another session empties it and its marks", { sessionId: "s2", userId: "u1" }, false, false],
    ["no session empties it", null, false, false],
  ])("%s", (_name, next, kept, mark_kept) => {
    const cache = new MemoryFileCache();
    cache.set_session(a);
    const lease = cache.capture("s1")!;
    cache.put(lease, "f1", blob(3));
    cache.remove("gone", "u1");
    cache.set_session(next);
    const now = next ? cache.capture(next.sessionId) : null;
    expect(cache.get(now, "f1") !== null).toBe(kept);
    expect(cache.put(now ?? lease, "gone", blob(1))).toBe(next !== null && !mark_kept);
  });

  it("empty keeps the session and the marks, but an old lease object can no longer put", () => {
    const cache = new MemoryFileCache();
    cache.set_session(a);
    const old = cache.capture("s1")!;
    cache.put(old, "f1", blob(3));
    cache.remove("gone", "u1");
    cache.empty();
    const fresh = cache.capture("s1")!;
    expect(fresh).not.toBe(old);
    expect([cache.get(fresh, "f1"), cache.put(old, "f2", blob(1)), cache.put(fresh, "gone", blob(1))]).toEqual([null, false, false]);
    expect(cache.put(fresh, "f2", blob(1))).toBe(true);
  });

  it("remove of another user's file changes nothing", () => {
    const cache = new MemoryFileCache();
    cache.set_session(a);
    const lease = cache.capture("s1")!;
    cache.put(lease, "f1", blob(1));
    cache.remove("f1", "u2");
    expect(cache.get(lease, "f1")).not.toBeNull();
    cache.remove("f1", "u1");
    expect([cache.get(lease, "f1"), cache.put(lease, "f1", blob(1))]).toEqual([null, false]);
  });

  it("holds at most 128 MiB, the least recently used going first", () => {
    const cache = new MemoryFileCache();
    cache.set_session(a);
    const lease = cache.capture("s1")!;
    const mib = 1024 * 1024;
    expect(memory_file_cache_limit).toBe(128 * mib);
    expect(cache.put(lease, "too-big", blob(128 * mib + 1))).toBe(false);
    cache.put(lease, "a", blob(50 * mib));
    cache.put(lease, "b", blob(50 * mib));
    cache.get(lease, "a");
    cache.put(lease, "c", blob(50 * mib));
    expect(["a", "b", "c"].map((id) => cache.get(lease, id) !== null)).toEqual([true, false, true]);
    cache.put(lease, "a", blob(128 * mib));
    expect([cache.get(lease, "c"), cache.size]).toEqual([null, 128 * mib]);
  });

  it("clear drops the session too", () => {
    const cache = new MemoryFileCache();
    cache.set_session(a);
    cache.clear();
    expect(cache.capture("s1")).toBeNull();
  });
});
