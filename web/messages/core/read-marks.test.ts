import { describe, expect, it, vi } from "vitest";
import type { RealtimeNotice } from "../../service/realtime/realtime-notices";
import { deferred, install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import { UNREAD_CHANGED_EVENT } from "./chat-core";
import type { ConversationRecord, MessageRecord } from "../model/records";
import { test_core } from "./test-core";
import { direct, group, message } from "../model/test-records";

type ReadReply = (seq: string) => Response | Promise<Response>;
const accepted: ReadReply = (seq) => json_reply(200, { lastReadSeq: seq, unreadCount: 0, nextSeq: seq });
const failing = (status: number): ReadReply => () => json_reply(status, { error: "refused" });

/** The chat core over a fake service: the snapshot from `world`, read marks answered by `replies` in turn, then accepted. */
async function started(world: { conversations: ConversationRecord[] }) {
  const replies: ReadReply[] = [];
  const fake = install_fake_fetch((call) => {
    if (call.path === "/conversations?summary=1") return json_reply(200, { conversations: world.conversations });
    if (call.path === "/contact-requests?scope=incoming") return json_reply(200, { incoming: [] });
    if (call.method === "POST" && /^\/conversations\/[^/]+\/read$/.test(call.path)) return (replies.shift() ?? accepted)((call.body as { seq: string }).seq);
    return json_reply(404, { error: "not_found" });
  });
  const dispatched: string[] = [];
  const deleted = new Set<string>();
  const { core, notice } = test_core({
    events: { listen: () => () => {}, dispatch: (name) => void dispatched.push(name), active: () => false },
    seams: { deleted: { has: (_c, m) => deleted.has(m), add: () => {} } },
  });
  core.start();
  await flush();
  return {
    core,
    replies,
    dispatched,
    deleted,
    send: notice,
    /** The seqs posted as read marks, in order. */
    posts: () => fake.calls.filter((c) => c.method === "POST" && c.path.endsWith("/read")).map((c) => `${c.path.split("/")[2]} ${(c.body as { seq: string }).seq}`),
    snapshots: () => fake.calls.filter((c) => c.path === "/conversations?summary=1").length,
    unread: (id: string) => core.get_snapshot().unreadCounts.get(id),
  };
}

type Harness = Awaited<ReturnType<typeof started>>;

const flush = () => vi.advanceTimersByTimeAsync(0);
const held = (): { reply: ReadReply; release: () => void } => {
  const gate = deferred<void>();
  return { reply: async (seq) => (await gate.promise, accepted(seq)), release: () => gate.resolve() };
};
const receipt = (conversationId: string, userId: string, seq: string): RealtimeNotice => ({ type: "receipt", conversationId, userId, seq });
const file_assistant = direct("fa", { unreadCount: 4, nextSeq: "9", otherUser: { ...direct("fa").otherUser!, id: "me", isFileAssistant: true } });

use_signed_in_session({ fakeTimers: true });

describe("read marks", () => {
  const cases: { name: string; conversations?: ConversationRecord[]; run: (h: Harness) => Promise<void>; posts: string[] }[] = [
    {
      name: "40 reported while 30 is in flight: 30 is posted, then 40 right after its reply",
      run: async (h) => {
        const first = held();
        h.replies.push(first.reply);
        h.core.note_read("c1", "30");
        await flush();
        h.core.note_read("c1", "40");
        await flush();
        expect(h.posts()).toEqual(["c1 30"]);
        first.release();
        await flush();
      },
      posts: ["c1 30", "c1 40"],
    },
    {
      name: "a seq at or below the known mark sends nothing",
      conversations: [direct("c1", { lastReadSeq: "20", nextSeq: "50" })],
      run: async (h) => {
        h.core.note_read("c1", "20");
        h.core.note_read("c1", "5");
        await flush();
      },
      posts: [],
    },
    {
      name: "the file assistant sends nothing and counts nothing unread",
      conversations: [file_assistant],
      run: async (h) => {
        h.send({ type: "authenticated" });
        h.core.note_read("fa", "9");
        await vi.advanceTimersByTimeAsync(10_000);
        expect(h.unread("fa")).toBe(0);
      },
      posts: [],
    },
    {
      name: "after a 503 nothing is sent for 5 s, then the flush sends the raised mark",
      run: async (h) => {
        h.send({ type: "authenticated" });
        h.replies.push(failing(503));
        h.core.note_read("c1", "30");
        await vi.advanceTimersByTimeAsync(1_000);
        h.core.note_read("c1", "35");
        await vi.advanceTimersByTimeAsync(3_999);
        expect(h.posts()).toEqual(["c1 30"]);
        await vi.advanceTimersByTimeAsync(1);
      },
      posts: ["c1 30", "c1 35"],
    },
    {
      name: "a 404 drops the mark: no further request",
      run: async (h) => {
        h.send({ type: "authenticated" });
        h.replies.push(failing(404));
        h.core.note_read("c1", "30");
        await vi.advanceTimersByTimeAsync(15_000);
      },
      posts: ["c1 30"],
    },
    {
      name: "an authenticated notice clears the back-off and sends at once",
      run: async (h) => {
        h.replies.push(failing(503));
        h.core.note_read("c1", "30");
        await flush();
        h.send({ type: "authenticated" });
        await flush();
      },
      posts: ["c1 30", "c1 30"],
    },
    {
      name: "an own receipt for 50 while 50 is in flight reloads nothing, one for 51 reloads",
      run: async (h) => {
        const first = held();
        h.replies.push(first.reply);
        h.core.note_read("c1", "50");
        await flush();
        const before = h.snapshots();
        h.send(receipt("c1", "me", "50"));
        await flush();
        expect(h.snapshots()).toBe(before);
        h.send(receipt("c1", "me", "51"));
        await flush();
        expect(h.snapshots()).toBe(before + 1);
        first.release();
        await flush();
      },
      posts: ["c1 50"],
    },
    {
      name: "a group's receipt leaves the mark of the direct conversation with the same user alone",
      conversations: [direct("c1", { otherUser: { ...direct("c1").otherUser!, lastReadSeq: "4" } }), group("g1", { nextSeq: "99" })],
      run: async (h) => {
        h.send(receipt("g1", "peer-c1", "99"));
        const state = h.core.get_snapshot();
        expect([state.conversations.find((c) => c.id === "c1")!.otherUser!.lastReadSeq, state.receiptRevision]).toEqual(["4", 1]);
      },
      posts: [],
    },
    {
      name: "a reply for an ended core is dropped",
      run: async (h) => {
        const first = held();
        h.replies.push(first.reply);
        h.core.note_read("c1", "30");
        await flush();
        h.dispatched.length = 0;
        h.core.dispose();
        first.release();
        await vi.advanceTimersByTimeAsync(10_000);
        expect(h.dispatched).not.toContain(UNREAD_CHANGED_EVENT);
      },
      posts: ["c1 30"],
    },
  ];
  it.each(cases)("$name", async (c) => {
    const h = await started({ conversations: c.conversations ?? [direct("c1", { lastReadSeq: "10", nextSeq: "60", unreadCount: 50 })] });
    await c.run(h);
    expect(h.posts()).toEqual(c.posts);
  });
});

describe("note_read", () => {
  const inputs = { directoryVisible: false, conversationObscured: false, locked: false };
  const covers: [string, (h: Harness) => void][] = [
    ["the app is locked", (h) => h.core.set_inputs({ ...inputs, locked: true })],
    ["the conversation is obscured", (h) => h.core.set_inputs({ ...inputs, conversationObscured: true })],
    ["a panel covers it", (h) => h.core.set_panel("groupInfoOpen", true)],
  ];
  it.each(covers)("is ignored while %s", async (_name, cover) => {
    const h = await started({ conversations: [direct("c1", { lastReadSeq: "10", nextSeq: "60" })] });
    cover(h);
    h.core.note_read("c1", "30");
    await flush();
    expect(h.posts()).toEqual([]);
    h.core.set_inputs(inputs);
    h.core.set_panel("groupInfoOpen", false);
    h.core.note_read("c1", "31");
    await flush();
    expect(h.posts()).toEqual(["c1 31"]);
  });
});

describe("unread counts", () => {
  const base = direct("c1", { lastReadSeq: "5", nextSeq: "8", unreadCount: 3 });
  const cases: { name: string; live?: Partial<MessageRecord>[]; deleted?: string[]; act?: (h: Harness, world: { conversations: ConversationRecord[] }) => Promise<void>; unread: number }[] = [
    { name: "others' live messages above both marks count on top of the snapshot's", live: [{ id: "a", seq: "9" }, { id: "b", seq: "10" }], unread: 5 },
    { name: "a live message at or below the snapshot's next seq is already in its count", live: [{ id: "a", seq: "7" }], unread: 3 },
    { name: "own messages do not count", live: [{ id: "a", seq: "9", senderUserId: "me" }], unread: 3 },
    { name: "locally deleted messages do not count", live: [{ id: "a", seq: "9" }], deleted: ["a"], unread: 3 },
    {
      name: "a mark in flight leaves the snapshot's count",
      act: async (h) => {
        h.replies.push(held().reply);
        h.core.note_read("c1", "8");
        await flush();
      },
      unread: 3,
    },
    {
      name: "the read reply lowers it",
      act: async (h) => {
        h.replies.push(() => json_reply(200, { lastReadSeq: "7", unreadCount: 1, nextSeq: "8" }));
        h.core.note_read("c1", "7");
        await flush();
        expect(h.dispatched).toContain(UNREAD_CHANGED_EVENT);
        expect(h.core.get_snapshot().conversations[0]).toMatchObject({ lastReadSeq: "7", unreadCount: 1 });
      },
      unread: 1,
    },
    {
      name: "a newer snapshot lowers it",
      act: async (h, world) => {
        world.conversations = [direct("c1", { lastReadSeq: "8", nextSeq: "8", unreadCount: 0 })];
        await h.core.reload();
      },
      unread: 0,
    },
  ];
  it.each(cases)("$name", async (c) => {
    const world = { conversations: [base] };
    const h = await started(world);
    for (const id of c.deleted ?? []) h.deleted.add(id);
    for (const m of c.live ?? []) h.send({ type: "message", message: message({ conversationId: "c1", ...m }) });
    h.dispatched.length = 0;
    await c.act?.(h, world);
    expect(h.unread("c1")).toBe(c.unread);
  });
});
