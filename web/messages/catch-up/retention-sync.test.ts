// The expiry sync over a real overlay and chat core on fake timers: an on-screen expiry, the
// schedule of the retention walks and the periodic pass.
import { describe, expect, it, vi } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import type { ChatCache } from "../model/chat-core-seams";
import type { MessageRecord } from "../model/records";
import { direct, message } from "../model/test-records";
import { test_core } from "../core/test-core";
import { MessageOverlayState } from "../menu/message-overlay";
import { PERIODIC_PASS_MS, RETENTION_INTERVAL_MS, RetentionSync, SAVE_EXPIRY_FAILED, type SyncPageEvent } from "./retention-sync";

use_signed_in_session({ fakeTimers: true });

const START = Date.parse("2026-05-01T00:00:00.000Z");

async function harness(live: MessageRecord[], options: { storeFails?: boolean } = {}) {
  vi.setSystemTime(START);
  install_fake_fetch((call) => {
    if (call.path === "/conversations?summary=1") return json_reply(200, { conversations: [direct("c1"), direct("c2")], hiddenConversationIds: [] });
    return json_reply(404, { error: "not_found" });
  });
  const overlay = new MessageOverlayState({
    now: () => Date.now(),
    setTimeout: (cb, ms) => setTimeout(cb, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    visible: () => true,
    listen: () => () => {},
  });
  overlay.reset("me");
  const removals: string[][] = [];
  const records: string[] = [];
  const cache: ChatCache = {
    store_cached_messages: () => Promise.resolve(),
    remove_cached_messages: (_c, ids) => (removals.push([...ids]), Promise.resolve()),
    set_cached_history_boundary: () => {},
  };
  const { core } = test_core({
    cache,
    seams: {
      overlay,
      deleted: { has: (c, m) => records.includes(`${c}/${m}`), add: (pairs) => void records.push(...pairs.map((p) => `${p.conversationId}/${p.messageId}`)) },
    },
  });
  await core.reload();
  core.merge("c1", live);
  const stored: MessageRecord[][] = [];
  const syncs: string[][] = [];
  const passes: string[][] = [];
  const logs: string[] = [];
  const handlers = new Map<SyncPageEvent, () => void>();
  let visible = true;
  let cleanups = 0;
  const sync = new RetentionSync({
    overlay,
    held: () => [...core.get_snapshot().liveMessages.values()].flat(),
    conversations: () => core.get_snapshot().conversations,
    hiddenIds: () => ["h1"],
    applyDeletions: (id, ids) => core.apply_deletions(id, ids),
    store: (messages) => (stored.push([...messages]), options.storeFails ? Promise.reject(new Error("disk")) : Promise.resolve()),
    syncRetention: (ids) => (syncs.push([...ids]), Promise.resolve()),
    deletionPasses: (ids) => (passes.push([...ids]), Promise.resolve()),
    fileCleanup: () => void (cleanups += 1),
    visible: () => visible,
    listen: (event, handler) => (handlers.set(event, handler), () => handlers.delete(event)),
    setTimeout: (cb, ms) => setTimeout(cb, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    log: (m) => void logs.push(m),
  });
  core.subscribe(() => sync.refresh());
  sync.start();
  return {
    core, overlay, sync, removals, records, stored, syncs, passes, logs, handlers,
    cleanups: () => cleanups,
    hide: () => void (visible = false),
  };
}

describe("RetentionSync", () => {
  it("an expiry on screen leaves live store, cache and records once, never again", async () => {
    const expiring = message({ id: "e1", seq: "1", conversationId: "c1", text: "会过期", expiresAt: new Date(START + 60_000).toISOString(), retentionVersion: "1" });
    const h = await harness([expiring, message({ id: "k1", seq: "2", conversationId: "c1" })]);
    expect(h.removals).toEqual([]);
    await vi.advanceTimersByTimeAsync(61_000);
    expect(h.removals).toEqual([["e1"]]);
    expect(h.records).toEqual(["c1/e1"]);
    const live = h.core.get_snapshot().liveMessages.get("c1")!;
    expect(live.find((m) => m.id === "e1")?.text).toBeNull();
    // Later changes of the list or the overlay never apply it again.
    h.core.merge("c1", [message({ id: "k2", seq: "3", conversationId: "c1" })]);
    h.overlay.apply_retention([{ id: "e1", conversationId: "c1", expiresAt: new Date(START).toISOString(), retentionVersion: "2", deleted: true }]);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(h.removals).toEqual([["e1"]]);
    expect(h.records).toEqual(["c1/e1"]);
    h.sync.dispose();
  });

  it("saves newer expiry data of a held message once per version; a failure is logged", async () => {
    const held = message({ id: "m1", seq: "1", conversationId: "c1", expiresAt: null, retentionVersion: "0" });
    const h = await harness([held], { storeFails: true });
    const later = new Date(START + 86_400_000).toISOString();
    h.overlay.apply_retention([{ id: "m1", conversationId: "c1", expiresAt: later, retentionVersion: "1", deleted: false }]);
    h.sync.refresh();
    h.sync.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.stored.map((batch) => batch.map((m) => [m.id, m.expiresAt, m.retentionVersion]))).toEqual([[["m1", later, "1"]]]);
    expect(h.logs).toEqual([SAVE_EXPIRY_FAILED]);
    h.sync.dispose();
  });

  it("walks the retention state at start, on page events and every 5 minutes, only while visible; the 60 s pass takes hidden ones", async () => {
    const h = await harness([]);
    expect(h.syncs).toEqual([["c1", "c2"]]);
    h.handlers.get("online")!();
    h.handlers.get("pageshow")!();
    expect(h.syncs).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(PERIODIC_PASS_MS);
    expect(h.passes).toEqual([["c1", "c2", "h1"]]);
    expect(h.cleanups()).toBe(1);
    await vi.advanceTimersByTimeAsync(RETENTION_INTERVAL_MS - PERIODIC_PASS_MS);
    expect(h.syncs).toHaveLength(4);
    h.hide();
    h.handlers.get("visible")!();
    await vi.advanceTimersByTimeAsync(RETENTION_INTERVAL_MS);
    expect(h.syncs).toHaveLength(4);
    expect(h.passes).toHaveLength(5);
    h.sync.dispose();
    await vi.advanceTimersByTimeAsync(RETENTION_INTERVAL_MS);
    expect(h.passes).toHaveLength(5);
  });
});

it("shows its user texts as written", () => {
  expect(SAVE_EXPIRY_FAILED).toBe("保存消息截止时间失败");
});
