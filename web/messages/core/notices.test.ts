import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import type { RealtimeNotice } from "../../service/realtime/realtime-notices";
import { deferred, install_fake_fetch, json_reply, type FakeCall, use_signed_in_session } from "../../service/client/test-fetch";
import { contacts_key, group_roster_key, type ChatCache, type ChatSeams, type NotificationRequestLike, type QueryCacheLike } from "../model/chat-core-seams";
import { MessageOverlayState } from "../menu/message-overlay";
import { query_seam } from "../model/query-seam";
import type { ConversationRecord, MessageRecord } from "../model/records";
import { test_core } from "./test-core";
import type { PanelName } from "./core-state";
import { attachment, direct, group, message } from "../model/test-records";


const request = (id: string) => ({ id, user: { id: `u-${id}`, displayName: `Asker ${id}`, avatarId: 1 }, message: "", source: "", sourceGroupName: "", createdAt: "2026-01-01T00:00:00.000Z" });

interface World {
  conversations: ConversationRecord[];
  requests: ReturnType<typeof request>[];
}

/** A service answering the snapshot and the requests from `world`, counting the requests made. */
function service(world: World) {
  return install_fake_fetch((call: FakeCall) => {
    if (call.path === "/conversations?summary=1") return json_reply(200, { conversations: world.conversations });
    if (call.path === "/contact-requests?scope=incoming") return json_reply(200, { incoming: world.requests });
    return json_reply(404, { error: "not_found" });
  });
}

interface Options {
  notificationsOn?: boolean;
  active?: boolean;
  cache?: Partial<ChatCache>;
  seams?: Partial<ChatSeams>;
  queries?: QueryCacheLike;
}

function harness(options: Options = {}) {
  const notified: NotificationRequestLike[] = [];
  const sounds: string[] = [];
  const reminders: number[] = [];
  const unread: { entries: unknown[]; invalid: string[] }[] = [];
  const dispatched: { name: string; detail?: unknown }[] = [];
  const walks: string[] = [];
  const deleted = new Set<string>();
  const logs: string[] = [];
  const retention: { ids: string[]; allow_equal?: boolean }[] = [];
  const recalled_texts: string[] = [];
  const reconnects: number[] = [];
  let active = options.active ?? false;
  const { core, notice } = test_core({
    queries: options.queries ?? null,
    cache: { store_cached_messages: () => Promise.resolve(), remove_cached_messages: () => Promise.resolve(), set_cached_history_boundary: () => {}, ...options.cache },
    events: { listen: () => () => {}, dispatch: (name, detail) => void dispatched.push({ name, detail }), active: () => active },
    log: (m) => void logs.push(m),
    seams: {
      notifications: {
        enabled: () => options.notificationsOn ?? true,
        notify: (r) => void notified.push(r),
        syncUnread: (entries, invalid) => void unread.push({ entries, invalid }),
        remind: () => void reminders.push(1),
      },
      sounds: { install: () => () => {}, play: (kind, key) => void sounds.push(`${kind} ${key}`) },
      deleted: {
        has: (c, m) => deleted.has(`${c}/${m}`),
        add: (pairs) => pairs.forEach((p) => deleted.add(`${p.conversationId}/${p.messageId}`)),
      },
      catchUp: {
        deletion_pass: () => {},
        expiry_pass: (id, p) => void walks.push(`expiry ${id}${p ? " prioritised" : ""}`),
        recall_catch_up: (id, p) => void walks.push(`recall ${id}${p ? " prioritised" : ""}`),
        dispose: () => {},
      },
      overlay: {
        ingest: () => {},
        apply: (m) => m,
        is_gone: () => false,
        mark_deleted: () => {},
        mark_recalled: () => {},
        apply_retention: (entries, allow_equal) => void retention.push({ ids: entries.map((e) => e.id), allow_equal }),
      },
      recalledText: (m) => void recalled_texts.push(m.text ?? ""),
      readMarks: { reconnected: () => void reconnects.push(1) },
      ...options.seams,
    },
  });
  return {
    core,
    send: notice,
    notified,
    sounds,
    reminders,
    unread,
    dispatched,
    walks,
    deleted,
    logs,
    retention,
    recalled_texts,
    reconnects,
    set_active: (value: boolean) => void (active = value),
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const paths = (calls: FakeCall[]) => calls.map((c) => c.path);
const incoming = (m: Partial<MessageRecord>, extra: { groupName?: string } = {}): RealtimeNotice => ({ type: "message", message: message(m), ...extra });

async function started(world: World, options: Options = {}) {
  const fake = service(world);
  const h = harness(options);
  h.core.start();
  await flush();
  fake.calls.length = 0;
  h.dispatched.length = 0;
  h.walks.length = 0;
  return { ...h, calls: fake.calls };
}

use_signed_in_session({ fakeTimers: true });

describe("the notice table", () => {
  it("fires the window events, hands retention and signals on, and ignores typing", async () => {
    const h = await started({ conversations: [direct("c1")], requests: [] });
    h.send({ type: "reactionsChanged", conversationId: "c1", messageId: "m1" });
    h.send({ type: "pinsChanged", conversationId: "c1" });
    h.send({ type: "retentionChanged", conversationId: "c1", messageId: "m1", expiresAt: null, retentionVersion: "" });
    h.send({ type: "retentionChanged", conversationId: "c1" });
    h.send({ type: "typing", conversationId: "c1", userId: "u2", active: true });
    expect(h.dispatched).toEqual([
      { name: "quorvin:reactions-changed", detail: { type: "reactionsChanged", conversationId: "c1", messageId: "m1" } },
      { name: "quorvin:pins-changed", detail: { conversationId: "c1" } },
      { name: "quorvin:pins-changed", detail: { conversationId: "c1" } },
      { name: "quorvin:pins-changed", detail: { conversationId: "c1" } },
    ]);
    // Only a strictly newer version is taken; a missing version reads "0".
    expect(h.retention).toEqual([{ ids: ["m1"], allow_equal: false }]);
    expect(h.walks).toEqual(["expiry c1 prioritised"]);
    await flush();
    expect(h.calls).toEqual([]);
  });

  it("a retention notice whose version is not above the known one changes nothing in the overlay", () => {
    const overlay = new MessageOverlayState({ now: () => 0, setTimeout: () => 0, clearTimeout: () => {}, visible: () => true, listen: () => () => {} });
    overlay.reset("me");
    overlay.apply_retention([{ id: "m1", conversationId: "c1", expiresAt: "2030-01-01T00:00:00.000Z", retentionVersion: "5", deleted: false }]);
    const h = harness({ seams: { overlay: { ...harness().core["seams"].overlay, apply_retention: (e, eq) => overlay.apply_retention(e, eq) } } });
    h.core.start();
    const before = overlay.version;
    h.send({ type: "retentionChanged", conversationId: "c1", messageId: "m1", expiresAt: null, retentionVersion: "5" });
    expect(overlay.version).toBe(before);
    h.send({ type: "retentionChanged", conversationId: "c1", messageId: "m1", expiresAt: null, retentionVersion: "6" });
    expect(overlay.version).toBeGreaterThan(before);
  });

  it("online state, profiles and contact changes", async () => {
    const world = { conversations: [direct("c1"), direct("fa", { otherUser: { ...direct("fa").otherUser!, id: "peer-c1", isFileAssistant: true } })], requests: [] };
    const h = await started(world);
    h.send({ type: "authenticated" });
    expect(h.core.get_snapshot()).toMatchObject({ online: true, reconnecting: false, contactsRevision: 1 });
    expect(h.reconnects).toEqual([1]);
    h.send({ type: "disconnected" });
    expect(h.core.get_snapshot()).toMatchObject({ online: false, reconnecting: true });
    h.send({ type: "profileUpdated", userId: "peer-c1", displayName: "Renamed", avatarId: 9 });
    h.send({ type: "profileUpdated", userId: "me", displayName: "New me", avatarId: 4 });
    const state = h.core.get_snapshot();
    expect(state.conversations.map((c) => c.otherUser?.displayName)).toEqual(["Renamed", "Peer fa"]);
    expect(state.profile).toEqual({ displayName: "New me", avatarId: 4 });
    await flush();
    h.calls.length = 0;
    h.send({ type: "contactsChanged" });
    await flush();
    expect(paths(h.calls).sort()).toEqual(["/contact-requests?scope=incoming", "/conversations?summary=1"]);
  });

  it("read receipts: the peer's mark only rises; the own user's reloads only for a new seq", async () => {
    const h = await started({ conversations: [direct("c1", { lastReadSeq: "5", nextSeq: "9", otherUser: { ...direct("c1").otherUser!, lastReadSeq: "4" } })], requests: [] });
    const peer = () => h.core.get_snapshot().conversations[0]!.otherUser!.lastReadSeq;
    h.send({ type: "receipt", conversationId: "c1", userId: "peer-c1", seq: "7" });
    h.send({ type: "receipt", conversationId: "c1", userId: "peer-c1", seq: "6" });
    h.send({ type: "receipt", conversationId: "c1", userId: "someone-else", seq: "9" });
    expect(peer()).toBe("7");
    h.send({ type: "receipt", conversationId: "c1", userId: "me", seq: "5" });
    await flush();
    expect(h.calls).toEqual([]);
    h.send({ type: "receipt", conversationId: "c1", userId: "me", seq: "6" });
    await flush();
    expect(paths(h.calls)).toEqual(["/conversations?summary=1"]);
    expect(h.core.get_snapshot().receiptRevision).toBe(5);
  });

  it("a recall of a held message merges its recalled form and keeps an own text; one held nowhere runs the catch-up, prioritised", async () => {
    const h = await started({ conversations: [direct("c1", { nextSeq: "1" })], requests: [] });
    h.send(incoming({ id: "m2", seq: "2", senderUserId: "me", senderDeviceId: "d1", text: "typo" }));
    h.send({ type: "messageRecalled", conversationId: "c1", messageId: "m2", recalledAt: "2026-01-02T00:00:00.000Z" });
    h.send({ type: "messageRecalled", conversationId: "c1", messageId: "elsewhere", recalledAt: "2026-01-02T00:00:00.000Z" });
    const live = h.core.get_snapshot().liveMessages.get("c1")!;
    expect(live).toMatchObject([{ id: "m2", text: null, recalledAt: "2026-01-02T00:00:00.000Z" }]);
    expect(h.recalled_texts).toEqual(["typo"]);
    expect(h.walks).toEqual(["recall c1 prioritised"]);
    expect(h.dispatched.filter((d) => d.name === "quorvin:pins-changed")).toHaveLength(2);
  });

  it("an own text recalled on another device is offered for editing again; a peer's or a file is not", async () => {
    const h = await started({ conversations: [direct("c1", { nextSeq: "1" })], requests: [] }, { seams: { recalledText: undefined } });
    h.send(incoming({ id: "own", seq: "2", senderUserId: "me", senderDeviceId: "d2", text: "写错了" }));
    h.send(incoming({ id: "peer", seq: "3", text: "对方的" }));
    h.send(incoming({ id: "file", seq: "4", senderUserId: "me", senderDeviceId: "d2", text: "附言", files: [attachment({ id: "f1" })] }));
    for (const id of ["own", "peer", "file"]) h.send({ type: "messageRecalled", conversationId: "c1", messageId: id, recalledAt: "2026-01-02T00:00:00.000Z" });
    expect([...h.core.operations.state.recalledDrafts]).toEqual([["own", "写错了"]]);
  });
});

describe("new messages", () => {
  // Each case: a conversation, a message, what the user is doing; the expected sound and notification.
  const cases: {
    name: string;
    conversation?: ConversationRecord;
    m: Partial<MessageRecord>;
    active?: boolean;
    selected?: boolean;
    notificationsOn?: boolean;
    removed?: boolean;
    /** The layout covers the chat (the settings or "me" page, a contact detail, an invitation). */
    obscured?: boolean;
    panel?: PanelName;
    sound: string | null;
    notify: boolean;
  }[] = [
    { name: "another user's message, not looking", m: {}, sound: null, notify: true },
    { name: "id equal to the client id (an echo)", m: { id: "e1", clientMessageId: "e1" }, sound: null, notify: false },
    { name: "a muted conversation", conversation: direct("c1", { notificationMuted: true }), m: {}, sound: null, notify: false },
    { name: "the own user's message", m: { senderUserId: "me" }, sound: null, notify: false },
    { name: "looking at the conversation", m: {}, active: true, selected: true, sound: "收到消息", notify: false },
    { name: "selected but the page is not active", m: {}, active: false, selected: true, sound: null, notify: true },
    { name: "not looking, notifications off", m: {}, notificationsOn: false, sound: "通知", notify: false },
    { name: "already read", conversation: direct("c1", { lastReadSeq: "3", nextSeq: "3" }), m: { seq: "3" }, sound: "收到消息", active: true, selected: true, notify: false },
    { name: "a recalled message", m: { recalledAt: "2026-01-01T00:00:00.000Z", text: null }, sound: null, notify: false },
    // Selected and focused, but the chat is covered: a toast, and no in-chat sound.
    { name: "selected, on the settings or \"me\" page", m: {}, active: true, selected: true, obscured: true, sound: null, notify: true },
    { name: "selected, on the settings page with notifications off", m: {}, active: true, selected: true, obscured: true, notificationsOn: false, sound: "通知", notify: false },
    ...(["settingsOpen", "lanOpen", "addContactOpen", "createGroupOpen", "groupInfoOpen"] as const).map((panel) => ({
      name: `selected, the ${panel} panel open`,
      m: {},
      active: true,
      selected: true,
      panel,
      sound: null,
      notify: true,
    })),
  ];
  it.each(cases)("$name", async (c) => {
    const h = await started({ conversations: [c.conversation ?? direct("c1")], requests: [] }, { notificationsOn: c.notificationsOn, active: c.active });
    if (c.selected) h.core.set_selected("c1");
    if (c.obscured) h.core.set_inputs({ directoryVisible: false, conversationObscured: true, locked: false });
    if (c.panel) h.core.set_panel(c.panel, true);
    h.send(incoming({ seq: "5", ...c.m }));
    expect(h.sounds).toEqual(c.sound ? [`${c.sound} incoming:me:${c.m.id ?? "m1"}`] : []);
    expect(h.notified.length).toBe(c.notify ? 1 : 0);
    // Stored whatever was announced.
    expect(h.core.get_snapshot().liveMessages.get("c1")?.map((m) => m.id)).toEqual([c.m.id ?? "m1"]);
    // The controller's viewing getter and its focus check agree with the sound.
    const in_view = c.sound === "收到消息";
    expect(h.core.viewing()).toBe(in_view ? "c1" : null);
    if (c.notify || in_view) expect(h.core.should_notify({ id: "later", conversationId: "c1", title: "", body: "", messageSeq: "9" }, true)).toBe(!in_view);
  });

  it("an already-read message plays no sound when nobody looks (it is still notifiable, only not notified)", async () => {
    const h = await started({ conversations: [direct("c1", { lastReadSeq: "3", nextSeq: "3" })], requests: [] });
    h.send(incoming({ seq: "2" }));
    expect([h.sounds, h.notified, h.reminders]).toEqual([[], [], []]);
  });

  it("a removed conversation: stored nowhere, never notified, the list reloaded", async () => {
    const world: World = { conversations: [direct("c1"), direct("c2")], requests: [] };
    const h = await started(world);
    world.conversations = [direct("c1")];
    await h.core.reload();
    h.calls.length = 0;
    h.send(incoming({ conversationId: "c2", seq: "5" }));
    await flush();
    expect(h.notified).toEqual([]);
    expect(h.core.get_snapshot().liveMessages.has("c2")).toBe(false);
    expect(paths(h.calls)).toEqual(["/conversations?summary=1"]);
  });

  it("one id twice: one reminder, one notification", async () => {
    const h = await started({ conversations: [direct("c1")], requests: [] });
    h.send(incoming({ seq: "5" }));
    h.send(incoming({ seq: "5" }));
    expect(h.notified.length).toBe(1);
    expect(h.reminders.length).toBe(1);
  });

  it("a notice publishes its changes once: one snapshot for the listeners, one unread hand-off", async () => {
    const h = await started({ conversations: [direct("c1", { lastReadSeq: "4", nextSeq: "4", unreadCount: 0 })], requests: [] });
    let published = 0;
    h.core.subscribe(() => void published++);
    const handoffs = h.unread.length;
    h.send(incoming({ id: "a", seq: "5" }));
    expect(published).toBe(1);
    expect(h.unread.length).toBe(handoffs + 1);
    const state = h.core.get_snapshot();
    expect(state.liveMessages.get("c1")?.map((m) => m.id)).toEqual(["a"]);
    expect(state.conversations[0]!.lastMessage?.id).toBe("a");
    expect(state.unreadCounts.get("c1")).toBe(1);
  });

  it("the notification: id, seq, body, unread count over the live messages; the preview and nextSeq follow", async () => {
    const h = await started({ conversations: [direct("c1", { lastReadSeq: "4", nextSeq: "4", unreadCount: 0 })], requests: [] });
    h.send(incoming({ id: "a", seq: "5", text: "first" }));
    h.send(incoming({ id: "b", seq: "6", text: "second\nline" }));
    expect(h.notified[1]).toEqual({ id: "b", conversationId: "c1", title: "Peer c1", body: "second line", unreadCount: 2, messageSeq: "6" });
    const record = h.core.get_snapshot().conversations[0]!;
    expect(record.nextSeq).toBe("6");
    expect(record.lastMessage).toMatchObject({ id: "b", seq: "6", text: "second\nline" });
  });

  it("the title: the notice's group name before the group's, the peer's name, then the default", async () => {
    const h = await started({ conversations: [group("g1"), direct("c1")], requests: [] });
    h.send(incoming({ id: "x1", conversationId: "g1", seq: "5", groupSenderName: "Ann" }, { groupName: "Renamed\u202egroup" }));
    h.send(incoming({ id: "x2", conversationId: "g1", seq: "6" }));
    h.send(incoming({ id: "x3", conversationId: "c1", seq: "5" }));
    h.send(incoming({ id: "x4", conversationId: "unknown", seq: "5" }));
    expect(h.notified.map((n) => n.title)).toEqual(["Renamed group", "Group g1", "Peer c1", "讯岚 · 新消息"]);
    expect(h.notified[0]!.body).toBe("Ann：hello");
  });
});

describe("friend requests", () => {
  it("the first commit only records; a later new request reminds and notifies", async () => {
    const world: World = { conversations: [], requests: [request("r1")] };
    const h = await started(world);
    expect(h.notified).toEqual([]);
    world.requests = [request("r1"), request("r2")];
    h.send({ type: "contactsChanged" });
    await flush();
    expect(h.notified).toEqual([{ id: "r2", conversationId: "request:r2", title: "Asker r2", body: "请求加你为好友", unreadCount: 1 }]);
    expect(h.reminders.length).toBe(1);
    expect(h.sounds).toEqual([]);
    expect(h.core.should_notify(h.notified[0]!, false)).toBe(true);
    world.requests = [request("r1")];
    await h.core.reload();
    h.send({ type: "contactsChanged" });
    await flush();
    expect(h.core.should_notify(h.notified[0]!, false)).toBe(false);
  });
});

describe("should_notify and the unread hand-off", () => {
  it("withdraws what was read, recalled, deleted, muted or is being looked at", async () => {
    const h = await started({ conversations: [direct("c1", { lastReadSeq: "4", nextSeq: "4" }), direct("c2", { notificationMuted: true })], requests: [] });
    const at = (id: string, seq: string, conversationId = "c1") => ({ id, conversationId, title: "", body: "", messageSeq: seq });
    h.send(incoming({ id: "r", seq: "6" }));
    h.send({ type: "messageRecalled", conversationId: "c1", messageId: "r", recalledAt: "2026-01-02T00:00:00.000Z" });
    h.deleted.add("c1/d");
    expect(h.core.should_notify(at("n", "5"), false)).toBe(true);
    expect(h.core.should_notify(at("n", "4"), false)).toBe(false);
    expect(h.core.should_notify(at("r", "6"), false)).toBe(false);
    expect(h.core.should_notify(at("d", "7"), false)).toBe(false);
    expect(h.core.should_notify(at("m", "7", "c2"), false)).toBe(false);
    h.core.set_selected("c1");
    h.set_active(true);
    expect(h.core.should_notify(at("n", "5"), true)).toBe(false);
    expect(h.core.should_notify(at("n", "5"), false)).toBe(true);
    expect(h.core.viewing()).toBe("c1");
  });

  it("hands one entry per listed conversation, seen request and removed conversation, with recalled and deleted ids", async () => {
    const world: World = { conversations: [direct("c1", { lastReadSeq: "2", nextSeq: "4", unreadCount: 2 }), direct("c2")], requests: [request("r1")] };
    const h = await started(world);
    world.conversations = [direct("c1", { lastReadSeq: "2", nextSeq: "4", unreadCount: 2 })];
    await h.core.reload();
    h.send(incoming({ id: "x", seq: "5" }));
    h.send(incoming({ id: "y", seq: "6" }));
    h.send({ type: "messageRecalled", conversationId: "c1", messageId: "x", recalledAt: "2026-01-02T00:00:00.000Z" });
    await h.core.apply_deletions("c1", ["y"]);
    expect(h.unread.at(-1)).toEqual({
      entries: [
        { id: "c1", lastReadSeq: "2", unreadCount: 3 },
        { id: "request:r1", lastReadSeq: "0", unreadCount: 1 },
        { id: "c2", lastReadSeq: "0", unreadCount: 0 },
      ],
      invalid: ["x", "y"],
    });
  });
});

describe("apply_deletions", () => {
  it("runs every step and keeps the deletion record when the cache fails, settling with the failure afterwards", async () => {
    const discarded: string[] = [];
    const order: string[] = [];
    let fail: (error: Error) => void = () => {};
    const removal = { promise: new Promise<void>((_, reject) => (fail = reject)) };
    const h = await started(
      { conversations: [direct("c1")], requests: [] },
      {
        cache: { remove_cached_messages: (c, ids) => (order.push(`cache ${c} ${ids.join(",")}`), removal.promise) },
        seams: {
          uploads: () => ({ restore: () => Promise.resolve(), dispose: () => {}, discard_deleted_message: (id, client) => void discarded.push(`${id} ${client ?? "-"}`) }),
        },
      },
    );
    h.send(incoming({ id: "own", seq: "5", senderUserId: "me", senderDeviceId: "d1", clientMessageId: "k1" }));
    h.send(incoming({ id: "q", seq: "6", quote: { messageId: "own", seq: "5", senderUserId: "me", senderName: "Me", kind: "text", summary: "hi", recalled: false } }));
    const result = h.core.apply_deletions("c1", ["own", "other"]);
    const outcome = result.then(
      () => "resolved",
      (e: Error) => `rejected ${e.message}`,
    );
    // Records and the unread event are there before the cache answers.
    expect([...h.deleted]).toEqual(["c1/own", "c1/other"]);
    expect(h.dispatched.map((d) => d.name)).toEqual(["quorvin:pins-changed", "quorvin-unread-changed"]);
    expect(discarded).toEqual(["own k1", "other -"]);
    const live = h.core.get_snapshot().liveMessages.get("c1")!;
    expect(live.map((m) => [m.id, m.text, m.quote?.recalled ?? null])).toEqual([
      ["own", null, null],
      ["q", "hello", true],
    ]);
    fail(new Error("disk full"));
    expect(await outcome).toBe("rejected disk full");
    expect(h.logs).toEqual(["清理本地消息缓存失败"]);
    expect(order).toEqual(["cache c1 own,other"]);
  });

  it("a deletion notice applies at once and reloads the list; an empty list does nothing", async () => {
    const h = await started({ conversations: [direct("c1")], requests: [] });
    expect(await h.core.apply_deletions("c1", [])).toBeUndefined();
    expect(h.dispatched).toEqual([]);
    h.send({ type: "messageDeleted", conversationId: "c1", messageId: "m9" });
    await flush();
    expect([...h.deleted]).toEqual(["c1/m9"]);
    expect(paths(h.calls)).toEqual(["/conversations?summary=1"]);
  });
});

describe("presence", () => {
  it("patches the contacts query at once and a group roster being fetched once its fetch lands, keeping their update times", async () => {
    const client = new QueryClient();
    client.setQueryData(contacts_key("me"), [{ id: "u2", online: false }], { updatedAt: 1000 });
    const h = await started({ conversations: [group("g1")], requests: [] }, { queries: query_seam(client) });
    const roster_key = group_roster_key("s1", "g1");
    const fetched = deferred<{ members: { userId: string; online: boolean }[] }>();
    const fetch = client.fetchQuery({ queryKey: roster_key, queryFn: () => fetched.promise });
    h.send({ type: "presenceChanged", userId: "u2", online: true, groupOnlineCounts: { g1: 2 } });
    expect(client.getQueryData(contacts_key("me"))).toEqual([{ id: "u2", online: true }]);
    expect(client.getQueryState(contacts_key("me"))!.dataUpdatedAt).toBe(1000);
    fetched.resolve({ members: [{ userId: "u2", online: false }, { userId: "u3", online: false }] });
    await fetch;
    const at = client.getQueryState(roster_key)!.dataUpdatedAt;
    expect(client.getQueryData(roster_key)).toEqual({ members: [{ userId: "u2", online: true }, { userId: "u3", online: false }] });
    expect(client.getQueryState(roster_key)!.dataUpdatedAt).toBe(at);
    // An invalidated query is left for its refetch.
    await client.invalidateQueries({ queryKey: contacts_key("me"), refetchType: "none" });
    h.send({ type: "presenceChanged", userId: "u2", online: false, groupOnlineCounts: {} });
    expect(client.getQueryData(contacts_key("me"))).toEqual([{ id: "u2", online: true }]);
  });
});
