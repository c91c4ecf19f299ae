import { describe, expect, it, vi } from "vitest";
import type { ChatStorage } from "../model/chat-core-seams";
import {
  CORRUPT_RECORDS_TEXT,
  DeletedRecordStore,
  DELETED_RECORDS_LIMIT,
  filter_deleted_messages,
  last_visible_message,
  record_key,
  WRITE_FAILED_TEXT,
  type OverlayLike,
} from "./deleted-records";
import { message } from "../model/test-records";

const KEY = "quorvin:deleted-messages:me";

function memory_storage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  const storage: ChatStorage & { fail: boolean } = {
    fail: false,
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => {
      if (storage.fail) throw new DOMException("quota", "QuotaExceededError");
      map.set(key, value);
    },
    removeItem: (key) => void map.delete(key),
  };
  return { storage, map };
}

function store_over(storage: ChatStorage, overrides: { log?: (m: string) => void; markDeleted?: (ids: string[]) => void } = {}) {
  const timers = { setTimeout: (cb: () => void, ms: number) => setTimeout(cb, ms), clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>) };
  return new DeletedRecordStore({ userId: "me", storage, timers, log: overrides.log ?? (() => {}), markDeleted: overrides.markDeleted ?? (() => {}) });
}

const stored = (map: Map<string, string>) => JSON.parse(map.get(KEY)!) as string[];

describe("DeletedRecordStore", () => {
  it.each([
    ["not JSON", "[[["],
    ["an object", '{"a":1}'],
    ["an array of pairs rather than pair texts", '[["c","m"]]'],
    ["a text that is not a pair", JSON.stringify([JSON.stringify(["c"])])],
  ])("a corrupt value (%s) reads as empty, is logged and is overwritten by the next write", (_, raw) => {
    vi.useFakeTimers();
    const { storage, map } = memory_storage({ [KEY]: raw });
    const log = vi.fn();
    const store = store_over(storage, { log });
    expect(log).toHaveBeenCalledWith(CORRUPT_RECORDS_TEXT);
    expect(store.size).toBe(0);
    store.add([{ conversationId: "c", messageId: "m" }]);
    vi.advanceTimersByTime(100);
    expect(stored(map)).toEqual([record_key("c", "m")]);
    vi.useRealTimers();
  });

  it("two windows writing within 100 ms keep both; the other's change is merged and marked deleted", () => {
    vi.useFakeTimers();
    const { storage, map } = memory_storage();
    const marked: string[][] = [];
    const a = store_over(storage, { markDeleted: (ids) => marked.push(ids) });
    const b = store_over(storage);
    a.add([{ conversationId: "c", messageId: "from-a" }]);
    vi.advanceTimersByTime(50);
    b.add([{ conversationId: "c", messageId: "from-b" }]);
    vi.advanceTimersByTime(99);
    expect(stored(map)).toEqual([record_key("c", "from-a")]);
    vi.advanceTimersByTime(1);
    expect(stored(map)).toEqual([record_key("c", "from-a"), record_key("c", "from-b")]);
    a.merge_stored(map.get(KEY)!);
    expect(marked).toEqual([["from-b"]]);
    expect(a.has("c", "from-b")).toBe(true);
    vi.useRealTimers();
  });

  it("a write after another window's write keeps that window's records, with no storage event between", () => {
    const { storage, map } = memory_storage();
    const a = store_over(storage);
    const b = store_over(storage);
    a.add([{ conversationId: "c", messageId: "a-1" }]);
    a.flush();
    b.add([{ conversationId: "c", messageId: "b-1" }]);
    b.flush();
    a.add([{ conversationId: "d", messageId: "a-2" }]);
    a.flush();
    expect(stored(map)).toEqual([record_key("c", "a-1"), record_key("c", "b-1"), record_key("d", "a-2")]);
    expect([a.has("c", "b-1"), a.size]).toEqual([true, 3]);
    // Storage unchanged since: the next write is the records as they are.
    a.add([{ conversationId: "d", messageId: "a-3" }]);
    a.flush();
    expect(stored(map)).toEqual([record_key("c", "a-1"), record_key("c", "b-1"), record_key("d", "a-2"), record_key("d", "a-3")]);
  });

  it("keeps the newest 5,000 records, the oldest dropped first, in the unchanged stored form", () => {
    const old = Array.from({ length: DELETED_RECORDS_LIMIT }, (_, i) => record_key("c", `old-${i}`));
    const { storage, map } = memory_storage({ [KEY]: JSON.stringify(old) });
    const store = store_over(storage);
    store.add([{ conversationId: "c", messageId: "new-1" }, { conversationId: "d", messageId: "new-2" }]);
    store.flush();
    const list = stored(map);
    expect(list).toHaveLength(DELETED_RECORDS_LIMIT);
    expect(list.slice(0, 1)).toEqual([record_key("c", "old-2")]);
    expect(list.slice(-2)).toEqual([record_key("c", "new-1"), record_key("d", "new-2")]);
    expect([store.has("c", "old-1"), store.has("c", "old-2"), store.has("d", "new-2")]).toEqual([false, true, true]);
  });

  it("a failed write is logged and goes with the next one", () => {
    const { storage, map } = memory_storage();
    const log = vi.fn();
    const store = store_over(storage, { log });
    storage.fail = true;
    store.add([{ conversationId: "c", messageId: "m1" }]);
    store.flush();
    expect(log).toHaveBeenCalledWith(WRITE_FAILED_TEXT, expect.anything());
    storage.fail = false;
    store.flush();
    expect(stored(map)).toEqual([record_key("c", "m1")]);
  });
});

describe("filter_deleted_messages and last_visible_message", () => {
  const records = { has: (c: string, m: string) => c === "c1" && (m === "m2" || m === "q-gone") };
  const gone = new Set(["m3", "m4"]);
  const overlay: OverlayLike = { is_gone: (m) => gone.has(m.id), apply: (m) => (m.id === "m1" ? { ...m, expiresAt: "2030-01-01T00:00:00.000Z" } : m) };
  const quote = (messageId: string) => ({ messageId, seq: "1", senderUserId: "u2", senderName: "", kind: "text", summary: "原文", recalled: false });

  it("drops recorded and gone messages (keeping those held for their fade) and marks quotes of them", () => {
    const list = [
      message({ id: "m1", seq: "1", quote: quote("q-gone") }),
      message({ id: "m2", seq: "2" }),
      message({ id: "m3", seq: "3" }),
      message({ id: "m4", seq: "4" }),
      message({ id: "m5", seq: "5", quote: quote("m3") }),
      message({ id: "m6", seq: "6", quote: quote("m1") }),
    ];
    const out = filter_deleted_messages(list, records, (m) => overlay.is_gone(m), (m) => m.id === "m4");
    expect(out.map((m) => m.id)).toEqual(["m1", "m4", "m5", "m6"]);
    expect(out.map((m) => m.quote && [m.quote.summary, m.quote.recalled])).toEqual([["原消息已删除", true], null, ["原消息已删除", true], ["原文", false]]);
    const clean = [message({ id: "m9" })];
    expect(filter_deleted_messages(clean, records, () => false)).toBe(clean);
  });

  it("replaces a recorded or gone preview by the newest earlier visible message, or none", () => {
    const loaded = [message({ id: "m1", seq: "1", text: "第一条" }), message({ id: "m2", seq: "2" }), message({ id: "m3", seq: "3" }), message({ id: "m9", seq: "9" })];
    const preview = (id: string, seq: string) => ({ id, seq, text: "预览", acceptedAt: "2026-01-01T00:00:00.000Z" });
    expect(last_visible_message("c1", preview("m4", "4"), loaded, records, overlay)).toMatchObject({ id: "m1", text: "第一条", expiresAt: "2030-01-01T00:00:00.000Z" });
    const shown = preview("m8", "8");
    expect(last_visible_message("c1", shown, loaded, records, overlay)).toBe(shown);
    expect(last_visible_message("c1", preview("m2", "2"), loaded.slice(1), records, overlay)).toBeNull();
  });
});

it("shows its user texts as written", () => {
  expect(CORRUPT_RECORDS_TEXT).toBe("本地消息删除记录损坏");
  expect(WRITE_FAILED_TEXT).toBe("保存删除记录失败，后续同步将重试");
});
