// The periodic (60 s) pass of the catch-up: the file clean-up, then a deletion pass for each of
// 200 listed conversations whose deletion lists hold 1,000 entries each (five pages of 200),
// every page applied through the chat core's `apply_deletions` into the live store, the overlay,
// the deletion records (in localStorage, as the layout keeps them) and a counting cache fake.
// Service and cache answer in a task of their own, as the network and the shell do. Measured: the
// pass's time, the longest task while it runs (the longest gap between heartbeat tasks, an upper
// bound) and the cache calls. In the program's WebKit the figures go to `bench_report`; in a
// plain browser to `window.benchResult`.
import { ChatCore } from "../../../web/messages/core/chat-core";
import { create_session_catch_up } from "../../../web/messages/catch-up/session-catch-up";
import { PERIODIC_PASS_MS, RetentionSync } from "../../../web/messages/catch-up/retention-sync";
import { run_deletion_passes, sync_retention } from "../../../web/messages/catch-up/walks";
import { DeletedRecordStore } from "../../../web/messages/menu/deleted-records";
import {
  overlay_apply,
  overlay_apply_retention,
  overlay_expired_entries,
  overlay_ingest,
  overlay_mark_deleted,
  overlay_reset,
  overlay_retain,
  overlay_seam,
  overlay_subscribe,
} from "../../../web/messages/menu/message-overlay";
import { report_bench } from "../../page-report";

const CONVERSATIONS = 200;
const DELETIONS = 1_000;
const PAGE = 200;
const TARGET_MS = 50;

const conversation_id = (i: number) => `00000000-0000-4000-8000-${i.toString(16).padStart(12, "0")}`;
const message_id = (c: number, n: number) => `${c.toString(16).padStart(4, "0")}0000-0000-4000-8000-${n.toString(16).padStart(12, "0")}`;

function snapshot(): unknown {
  const conversations = Array.from({ length: CONVERSATIONS }, (_, i) => ({
    id: conversation_id(i),
    kind: "DIRECT",
    otherUser: { id: `u-${i}`, displayName: `用户 ${i}`, avatarId: 1, accountNumber: String(100000 + i), online: false, isFileAssistant: false, lastReadSeq: "0" },
    lastMessage: { id: message_id(i, DELETIONS + 1), seq: String(DELETIONS + 1), text: `最近的一条消息 ${i}`, acceptedAt: "2026-01-01T00:00:00.000Z", expiresAt: null, retentionVersion: "0" },
    lastReadSeq: String(DELETIONS + 1),
    unreadCount: 0,
    nextSeq: String(DELETIONS + 1),
    pinnedAt: null,
    notificationMuted: false,
    createdAt: "2025-12-01T00:00:00.000Z",
  }));
  return { conversations, hiddenConversationIds: [], notificationMutedConversationIds: [] };
}

/** Answers in a task of its own (a message-channel task: no timer clamping). */
const channel = new MessageChannel();
const queued: (() => void)[] = [];
channel.port1.onmessage = () => queued.shift()?.();
function next_task<T>(value: () => T): Promise<T> {
  return new Promise((resolve, reject) => {
    queued.push(() => {
      try {
        resolve(value());
      } catch (error) {
        reject(error);
      }
    });
    channel.port2.postMessage(0);
  });
}

const index_of = new Map(Array.from({ length: CONVERSATIONS }, (_, i) => [conversation_id(i), i]));

/** The service: the snapshot and each conversation's deletion list, 200 a page. */
function get(path: string): Promise<unknown> {
  return next_task(() => {
    const deletions = /^\/conversations\/([^/]+)\/deletions\?afterSeq=(\d+)$/.exec(path);
    if (deletions) {
      const c = index_of.get(decodeURIComponent(deletions[1]!))!;
      const after = Number(deletions[2]);
      const messages = [];
      for (let n = after + 1; n <= Math.min(after + PAGE, DELETIONS); n++) messages.push({ id: message_id(c, n), seq: String(n) });
      return { messages, hasMore: after + PAGE < DELETIONS };
    }
    if (/^\/conversations\/[^/]+\/retention-state\?/.test(path)) return { messages: [], hasMore: false, serverNow: new Date().toISOString() };
    if (path.startsWith("/conversations")) return snapshot();
    throw new Error(`unexpected request ${path}`);
  });
}

/** The longest gap between heartbeat tasks while `run` is going: an upper bound of the longest task. */
async function with_heartbeat(run: () => Promise<void>): Promise<{ ms: number; longest: number; beats: number }> {
  const beat = new MessageChannel();
  let last = performance.now();
  let longest = 0;
  let beats = 0;
  let going = true;
  beat.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    beats += 1;
    if (going) beat.port2.postMessage(0);
  };
  const start = performance.now();
  beat.port2.postMessage(0);
  await run();
  const ms = performance.now() - start;
  going = false;
  longest = Math.max(longest, performance.now() - last);
  beat.port1.close();
  return { ms, longest, beats };
}

async function measure(): Promise<string> {
  const user = "bench-user";
  overlay_reset(user);
  localStorage.clear();
  const cache = { removals: 0, ids: 0, empty: 0 };
  let file_cleanups = 0;
  const records = new DeletedRecordStore({
    userId: user,
    storage: localStorage,
    timers: { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (handle) => clearTimeout(handle as number) },
    log: () => {},
    markDeleted: (ids) => overlay_mark_deleted(ids),
  });
  const memory = new Map<string, string>();
  const catch_up = create_session_catch_up({
    userId: user,
    get,
    checks: {
      storage: {
        getItem: (key) => memory.get(key) ?? null,
        setItem: (key, value) => void memory.set(key, value),
        removeItem: (key) => void memory.delete(key),
        keys: () => [...memory.keys()],
      },
    },
    applyRetention: (entries) => overlay_apply_retention(entries, true),
    removeCached: () => Promise.resolve(),
    clockSample: () => {},
    serverNow: () => Date.now(),
    monotonicNow: () => performance.now(),
    log: () => {},
  });
  const core = new ChatCore({
    session: { user: { id: user, displayName: "基准", avatarId: 1, accountNumber: "10001" }, deviceId: "d", sessionId: "s" },
    get,
    realtime: () => ({ start: () => {}, stop: () => {} }),
    keyPass: async () => {},
    isLocked: () => false,
    log: () => {},
    cache: {
      store_cached_messages: () => Promise.resolve(),
      remove_cached_messages: (_conversation, ids) => {
        cache.removals += 1;
        cache.ids += ids.length;
        if (ids.length === 0) cache.empty += 1;
        return next_task(() => {});
      },
      set_cached_history_boundary: () => {},
    },
    seams: {
      overlay: overlay_seam,
      catchUp: catch_up.catchUp,
      previewChecks: catch_up.previewChecks,
      deleted: { has: (c, m) => records.has(c, m), add: (pairs) => records.add(pairs) },
    },
  });
  catch_up.bind({
    selected: () => core.get_snapshot().selected,
    applyDeletions: (id, ids) => core.apply_deletions(id, ids),
    merge: (id, messages) => core.merge(id, messages),
    held: (id) => core.get_snapshot().liveMessages.get(id) ?? [],
    lastMessageId: (id) => core.listed_record(id)?.lastMessage?.id,
  });
  await core.reload();
  if (core.get_snapshot().conversations.length !== CONVERSATIONS) throw new Error("the snapshot was not committed");

  // The sync with its timers held: the 60 s timer is fired by hand.
  const timers = new Map<number, () => void>();
  let pass: Promise<void> | null = null;
  let retention: Promise<void> | null = null;
  const sync = new RetentionSync({
    overlay: { retain: overlay_retain, ingest: overlay_ingest, apply_retention: overlay_apply_retention, apply: overlay_apply, expired_entries: overlay_expired_entries, subscribe: overlay_subscribe },
    held: () => [...core.get_snapshot().liveMessages.values()].flat(),
    conversations: () => core.get_snapshot().conversations,
    hiddenIds: () => catch_up.checks.hidden_ids(),
    applyDeletions: (id, ids) => core.apply_deletions(id, ids),
    store: () => Promise.resolve(),
    syncRetention: (ids, prioritised) => (retention = sync_retention(catch_up.walks, ids, prioritised)),
    deletionPasses: (ids, prioritised) => (pass = run_deletion_passes(catch_up.walks, ids, prioritised)),
    fileCleanup: () => void (file_cleanups += 1),
    visible: () => true,
    listen: () => () => {},
    setTimeout: (callback, ms) => (timers.set(ms, callback), ms),
    clearTimeout: () => {},
    log: () => {},
  });
  // The start's retention walks (empty here) are done before the pass.
  sync.start();
  if (!retention) throw new Error("the start asked for no retention walk");
  await retention;

  const figures = await with_heartbeat(async () => {
    timers.get(PERIODIC_PASS_MS)!();
    if (!pass) throw new Error("the periodic pass did not start");
    await pass;
  });
  // The records reach storage 100 ms after the last addition: that write is timed too.
  const write = await with_heartbeat(() => new Promise((resolve) => setTimeout(resolve, 300)));
  sync.dispose();
  core.dispose();
  const expected = CONVERSATIONS * (DELETIONS / PAGE);
  const ok = cache.removals === expected && cache.ids === CONVERSATIONS * DELETIONS && cache.empty === 0 && file_cleanups === 1;
  return [
    `periodic pass: ${CONVERSATIONS} conversations × ${DELETIONS} deletions (${expected} pages of ${PAGE})`,
    `  pass time ${figures.ms.toFixed(0)} ms; longest task ≤ ${figures.longest.toFixed(1)} ms (${figures.beats} heartbeats)`,
    `  cache calls ${cache.removals} (${cache.ids} ids, ${cache.empty} empty; one per conversation and page: ${ok ? "yes" : "no"}); file clean-ups ${file_cleanups}`,
    `  records written to storage afterwards: longest task ≤ ${write.longest.toFixed(1)} ms`,
    `  target: no task over ${TARGET_MS} ms: ${figures.longest <= TARGET_MS && write.longest <= TARGET_MS ? "met" : "missed"}`,
    ok ? "" : "bench failed: the cache calls are not one per conversation and page",
  ].filter(Boolean).join("\n");
}

report_bench(measure());
