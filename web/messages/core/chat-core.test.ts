import { describe, expect, it, vi } from "vitest";
import { api_request } from "../../service/client/api";
import { set_session_access } from "../../service/client/session-state";
import { deferred, install_fake_fetch, json_reply, type FakeCall, use_signed_in_session } from "../../service/client/test-fetch";
import type { RealtimeNotice } from "../../service/realtime/realtime-notices";
import { ChatCore, type ChatCoreDeps } from "./chat-core";
import type { CatchUp, PageEvent, QueryCacheLike } from "../model/chat-core-seams";
import { merge_conversation_snapshot } from "../model/conversation-snapshot";
import type { ConversationRecord } from "../model/records";
import { direct, group, message } from "../model/test-records";
import { group_roster_query } from "../view/view-names";

const SESSION = { user: { id: "me", displayName: "Me", avatarId: 1, accountNumber: "10001" }, deviceId: "d1", sessionId: "s1" };

type Reply = unknown | (() => Promise<Response> | Response);

/** A scripted service: each path answers the next of its queued replies (the last one repeats). */
function service(script: Record<string, Reply[]>) {
  const queues = new Map(Object.entries(script).map(([k, v]) => [k, [...v]]));
  const fake = install_fake_fetch((call: FakeCall) => {
    const queue = queues.get(call.path);
    if (!queue || queue.length === 0) return json_reply(404, { error: "not_found" });
    const next = queue.length > 1 ? queue.shift() : queue[0];
    return typeof next === "function" ? (next as () => Response)() : json_reply(200, next);
  });
  return { calls: fake.calls, queues };
}

const snapshot = (conversations: ConversationRecord[], extra: Record<string, unknown> = {}) => ({ conversations, ...extra });
const requests = (...ids: string[]) => ({
  incoming: ids.map((id, i) => ({ id, user: { id: `u-${id}`, displayName: id, avatarId: 1 }, message: "", source: "", sourceGroupName: "", createdAt: `2026-01-0${i + 1}T00:00:00.000Z` })),
});

interface Harness {
  core: ChatCore;
  realtime: { receiver: (n: RealtimeNotice) => void; started: number; stopped: number };
  removed: { queryKey: readonly unknown[]; predicate?: (q: { queryKey: readonly unknown[] }) => boolean }[];
  walks: string[];
  events: Map<PageEvent, () => void>;
  dispatched: string[];
  logs: string[];
  storage: Map<string, string>;
}

function make_core(overrides: Partial<ChatCoreDeps> = {}, catch_up: Partial<CatchUp> = {}): Harness {
  const realtime = { receiver: (_n: RealtimeNotice) => {}, started: 0, stopped: 0 };
  const removed: Harness["removed"] = [];
  const walks: string[] = [];
  const events = new Map<PageEvent, () => void>();
  const dispatched: string[] = [];
  const logs: string[] = [];
  const storage = new Map<string, string>();
  const queries: QueryCacheLike = { removeQueries: (f) => void removed.push(f) };
  const core = new ChatCore({
    session: SESSION,
    get: (path, signal) => api_request(path, { signal, expectedSessionId: SESSION.sessionId }),
    realtime: (receiver) => {
      realtime.receiver = receiver;
      return { start: () => void realtime.started++, stop: () => void realtime.stopped++ };
    },
    keyPass: () => Promise.resolve(),
    isLocked: () => false,
    queries,
    retryDelays: [1, 1, 1],
    storage: {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
      removeItem: (k) => void storage.delete(k),
    },
    events: {
      listen: (name, handler) => {
        events.set(name, handler);
        return () => events.delete(name);
      },
      dispatch: (name) => void dispatched.push(name),
    },
    log: (m) => void logs.push(m),
    seams: {
      catchUp: {
        deletion_pass: (id, p) => void walks.push(`deletion ${id}${p ? " prioritised" : ""}`),
        expiry_pass: (id) => void walks.push(`expiry ${id}`),
        recall_catch_up: (id, p) => void walks.push(`recall ${id}${p ? " prioritised" : ""}`),
        dispose: () => {},
        ...catch_up,
      },
    },
    ...overrides,
  });
  return { core, realtime, removed, walks, events, dispatched, logs, storage };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

use_signed_in_session({ fakeTimers: true });

describe("session start", () => {
  it("loads snapshot and requests once, starts one real-time client and commits with one notification per change", async () => {
    const s = service({ "/conversations?summary=1": [snapshot([direct("c1"), group("g1")])], "/contact-requests?scope=incoming": [requests("r1")] });
    const h = make_core();
    const changes = vi.fn();
    h.core.subscribe(changes);
    h.core.start();
    await flush();
    expect(s.calls.map((c) => c.path).sort()).toEqual(["/contact-requests?scope=incoming", "/conversations?summary=1"]);
    expect(h.realtime.started).toBe(1);
    const state = h.core.get_snapshot();
    expect([...state.listedIds]).toEqual(["c1", "g1"]);
    expect(state.conversationLoad).toBe("ready");
    expect(state.requestLoad).toBe("ready");
    expect(state.contactRequests.map((r) => r.id)).toEqual(["r1"]);
    // The list starts "loading": one change per commit.
    expect(changes).toHaveBeenCalledTimes(2);
    expect(h.dispatched).toEqual(["quorvin-unread-changed", "quorvin-unread-changed"]);
    expect(s.calls[0]!.headers.Authorization).toBe("Bearer token");
  });

  it("the authenticated and disconnected notices drive online and reconnecting", async () => {
    service({ "/conversations?summary=1": [snapshot([])], "/contact-requests?scope=incoming": [requests()] });
    const h = make_core();
    h.core.start();
    h.realtime.receiver({ type: "authenticated" });
    expect(h.core.get_snapshot()).toMatchObject({ online: true, reconnecting: false });
    h.realtime.receiver({ type: "disconnected" });
    expect(h.core.get_snapshot()).toMatchObject({ online: false, reconnecting: true });
  });

  it("shows the key pass's text for the user (a keyring that cannot be used) as the notice", async () => {
    service({ "/conversations?summary=1": [snapshot([])], "/contact-requests?scope=incoming": [requests()] });
    const h = make_core({ keyPass: async () => "无法读取系统凭据存储中保存的登录，请解锁后重试。" });
    h.core.start();
    await flush();
    expect(h.core.get_snapshot().callNotice).toBe("无法读取系统凭据存储中保存的登录，请解锁后重试。");
  });

  it("logs a failed key pass with the migration text", async () => {
    service({ "/conversations?summary=1": [snapshot([])], "/contact-requests?scope=incoming": [requests()] });
    const h = make_core({ keyPass: () => Promise.reject(new Error("x")) });
    h.core.start();
    await flush();
    expect(h.logs).toContain("旧文件密钥迁移尚未完成，下次登录将继续");
  });

  it("reads the selection saved for an update reload once, at start, and removes it", () => {
    service({ "/conversations?summary=1": [snapshot([])], "/contact-requests?scope=incoming": [requests()] });
    const h_removed: string[] = [];
    const h = make_core({
      storage: {
        getItem: (k) => (k === "quorvin:update-conversation:me" ? "c9" : null),
        setItem: () => {},
        removeItem: (k) => void h_removed.push(k),
      },
    });
    expect(h_removed).toEqual([]);
    h.core.start();
    expect(h.core.get_snapshot().selected).toBe("c9");
    expect(h_removed).toEqual(["quorvin:update-conversation:me"]);
    const saver = make_core();
    saver.core.set_selected("c2");
    saver.core.save_selection_for_update();
    expect(saver.storage.get("quorvin:update-conversation:me")).toBe("c2");
  });

  it("resumes 150 ms after the last of focus, page show, online or visible", async () => {
    const s = service({ "/conversations?summary=1": [snapshot([direct("c1")])], "/contact-requests?scope=incoming": [requests()] });
    const h = make_core();
    h.core.start();
    await flush();
    const before = s.calls.length;
    h.events.get("focus")!();
    await vi.advanceTimersByTimeAsync(100);
    h.events.get("visible")!();
    await vi.advanceTimersByTimeAsync(149);
    expect(s.calls.length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.calls.length).toBe(before + 2);
  });
});

describe("snapshot commit", () => {
  it("a new historyStartSeq drops the group's live messages and its roster query", async () => {
    service({
      "/conversations?summary=1": [snapshot([group("g1", { historyStartSeq: "5" }), group("g2", { historyStartSeq: "1" })]), snapshot([group("g1", { historyStartSeq: "9" }), group("g2", { historyStartSeq: "1" })])],
      "/contact-requests?scope=incoming": [requests()],
    });
    const h = make_core();
    h.core.start();
    await flush();
    h.core.merge("g1", [message({ id: "a", conversationId: "g1", seq: "4" }), message({ id: "b", conversationId: "g1", seq: "6" })]);
    h.core.merge("g2", [message({ id: "c", conversationId: "g2", seq: "2" })]);
    expect(h.core.get_snapshot().liveMessages.get("g1")!.map((m) => m.id)).toEqual(["b"]);
    h.removed.length = 0;
    await h.core.reload();
    expect(h.core.get_snapshot().liveMessages.has("g1")).toBe(false);
    expect(h.core.get_snapshot().liveMessages.get("g2")!.map((m) => m.id)).toEqual(["c"]);
    const predicate = h.removed[0]!.predicate!;
    expect(h.removed[0]!.queryKey).toEqual(["group-roster", "s1"]);
    // The keys the view builds: the rejoined group's roster goes, the unchanged group's stays.
    const roster = (id: string) => ({ queryKey: group_roster_query("s1", id, () => Promise.resolve({ members: [] })).queryKey });
    expect(predicate(roster("g1"))).toBe(true);
    expect(predicate(roster("g2"))).toBe(false);
    expect(predicate(roster("gone"))).toBe(true);
  });

  it("a snapshot with unchanged boundaries keeps every listed group's roster", async () => {
    service({
      "/conversations?summary=1": [snapshot([group("g1", { historyStartSeq: "5" }), group("g2")])],
      "/contact-requests?scope=incoming": [requests()],
    });
    const h = make_core();
    h.core.start();
    await flush();
    h.removed.length = 0;
    await h.core.reload();
    const roster = (id: string) => ({ queryKey: group_roster_query("s1", id, () => Promise.resolve({ members: [] })).queryKey });
    for (const f of h.removed) {
      expect(f.predicate?.(roster("g1")) ?? true).toBe(false);
      expect(f.predicate?.(roster("g2")) ?? true).toBe(false);
    }
  });

  it("a selected conversation missing from a snapshot is removed and deselected; it comes back when listed again", async () => {
    service({
      "/conversations?summary=1": [snapshot([direct("c1"), direct("c2")]), snapshot([direct("c2")]), snapshot([direct("c1"), direct("c2")])],
      "/contact-requests?scope=incoming": [requests()],
    });
    const h = make_core();
    h.core.start();
    await flush();
    h.core.set_selected("c1");
    h.core.merge("c1", [message({ conversationId: "c1" })]);
    await h.core.reload();
    let state = h.core.get_snapshot();
    expect(state.selected).toBe("");
    expect([...state.removedIds]).toEqual(["c1"]);
    expect(state.liveMessages.has("c1")).toBe(false);
    h.core.merge("c1", [message({ conversationId: "c1" })]);
    expect(h.core.get_snapshot().liveMessages.has("c1")).toBe(false);
    await h.core.reload();
    state = h.core.get_snapshot();
    expect([...state.removedIds]).toEqual([]);
  });

  it("a presence notice that arrives while the snapshot is in flight is applied to it", async () => {
    const held = deferred<Response>();
    service({
      "/conversations?summary=1": [() => held.promise],
      "/contact-requests?scope=incoming": [requests()],
    });
    const h = make_core();
    h.core.start();
    await flush();
    h.realtime.receiver({ type: "presenceChanged", userId: "peer-c1", online: true, groupOnlineCounts: { g1: 2 } });
    held.resolve(json_reply(200, snapshot([direct("c1"), group("g1")])));
    await flush();
    const [c1, g1] = h.core.get_snapshot().conversations;
    expect(c1!.otherUser!.online).toBe(true);
    expect(g1!.group!.onlineMemberCount).toBe(2);
  });

  it.each([
    ["from the reply's list", { notificationMutedConversationIds: ["c2"] }, ["c2"]],
    ["from the records when the reply has no list", {}, ["c1"]],
  ])("muted ids %s; everything counts as muted before the first snapshot", async (_name, extra, muted) => {
    const held = deferred<Response>();
    service({ "/conversations?summary=1": [() => held.promise], "/contact-requests?scope=incoming": [requests()] });
    const h = make_core();
    h.core.start();
    expect(h.core.is_muted("c1")).toBe(true);
    expect(h.core.is_muted("anything")).toBe(true);
    held.resolve(json_reply(200, snapshot([direct("c1", { notificationMuted: true }), direct("c2")], extra)));
    await flush();
    expect(["c1", "c2"].filter((id) => h.core.is_muted(id))).toEqual(muted);
  });

  it("read states keep the newer of the known one and the snapshot's; the list record keeps what its previous version knew newer", async () => {
    service({
      "/conversations?summary=1": [
        snapshot([direct("c1", { lastReadSeq: "20", unreadCount: 0, nextSeq: "20" })]),
        snapshot([direct("c1", { lastReadSeq: "10", unreadCount: 10, nextSeq: "21" })]),
      ],
      "/contact-requests?scope=incoming": [requests()],
    });
    const h = make_core();
    h.core.start();
    await flush();
    await h.core.reload();
    const state = h.core.get_snapshot();
    expect(state.readStates.get("c1")).toEqual({ lastReadSeq: "20", unreadCount: 0, nextSeq: "20" });
    expect(state.conversations[0]).toMatchObject({ lastReadSeq: "20", unreadCount: 0, nextSeq: "21" });
  });

  it("hands hidden ids to the preview checks and runs deletion passes for them and pending checks", async () => {
    service({
      "/conversations?summary=1": [snapshot([direct("c1"), direct("c2")], { hiddenConversationIds: ["h1"] })],
      "/contact-requests?scope=incoming": [requests()],
    });
    const hidden: string[][] = [];
    const h = make_core({ seams: undefined });
    const core = new ChatCore({
      ...h.core.deps,
      seams: {
        previewChecks: { set_hidden: (ids) => void hidden.push([...ids]), pending: (id) => id === "c2" },
        catchUp: { deletion_pass: (id) => void h.walks.push(id), expiry_pass: () => {}, recall_catch_up: () => {}, dispose: () => {} },
      },
    });
    await core.reload();
    expect(hidden).toEqual([["h1"]]);
    expect(h.walks.sort()).toEqual(["c2", "h1"]);
  });

  it("a reply that fails the shape check keeps the last list and ends in the error state after the retries", async () => {
    service({
      "/conversations?summary=1": [snapshot([direct("c1")]), { conversations: "nope" }],
      "/contact-requests?scope=incoming": [requests()],
    });
    const h = make_core();
    h.core.start();
    await flush();
    const failed = h.core.reload().catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(10);
    expect(await failed).toBe("会话列表格式无效");
    const state = h.core.get_snapshot();
    expect(state.conversationLoad).toBe("error");
    expect(state.conversations.map((c) => c.id)).toEqual(["c1"]);
  });

  it("a reply for a session that is no longer current is dropped", async () => {
    const held = deferred<Response>();
    service({ "/conversations?summary=1": [() => held.promise], "/contact-requests?scope=incoming": [requests()] });
    const h = make_core({ retryDelays: [] });
    const load = h.core.reload().catch((e: { code: string }) => e.code);
    await flush();
    set_session_access("other-token", "s2");
    held.resolve(json_reply(200, snapshot([direct("c1")])));
    expect(await load).toBe("session_changed");
    expect(h.core.get_snapshot().conversations).toEqual([]);
    expect(h.core.get_snapshot().conversationSnapshotReady).toBe(false);
  });
});

describe("merge_conversation_snapshot", () => {
  const peer = (lastReadSeq: string, id = "p") => ({ id, displayName: "P", avatarId: 1, accountNumber: "1", online: false, isFileAssistant: false, lastReadSeq });
  it.each<[string, ConversationRecord | undefined, ConversationRecord, Partial<ConversationRecord>]>([
    ["no previous record: the fresh one", undefined, direct("c", { lastReadSeq: "3" }), { lastReadSeq: "3" }],
    ["a higher previous read mark stays with its count", direct("c", { lastReadSeq: "9", unreadCount: 0 }), direct("c", { lastReadSeq: "8", unreadCount: 4 }), { lastReadSeq: "9", unreadCount: 0 }],
    ["a higher previous nextSeq stays with its last message", direct("c", { nextSeq: "100", lastMessage: { id: "m", seq: "100", text: "x", acceptedAt: "t" } }), direct("c", { nextSeq: "99" }), { nextSeq: "100", lastMessage: { id: "m", seq: "100", text: "x", acceptedAt: "t" } }],
    ["the group's online count stays when the fresh one lacks it", group("g", { group: { ...group("g").group!, onlineMemberCount: 2 } }), group("g"), { group: { ...group("g").group!, onlineMemberCount: 2 } }],
    ["a rejoined group takes the fresh record whole", group("g", { historyStartSeq: "1", lastReadSeq: "50" }), group("g", { historyStartSeq: "60", lastReadSeq: "59" }), { lastReadSeq: "59" }],
    ["the peer's higher read mark stays", direct("c", { otherUser: peer("7") }), direct("c", { otherUser: peer("6") }), { otherUser: peer("7") }],
    ["another peer's read mark does not", direct("c", { otherUser: peer("7", "p1") }), direct("c", { otherUser: peer("6", "p2") }), { otherUser: peer("6", "p2") }],
  ])("%s", (_name, previous, fresh, expected) => {
    expect(merge_conversation_snapshot(previous, fresh)).toMatchObject(expected);
  });
});

describe("selection", () => {
  it("choosing another conversation closes the group information opened for the one before; other panels stay", () => {
    const core = new ChatCore({ session: { user: { id: "me", displayName: "Me", avatarId: 1, accountNumber: "1" }, deviceId: "d1", sessionId: "s1" }, get: () => new Promise(() => {}), realtime: () => ({ start: () => {}, stop: () => {} }), keyPass: () => Promise.resolve(), isLocked: () => false });
    core.set_selected("g1");
    core.set_panel("groupInfoOpen", true);
    core.set_panel("lanOpen", true);
    core.set_selected("g1");
    expect(core.get_snapshot().panels).toMatchObject({ groupInfoOpen: true, lanOpen: true });
    core.set_selected("d1");
    expect(core.get_snapshot().panels).toMatchObject({ groupInfoOpen: false, lanOpen: true });
  });
});

describe("friend requests", () => {
  it("announces only ids seen after the first commit, and clears a selected request no longer pending", async () => {
    service({ "/conversations?summary=1": [snapshot([])], "/contact-requests?scope=incoming": [requests("r1"), requests("r1", "r2"), requests("r2")] });
    const announced: string[][] = [];
    const h = make_core({ seams: { requestNotifier: { announce: (list) => void announced.push(list.map((r) => r.id)) } } });
    h.core.start();
    await flush();
    h.core.set_selected("request:r1");
    await h.core.retry_requests();
    await h.core.reload_requests();
    expect(announced).toEqual([["r2"]]);
    expect(h.core.get_snapshot().selected).toBe("");
    expect(h.core.get_snapshot().requestsRevision).toBe(3);
  });
});

describe("resume_sync", () => {
  it("a forced pass makes an unforced one waiting for its loads stop before its walks", async () => {
    const held = deferred<Response>();
    service({
      "/conversations?summary=1": [() => held.promise, snapshot([direct("c1")])],
      "/contact-requests?scope=incoming": [requests()],
    });
    const h = make_core();
    const unforced = h.core.resume_sync(new AbortController().signal, false);
    await flush();
    const forced = h.core.resume_sync(new AbortController().signal, true);
    held.resolve(json_reply(200, snapshot([direct("c1")])));
    await Promise.all([unforced, forced]);
    expect(h.walks).toEqual(["deletion c1 prioritised", "expiry c1", "recall c1 prioritised"]);
  });

  it("an unforced pass walks every listed conversation without the expiry pass", async () => {
    service({ "/conversations?summary=1": [snapshot([direct("c1"), group("g1")])], "/contact-requests?scope=incoming": [requests()] });
    const h = make_core();
    await h.core.resume_sync(new AbortController().signal, false);
    expect(h.walks).toEqual(["deletion c1", "recall c1", "deletion g1", "recall g1"]);
  });
});

describe("operations", () => {
  it("refresh_conversation_availability answers at once for a listed conversation and reloads for another", async () => {
    const s = service({ "/conversations?summary=1": [snapshot([direct("c1")]), snapshot([direct("c1"), direct("c2")])], "/contact-requests?scope=incoming": [requests()] });
    const h = make_core();
    await h.core.reload();
    const loads = s.calls.length;
    expect(await h.core.refresh_conversation_availability("c1")).toBe(true);
    expect(s.calls.length).toBe(loads);
    expect(await h.core.refresh_conversation_availability("c2")).toBe(true);
    expect(await h.core.refresh_conversation_availability("c3")).toBe(false);
  });

  it("apply_group_avatar changes the avatar only while it is still the old one", async () => {
    service({ "/conversations?summary=1": [snapshot([group("g1")])], "/contact-requests?scope=incoming": [requests()] });
    const h = make_core();
    await h.core.reload();
    void h.core.apply_group_avatar("g1", 99, 5);
    expect(h.core.get_snapshot().conversations[0]!.group!.avatarId).toBe(3);
    void h.core.apply_group_avatar("g1", 3, 5);
    expect(h.core.get_snapshot().conversations[0]!.group!.avatarId).toBe(5);
  });

  it("open_conversation closes the panels, selects, and clears the selection when the conversation stays missing", async () => {
    service({ "/conversations?summary=1": [snapshot([direct("c1")])], "/contact-requests?scope=incoming": [requests()] });
    const opened: string[] = [];
    const h = make_core({ onNotificationOpen: (id) => void opened.push(id) });
    await h.core.reload();
    h.core.set_panel("settingsOpen", true);
    h.core.set_search_query("abc");
    await h.core.open_conversation("c1");
    expect(h.core.get_snapshot()).toMatchObject({ selected: "c1", searchQuery: "", entryRequest: 1, activeName: "Peer c1" });
    expect(h.core.get_snapshot().panels.settingsOpen).toBe(false);
    await h.core.open_conversation("missing");
    expect(h.core.get_snapshot().selected).toBe("");
    expect(opened).toEqual(["c1", "missing"]);
  });

  it("ingest_messages keeps only listed conversations and messages at or above a group's boundary, and logs cache failures", async () => {
    service({ "/conversations?summary=1": [snapshot([group("g1", { historyStartSeq: "10" })])], "/contact-requests?scope=incoming": [requests()] });
    const stored: string[][] = [];
    const h = make_core({
      cache: {
        store_cached_messages: (list) => (stored.push(list.map((m) => m.id)), Promise.reject(new Error("disk"))),
        remove_cached_messages: () => Promise.resolve(),
        set_cached_history_boundary: () => {},
      },
    });
    await h.core.reload();
    h.core.ingest_messages("unlisted", [message({ id: "u" })], true);
    h.core.ingest_messages("g1", [message({ id: "old", seq: "9" }), message({ id: "new", seq: "10" })], false);
    await flush();
    expect(stored).toEqual([["new"]]);
    expect(h.core.get_snapshot().liveMessages.has("g1")).toBe(false);
    expect(h.logs).toContain("写入消息缓存失败");
  });

  it("dispose aborts loads, stops the real-time client, drops the session's rosters and commits nothing later", async () => {
    const held = deferred<Response>();
    const s = service({ "/conversations?summary=1": [() => held.promise], "/contact-requests?scope=incoming": [requests()] });
    const h = make_core();
    h.core.start();
    await flush();
    h.core.dispose();
    expect(s.calls.find((c) => c.path === "/conversations?summary=1")!.signal!.aborted).toBe(true);
    expect(h.realtime.stopped).toBe(1);
    expect(h.removed.at(-1)).toEqual({ queryKey: ["group-roster", "s1"] });
    expect(h.events.size).toBe(0);
    held.resolve(json_reply(200, snapshot([direct("c1")])));
    await flush();
    expect(h.core.get_snapshot().conversations).toEqual([]);
  });
});

describe("sending through the core", () => {
  it("drops the pending text once its accepted copy is merged, blocks updates while submitting, retries on focus", async () => {
    const { DraftStore } = await import("../compose/draft-store");
    const { update_block_reason } = await import("../../updates/update-guard");
    const held = deferred<Response>();
    let posts = 0;
    const s = service({
      "/conversations?summary=1": [snapshot([direct("c1")])],
      "/contact-requests?scope=incoming": [requests()],
      "/conversations/c1/messages": [
        () => {
          posts += 1;
          return posts === 1 ? held.promise : json_reply(200, { message: message({ id: "srv-1", conversationId: "c1", senderUserId: "me", clientMessageId: "x", seq: "5" }) });
        },
      ],
    });
    const h = make_core();
    const drafts = new DraftStore("me", null);
    h.core.set_drafts(drafts);
    h.core.start();
    await flush();
    h.realtime.receiver({ type: "authenticated" });
    h.core.set_selected("c1");
    drafts.set_text("c1", "你好");
    h.core.operations.quote_message(message({ id: "q1", conversationId: "c1" }), "对方");
    expect(update_block_reason()).toBe("请先完成消息发送、编辑或引用，再更新");
    await h.core.operations.send();
    await flush();
    // The post holds a busy token while it runs.
    expect(update_block_reason()).toBe("有正在处理的操作，请完成后更新");
    const pending = h.core.operations.state.pending;
    expect(pending.map((p) => [p.conversationId, p.text, p.sendState])).toEqual([["c1", "你好", "sending"]]);
    // The reply is lost: the send fails and waits for its retry.
    held.resolve(json_reply(503, { error: "unavailable" }));
    await flush();
    expect(h.core.operations.state.pending[0]!.sendState).toBe("failed");
    await vi.advanceTimersByTimeAsync(1_000);
    h.events.get("focus")!();
    await flush();
    expect(s.calls.filter((c) => c.path === "/conversations/c1/messages")).toHaveLength(2);
    // The accepted copy (same sender and client id) reaches the live store: the pending row goes.
    const cmid = h.core.operations.state.pending[0]?.clientMessageId ?? "";
    h.core.merge("c1", [message({ id: "srv-1", conversationId: "c1", senderUserId: "me", clientMessageId: cmid, seq: "5" })]);
    expect(h.core.operations.state.pending).toEqual([]);
    expect(update_block_reason()).toBeNull();
    h.core.dispose();
  });
});
