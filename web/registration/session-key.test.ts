import { describe, expect, it } from "vitest";
import { session_key_prefix, SessionKeys, type SessionKeyEnv } from "./session-key";

const base = "http://service.test/api";
const name = session_key_prefix + base;
const good = "A".repeat(42) + "_";

function memory_storage(fail = false) {
  const items = new Map<string, string>();
  const storage = {
    items,
    getItem: (key: string) => {
      if (fail) throw new Error("storage off");
      return items.get(key) ?? null;
    },
    setItem: (key: string, value: string) => {
      if (fail) throw new Error("storage off");
      items.set(key, value);
    },
    removeItem: (key: string) => void items.delete(key),
  };
  return storage;
}

/** A lock manager that runs one holder of a name at a time, in order. */
function serial_locks(): Pick<LockManager, "request"> & { requests: string[] } {
  const tails = new Map<string, Promise<unknown>>();
  const requests: string[] = [];
  return {
    requests,
    request: ((lock: string, callback: () => unknown) => {
      requests.push(lock);
      const run = (tails.get(lock) ?? Promise.resolve()).then(() => new Promise((r) => setTimeout(r, 1))).then(callback);
      tails.set(lock, run.catch(() => undefined));
      return run;
    }) as LockManager["request"],
  };
}

let counter = 0;
function env(storage: ReturnType<typeof memory_storage>, locks?: ReturnType<typeof serial_locks>): SessionKeyEnv {
  return {
    storage: () => storage,
    locks: () => locks,
    random_bytes: (n) => new Uint8Array(n).fill(++counter),
  };
}

describe("the sign-up session key", () => {
  it.each([
    ["43 characters", good, true],
    ["42 characters", good.slice(1), false],
    ["a plus sign", "+" + good.slice(1), false],
    ["a trailing =", good.slice(1) + "=", false],
  ])("a stored key of %s is kept or replaced", async (_name, stored, kept) => {
    const storage = memory_storage();
    storage.items.set(name, stored);
    const key = await new SessionKeys(env(storage)).get(base);
    expect(key === stored).toBe(kept);
    expect(key).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(storage.items.get(name)).toBe(key);
  });

  it("a throwing storage keeps one in-memory key across calls", async () => {
    const keys = new SessionKeys(env(memory_storage(true)));
    const first = await keys.get(base);
    expect(first).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(await keys.get(base)).toBe(first);
    keys.forget(first, base);
    expect(await keys.get(base)).not.toBe(first);
  });

  it("two concurrent first calls under the lock give one key, as do calls without Web Locks", async () => {
    for (const locks of [serial_locks(), undefined]) {
      const storage = memory_storage();
      // Two pages of one service: separate memories, one storage.
      const [a, b] = await Promise.all([new SessionKeys(env(storage, locks)).get(base), new SessionKeys(env(storage, locks)).get(base)]);
      expect(a).toBe(b);
      expect(storage.items.get(name)).toBe(a);
      if (locks) expect(locks.requests).toEqual([name, name]);
    }
  });

  it("each service has its own key, and forgetting drops only that same key", async () => {
    const storage = memory_storage();
    const keys = new SessionKeys(env(storage));
    const mine = await keys.get(base);
    const other = await keys.get("http://other.test/api");
    expect(other).not.toBe(mine);
    keys.forget(other, base);
    expect(storage.items.get(name)).toBe(mine);
    keys.forget(mine, base);
    expect(storage.items.has(name)).toBe(false);
    expect(storage.items.get(session_key_prefix + "http://other.test/api")).toBe(other);
  });
});
