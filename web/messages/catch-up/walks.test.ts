// The catch-up walks against a scripted service and a real chat core with a recording cache.
import { describe, expect, it, vi } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session, type FakeCall } from "../../service/client/test-fetch";
import type { ChatCache } from "../model/chat-core-seams";
import type { MessageRecord } from "../model/records";
import { direct, message } from "../model/test-records";
import { test_core } from "../core/test-core";
import { PREVIEW_CHECK_KEY, type CheckStorage } from "./preview-checks";
import { create_session_catch_up } from "./session-catch-up";
import { DELETION_CURSOR_STUCK, RECALL_CURSOR_STUCK, RETENTION_CURSOR_STUCK, deletion_catch_up, recall_walk, retention_walk, run_deletion_passes } from "./walks";

use_signed_in_session();

type Pages = Record<string, () => Response | Promise<Response>>;

function memory_storage(): CheckStorage {
  const data = new Map<string, string>();
  return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k), keys: () => [...data.keys()] };
}

const deletions = (from: number, count: number) => Array.from({ length: count }, (_, i) => ({ id: `m${from + i}`, seq: String(from + i) }));
const page = (messages: unknown[], hasMore: boolean, extra: object = {}) => () => json_reply(200, { messages, hasMore, ...extra });

/** A listed conversation "c1", a core over the pages, its cache calls and the session's catch-up. */
async function harness(pages: Pages, options: { cacheFails?: boolean; live?: MessageRecord[] } = {}) {
  const removals: { id: string; ids: string[] }[] = [];
  const records: string[] = [];
  const cache: ChatCache = {
    store_cached_messages: () => Promise.resolve(),
    remove_cached_messages: (id, ids) => {
      removals.push({ id, ids: [...ids] });
      return options.cacheFails ? Promise.reject(new Error("disk full")) : Promise.resolve();
    },
    set_cached_history_boundary: () => {},
  };
  const fake = install_fake_fetch((call: FakeCall) => {
    if (call.path === "/conversations?summary=1") return json_reply(200, { conversations: [direct("c1"), direct("c2")], hiddenConversationIds: [] });
    if (call.path === "/contact-requests?scope=incoming") return json_reply(200, { requests: [] });
    const reply = pages[`${call.method} ${call.path}`];
    return reply ? reply() : json_reply(404, { error: "not_found" });
  });
  const retained: { id: string }[] = [];
  const storage = memory_storage();
  const catch_up = create_session_catch_up({
    userId: "me",
    get: (path, signal) => core.deps.get(path, signal),
    checks: { storage },
    applyRetention: (entries) => void retained.push(...entries),
    removeCached: (id, ids) => cache.remove_cached_messages(id, ids, "me"),
    clockSample: () => {},
    serverNow: () => Date.parse("2026-05-01T00:00:00.000Z"),
    monotonicNow: () => 0,
    log: () => {},
  });
  const { core } = test_core({
    cache,
    seams: {
      catchUp: catch_up.catchUp,
      previewChecks: catch_up.previewChecks,
      deleted: { has: (c, m) => records.includes(`${c}/${m}`), add: (pairs) => void records.push(...pairs.map((p) => `${p.conversationId}/${p.messageId}`)) },
    },
  });
  catch_up.bind({
    selected: () => core.get_snapshot().selected,
    applyDeletions: (id, ids) => core.apply_deletions(id, ids),
    merge: (id, messages) => core.merge(id, messages),
    held: (id) => core.get_snapshot().liveMessages.get(id) ?? [],
    lastMessageId: () => undefined,
  });
  await core.reload();
  if (options.live) core.merge("c1", options.live);
  removals.length = 0;
  const walk_calls = () => fake.calls.filter((c) => /deletions|recalls|retention-state/.test(c.path)).map((c) => c.path);
  return { core, catch_up, removals, records, retained, walk_calls, storage, calls: fake.calls };
}

const signal = () => new AbortController().signal;
const D = "GET /conversations/c1/deletions?afterSeq=";

describe("deletion catch-up", () => {
  it("walks three pages by cursor and applies each with one cache call", async () => {
    const h = await harness({
      [`${D}0`]: page(deletions(1, 2), true),
      [`${D}2`]: page(deletions(3, 2), true),
      [`${D}4`]: page(deletions(5, 1), false),
    });
    await expect(deletion_catch_up(h.catch_up.walks, "c1", signal())).resolves.toBe(true);
    expect(h.walk_calls()).toEqual(["/conversations/c1/deletions?afterSeq=0", "/conversations/c1/deletions?afterSeq=2", "/conversations/c1/deletions?afterSeq=4"]);
    expect(h.removals).toEqual([
      { id: "c1", ids: ["m1", "m2"] },
      { id: "c1", ids: ["m3", "m4"] },
      { id: "c1", ids: ["m5"] },
    ]);
    expect(h.records).toEqual(["c1/m1", "c1/m2", "c1/m3", "c1/m4", "c1/m5"]);
  });

  it("450 deletions in pages of 200 make one cache call per page and none for an empty last page", async () => {
    const h = await harness({
      [`${D}0`]: page(deletions(1, 200), true),
      [`${D}200`]: page(deletions(201, 200), true),
      [`${D}400`]: page(deletions(401, 50), true),
      [`${D}450`]: page([], false),
    });
    await deletion_catch_up(h.catch_up.walks, "c1", signal());
    expect(h.removals.map((r) => r.ids.length)).toEqual([200, 200, 50]);
    expect(h.records).toHaveLength(450);
  });

  it.each([
    ["deletions", (h: Awaited<ReturnType<typeof harness>>) => deletion_catch_up(h.catch_up.walks, "c1", signal()), DELETION_CURSOR_STUCK, deletions(3, 1)],
    ["recalls", (h: Awaited<ReturnType<typeof harness>>) => recall_walk(h.catch_up.walks, "c1", signal()), RECALL_CURSOR_STUCK, [message({ id: "r3", seq: "3", recalledAt: "2026-01-01T00:00:00.000Z" })]],
    ["retention-state", (h: Awaited<ReturnType<typeof harness>>) => retention_walk(h.catch_up.walks, "c1", signal()), RETENTION_CURSOR_STUCK, [{ id: "x3", seq: "3", expiresAt: null, retentionVersion: "1", deleted: false }]],
  ])("a %s page that repeats its cursor with hasMore fails with its text", async (list, walk, text, entries) => {
    const h = await harness({ [`GET /conversations/c1/${list}?afterSeq=0`]: page(entries, true), [`GET /conversations/c1/${list}?afterSeq=3`]: page(entries, true) });
    await expect(walk(h)).rejects.toThrow(text);
    expect(h.walk_calls()).toHaveLength(2);
  });

  it("an empty page with hasMore does not advance the cursor", async () => {
    const h = await harness({ [`${D}0`]: page([], true) });
    await expect(deletion_catch_up(h.catch_up.walks, "c1", signal())).rejects.toThrow(DELETION_CURSOR_STUCK);
    expect(h.removals).toEqual([]);
  });

  it("a failure on page 2 keeps what page 1 applied; the next pass starts from 0", async () => {
    let fail = true;
    const h = await harness({
      [`${D}0`]: page(deletions(1, 2), true),
      [`${D}2`]: () => (fail ? json_reply(503, { error: "unavailable" }) : json_reply(200, { messages: [], hasMore: false })),
    });
    h.catch_up.checks.block(["c1"]);
    await expect(run_deletion_passes(h.catch_up.walks, ["c1"], false)).rejects.toBeDefined();
    expect(h.records).toEqual(["c1/m1", "c1/m2"]);
    expect(h.core.preview_allowed("c1")).toBe(false);
    fail = false;
    await run_deletion_passes(h.catch_up.walks, ["c1"], false);
    expect(h.walk_calls().filter((p) => p.endsWith("=0"))).toHaveLength(2);
    expect(h.core.preview_allowed("c1")).toBe(true);
  });

  it("a failing cache removal: the walk goes to its last page, the records are written and the check is kept", async () => {
    const h = await harness({ [`${D}0`]: page(deletions(1, 2), true), [`${D}2`]: page(deletions(3, 1), false) }, { cacheFails: true });
    h.catch_up.checks.block(["c1"]);
    await run_deletion_passes(h.catch_up.walks, ["c1"], false);
    expect(h.removals.map((r) => r.ids)).toEqual([["m1", "m2"], ["m3"]]);
    expect(h.records).toEqual(["c1/m1", "c1/m2", "c1/m3"]);
    expect(h.core.preview_allowed("c1")).toBe(false);
    expect(h.storage.keys().filter((k) => k.startsWith(PREVIEW_CHECK_KEY))).toHaveLength(1);
  });

  it("a check blocked again during a pass outlives that pass", async () => {
    let release: () => void = () => {};
    const h = await harness({
      [`${D}0`]: () => new Promise<Response>((resolve) => (release = () => resolve(json_reply(200, { messages: [], hasMore: false })))),
    });
    h.catch_up.checks.block(["c1"]);
    const pass = run_deletion_passes(h.catch_up.walks, ["c1"], false);
    await vi.waitFor(() => expect(h.walk_calls()).toHaveLength(1));
    h.catch_up.checks.block(["c1"]);
    release();
    await pass;
    expect(h.core.preview_allowed("c1")).toBe(false);
  });
});

describe("recall catch-up", () => {
  it("merges recalled forms into the live store", async () => {
    const held = message({ id: "r1", seq: "1", conversationId: "c1", text: "原文" });
    const h = await harness(
      { "GET /conversations/c1/recalls?afterSeq=0": page([{ ...held, text: null, recalledAt: "2026-02-01T00:00:00.000Z" }], false) },
      { live: [held] },
    );
    await recall_walk(h.catch_up.walks, "c1", signal());
    const live = h.core.get_snapshot().liveMessages.get("c1")!;
    expect(live.map((m) => [m.id, m.recalledAt, m.text])).toEqual([["r1", "2026-02-01T00:00:00.000Z", null]]);
  });
});

describe("retention sync", () => {
  it("an unheld entry leaves the cache but not the overlay; a held one reaches the overlay; an unreadable expiry keeps its message", async () => {
    const held = message({ id: "h1", seq: "1", conversationId: "c1" });
    const h = await harness(
      {
        "GET /conversations/c1/retention-state?afterSeq=0": page(
          [
            { id: "h1", seq: "1", expiresAt: "2026-06-01T00:00:00.000Z", retentionVersion: "2", deleted: false },
            { id: "gone", seq: "2", expiresAt: "2026-04-01T00:00:00.000Z", retentionVersion: "1", deleted: false },
            { id: "del", seq: "3", expiresAt: null, retentionVersion: "1", deleted: true },
            { id: "later", seq: "4", expiresAt: "2026-07-01T00:00:00.000Z", retentionVersion: "1", deleted: false },
            { id: "unreadable", seq: "5", expiresAt: "next tuesday", retentionVersion: "1", deleted: false },
          ],
          false,
          { serverNow: "2026-05-01T00:00:00.000Z" },
        ),
      },
      { live: [held] },
    );
    await retention_walk(h.catch_up.walks, "c1", signal());
    expect(h.retained.map((e) => e.id)).toEqual(["h1"]);
    expect(h.removals).toEqual([{ id: "c1", ids: ["gone", "del"] }]);
  });
});

describe("clearing a conversation's history", () => {
  it("blocks the cached first page and settles only after the pass and the reload", async () => {
    let release: () => void = () => {};
    const h = await harness({
      "POST /conversations/c1/clear-history": () => json_reply(200, { clearedThroughSeq: "9" }),
      [`${D}0`]: () => new Promise<Response>((resolve) => (release = () => resolve(json_reply(200, { messages: deletions(1, 1), hasMore: false })))),
    });
    let settled = false;
    const cleared = h.core.clear_conversation_history("c1").then(() => void (settled = true));
    await vi.waitFor(() => expect(h.walk_calls()).toHaveLength(1));
    expect(h.core.preview_allowed("c1")).toBe(false);
    await new Promise((r) => setTimeout(r, 10));
    expect(settled).toBe(false);
    release();
    await cleared;
    expect(h.records).toEqual(["c1/m1"]);
    expect(h.core.preview_allowed("c1")).toBe(true);
    expect(h.calls.filter((c) => c.path === "/conversations?summary=1")).toHaveLength(2);
  });
});

it("shows its user texts as written", () => {
  expect(DELETION_CURSOR_STUCK).toBe("删除记录游标未推进");
  expect(RECALL_CURSOR_STUCK).toBe("撤回记录游标未推进");
  expect(RETENTION_CURSOR_STUCK).toBe("保留状态游标未推进");
});
