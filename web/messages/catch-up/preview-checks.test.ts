// The preview checks: records in storage, generations, hidden ids, damage and other windows.
import { describe, expect, it } from "vitest";
import { PREVIEW_CHECK_CORRUPT, PREVIEW_CHECK_KEY, PreviewCheckStore, type CheckStorage } from "./preview-checks";

const BASE = PREVIEW_CHECK_KEY + "me";

function memory(initial: Record<string, string> = {}, failing = false): CheckStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => {
      if (failing) throw new DOMException("quota", "QuotaExceededError");
      data.set(key, value);
    },
    removeItem: (key) => void data.delete(key),
    keys: () => [...data.keys()],
  };
}

function store(storage: CheckStorage | null, extra: { listen?: (h: (key: string | null) => void) => () => void } = {}) {
  const logged: string[] = [];
  let n = 0;
  const checks = new PreviewCheckStore("me", { storage, log: (m) => void logged.push(m), random: () => (n++ % 1000) / 1000, ...extra });
  return { checks, logged };
}

describe("PreviewCheckStore", () => {
  it("a blocked conversation stays blocked until a complete pass verifies its current generation", () => {
    const storage = memory();
    const { checks } = store(storage);
    let revisions = 0;
    checks.subscribe(() => void (revisions += 1));
    checks.block(["c1", "c2"]);
    expect(checks.allows("c1")).toBe(false);
    expect(checks.allows("c3")).toBe(true);
    const stale = checks.verification("c1")!;
    // Cleared again while the first pass ran: that pass's generation no longer releases it.
    checks.block(["c1"]);
    checks.verified("c1", stale);
    expect(checks.allows("c1")).toBe(false);
    checks.verified("c1", checks.verification("c1")!);
    expect(checks.allows("c1")).toBe(true);
    expect(checks.allows("c2")).toBe(false);
    // The record of c1 alone was emptied and removed; c2's first record is still stored.
    const stored = [...storage.data.entries()].map(([key, value]) => [key.startsWith(BASE + ":"), JSON.parse(value)]);
    expect(stored).toEqual([[true, ["c2"]]]);
    expect(revisions).toBe(3);
  });

  it("records survive a restart; the older single record is read and kept when emptied", () => {
    const storage = memory({ [BASE]: JSON.stringify(["old"]), [`${BASE}:1-2-3-4`]: JSON.stringify(["c1"]), ["quorvin:pending-preview-check:other"]: "[\"x\"]" });
    const { checks } = store(storage);
    expect(checks.allows("old")).toBe(false);
    expect(checks.allows("c1")).toBe(false);
    expect(checks.allows("x")).toBe(true);
    checks.verified("old", checks.verification("old")!);
    expect(storage.data.get(BASE)).toBe("[]");
    expect(checks.allows("old")).toBe(true);
  });

  it("hidden ids have no generation to verify; newly hidden ones are blocked", () => {
    const { checks } = store(memory());
    checks.observe(["h"]);
    expect(checks.allows("h")).toBe(false);
    expect(checks.verification("h")).toBeUndefined();
    checks.observe([]);
    expect(checks.verification("h")).toBeTypeOf("number");
    // Hidden again later: blocked anew with a newer generation.
    const before = checks.verification("h")!;
    checks.observe(["h"]);
    checks.observe([]);
    expect(checks.verification("h")!).toBeGreaterThan(before);
  });

  it.each([
    ["a damaged record", memory({ [`${BASE}:9-9-9-9`]: "{\"not\":\"a list\"}" })],
    ["a record that is no JSON", memory({ [BASE]: "[" })],
    ["no storage", null],
  ])("%s: nothing is allowed anywhere", (_name, storage) => {
    const { checks, logged } = store(storage);
    expect(checks.allows("any")).toBe(false);
    expect(logged).toEqual([PREVIEW_CHECK_CORRUPT]);
  });

  it("a failing write makes every conversation wait", () => {
    const { checks, logged } = store(memory({}, true));
    expect(checks.allows("c1")).toBe(true);
    checks.block(["c1"]);
    expect(checks.allows("c2")).toBe(false);
    expect(logged).toEqual([PREVIEW_CHECK_CORRUPT]);
  });

  it("reads another window's record from its storage event", () => {
    const storage = memory();
    let fire: (key: string | null) => void = () => {};
    const { checks } = store(storage, { listen: (h) => ((fire = h), () => {}) });
    let revisions = 0;
    checks.subscribe(() => void (revisions += 1));
    storage.data.set(`${BASE}:5-6-7-8`, JSON.stringify(["c9"]));
    fire("unrelated-key");
    expect(checks.allows("c9")).toBe(true);
    fire(`${BASE}:5-6-7-8`);
    expect(checks.allows("c9")).toBe(false);
    expect(revisions).toBe(1);
  });
});

it("shows its user texts as written", () => {
  expect(PREVIEW_CHECK_CORRUPT).toBe("缓存核验记录损坏");
});
