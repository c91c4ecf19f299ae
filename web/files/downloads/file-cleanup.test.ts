import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deleted_files } from "../deleted-files";
import { set_block_file_receive } from "../file-receive-setting";
import { CACHE_UNSUPPORTED, clear_local_cache, local_cache_size } from "../local-cache";
import { memory_file_cache } from "../memory-file-cache";
import { is_download_blocked } from "./block-rule";
import {
  CLEANUP_KEEP_MS,
  CLEANUP_QUEUE_LIMIT,
  cleanup_queue_key,
  forget_cleanup_state,
  pending_file_cleanup,
  queue_file_cleanup,
  run_file_cleanup,
  type CleanupDeps,
} from "./file-cleanup";

const local = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (key: string) => local.get(key) ?? null,
  setItem: (key: string, value: string) => void local.set(key, String(value)),
  removeItem: (key: string) => void local.delete(key),
});
vi.stubGlobal("window", Object.assign(new EventTarget(), { localStorage: globalThis.localStorage }));

const USER = "u1";
let clock = 1_000_000;
let removed: string[] = [];

function deps(access: Record<string, boolean | "error">): CleanupDeps {
  return {
    now: () => clock,
    access: async (id) => {
      const answer = access[id];
      if (answer === "error") throw new Error("offline");
      return { accessible: answer ?? true };
    },
    remove_local: async (_user, id) => void removed.push(id),
    session_id: () => "s1",
  };
}

beforeEach(() => {
  local.clear();
  forget_cleanup_state();
  removed = [];
  clock = 1_000_000;
  memory_file_cache.set_session({ sessionId: "s1", userId: USER });
});
afterEach(() => vi.restoreAllMocks());

describe("file clean-up", () => {
  it("removes inaccessible files, keeps accessible ones, backs off after failures, drops ids still granted after 24 h", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    queue_file_cleanup(USER, ["gone", "kept", "flaky", "", "gone"], { now: () => clock });
    expect(pending_file_cleanup(USER)).toEqual(["gone", "kept", "flaky"]);
    const answers = { gone: false, kept: true, flaky: "error" as const };
    const calls: string[] = [];
    const d = deps(answers);
    const counted = { ...d, access: (id: string) => (calls.push(id), d.access(id)) };
    await run_file_cleanup(USER, counted);
    expect(removed).toEqual(["gone"]);
    expect(deleted_files.has(USER, "gone")).toBe(true);
    expect(pending_file_cleanup(USER)).toEqual(["kept", "flaky"]);
    // Within the back-off the failed id is not asked again.
    calls.length = 0;
    clock += 30_000;
    await run_file_cleanup(USER, counted);
    expect(calls).toEqual(["kept"]);
    clock += CLEANUP_KEEP_MS;
    await run_file_cleanup(USER, counted);
    expect(pending_file_cleanup(USER)).toEqual(["flaky"]);
  });

  it("keeps at most 1,000 ids, the newest", () => {
    queue_file_cleanup(USER, Array.from({ length: CLEANUP_QUEUE_LIMIT + 5 }, (_, i) => `f${i}`), { now: () => clock });
    const ids = pending_file_cleanup(USER);
    expect([ids.length, ids[0], ids.at(-1)]).toEqual([CLEANUP_QUEUE_LIMIT, "f5", `f${CLEANUP_QUEUE_LIMIT + 4}`]);
  });

  it("reads a stored list of plain ids and ignores unreadable storage", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    local.set(cleanup_queue_key(USER), JSON.stringify(["a", 3, "", "b"]));
    expect(pending_file_cleanup(USER)).toEqual(["a", "b"]);
    local.set(cleanup_queue_key("u2"), "{not json");
    expect(pending_file_cleanup("u2")).toEqual([]);
    expect(warn).toHaveBeenCalledWith("读取附件清理队列失败，使用内存队列");
  });

  it("does nothing without the current session, and one run per user at a time", async () => {
    queue_file_cleanup(USER, ["gone"], { now: () => clock });
    await run_file_cleanup(USER, { ...deps({ gone: false }), session_id: () => "other" });
    expect(removed).toEqual([]);
    const d = deps({ gone: false });
    expect(run_file_cleanup(USER, d)).toBe(run_file_cleanup(USER, d));
  });
});

describe("the block rule", () => {
  it.each([
    { filename: "report.pdf", mime: "application/pdf", on: true, blocked: true },
    { filename: "report.pdf", mime: "application/pdf", on: false, blocked: false },
    { filename: "photo.png", mime: "image/png", on: true, blocked: false },
    { filename: "setup.exe", mime: "image/png", on: true, blocked: true },
  ])("$filename ($mime), switch $on", (c) => {
    set_block_file_receive(USER, c.on);
    expect(is_download_blocked(USER, c)).toBe(c.blocked);
  });

  it("is on by default", () => {
    expect(is_download_blocked("fresh-user", { filename: "a.zip", mime: "application/zip" })).toBe(true);
  });
});

describe("the cache commands outside the shell", () => {
  it("both fail with the platform text", async () => {
    await expect(local_cache_size(USER)).rejects.toThrow(CACHE_UNSUPPORTED);
    await expect(clear_local_cache(USER)).rejects.toThrow(CACHE_UNSUPPORTED);
  });
});

it("shows its user texts as written", () => {
  expect(CACHE_UNSUPPORTED).toBe("当前平台不支持本地附件缓存管理");
});
