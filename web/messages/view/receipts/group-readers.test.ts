import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../../service/client/test-fetch";
import { fetch_message_readers, GroupReadersPoller, READERS_KEPT, ReadersStore, type ReadersInput } from "./group-readers";

interface Call {
  conversation: string;
  ids: string[];
  signal: AbortSignal;
  answer: (body: unknown) => void;
  fail: (error: unknown) => void;
}

function harness() {
  const calls: Call[] = [];
  const store = new ReadersStore();
  const poller = new GroupReadersPoller({
    fetch: (conversation, ids, signal) =>
      new Promise((answer, fail) => {
        calls.push({ conversation, ids, signal, answer, fail });
      }),
    timers: { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
    store,
  });
  const input = (over: Partial<ReadersInput> = {}): ReadersInput => ({ userId: "me", conversationId: "g1", ids: ids(3), revision: 0, online: true, ...over });
  return { calls, store, poller, input };
}

const ids = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `m${from + i}`);
const reply = (message_ids: readonly string[], reader = "u2") => ({
  readers: message_ids.map((messageId) => ({ messageId, id: reader, displayName: "林晓", avatarId: 2, accountNumber: "10002", role: "MEMBER" })),
});
const settle = () => vi.advanceTimersByTimeAsync(0);
const stored = (store: ReadersStore, conversation = "g1") => store.get("me", conversation)?.map((r) => `${r.messageId}:${r.id}`);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("GroupReadersPoller", () => {
  it("asks in batches of 200, each after the one before, and stores the readers of all", async () => {
    const { calls, store, poller, input } = harness();
    poller.set(input({ ids: ids(450) }));
    expect(calls.map((c) => c.ids.length)).toEqual([200]);
    calls[0].answer(reply(calls[0].ids));
    await settle();
    expect(calls.map((c) => c.ids.length)).toEqual([200, 200]);
    expect(calls[1].ids[0]).toBe("m200");
    calls[1].answer(reply(calls[1].ids));
    await settle();
    expect(calls.map((c) => c.ids.length)).toEqual([200, 200, 50]);
    expect(store.get("me", "g1")).toBeUndefined();
    calls[2].answer(reply(calls[2].ids));
    await settle();
    expect(store.get("me", "g1")).toHaveLength(450);
  });

  it("runs one poll at a time: a tick, a focus and a change during a poll make one poll right after it", async () => {
    const { calls, poller, input } = harness();
    poller.set(input());
    await vi.advanceTimersByTimeAsync(5_000);
    poller.focus();
    poller.set(input({ revision: 1 }));
    expect(calls).toHaveLength(1);
    calls[0].answer(reply(calls[0].ids));
    await settle();
    expect(calls).toHaveLength(2);
    calls[1].answer(reply(calls[1].ids));
    await settle();
    expect(calls).toHaveLength(2);
    // Then every 5 s.
    await vi.advanceTimersByTimeAsync(4_999);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(3);
  });

  it.each([
    ["a refusal", (c: Call) => c.fail(new Error("503")), false],
    ["a reply of another shape", (c: Call) => c.answer({ readers: [{ messageId: "m0" }] }), false],
    ["no reply within 15 s", () => {}, true],
  ])("keeps the previous result after %s in any batch", async (_name, spoil, timed_out) => {
    const { calls, store, poller, input } = harness();
    poller.set(input({ ids: ids(250) }));
    calls[0].answer(reply(calls[0].ids));
    await settle();
    calls[1].answer(reply(calls[1].ids));
    await settle();
    expect(store.get("me", "g1")).toHaveLength(250);
    await vi.advanceTimersByTimeAsync(5_000);
    calls[2].answer(reply(calls[2].ids, "u3"));
    await settle();
    spoil(calls[3]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(calls[3].signal.aborted).toBe(timed_out);
    expect(new Set(store.get("me", "g1")!.map((r) => r.id))).toEqual(new Set(["u2"]));
    // The next tick asks again.
    expect(calls.length).toBeGreaterThan(4);
  });

  it.each([
    ["the receipt revision", 2, { revision: 1 }],
    ["the ids", 2, { ids: ids(4) }],
    ["nothing", 1, {}],
    ["going offline", 1, { online: false }],
    ["an empty list", 1, { ids: [] }],
    ["no group", 1, { conversationId: "" }],
  ] as const)("a change of %s: %i request(s) before the next tick", async (_name, count, change) => {
    const { calls, poller, input } = harness();
    poller.set(input());
    calls[0].answer(reply(calls[0].ids));
    await settle();
    poller.set(input(change));
    await vi.advanceTimersByTimeAsync(4_000);
    expect(calls).toHaveLength(count);
  });

  it("stops while offline and polls at once when back online", async () => {
    const { calls, poller, input } = harness();
    poller.set(input({ online: false }));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls).toHaveLength(0);
    poller.set(input());
    expect(calls).toHaveLength(1);
  });

  it("drops the poll of a group left for another and stores nothing of it", async () => {
    const { calls, store, poller, input } = harness();
    poller.set(input());
    poller.set(input({ conversationId: "g2" }));
    expect(calls.map((c) => [c.conversation, c.signal.aborted])).toEqual([
      ["g1", true],
      ["g2", false],
    ]);
    calls[0].answer(reply(calls[0].ids));
    calls[1].answer(reply(calls[1].ids));
    await settle();
    expect([stored(store, "g1"), stored(store, "g2")]).toEqual([undefined, ["m0:u2", "m1:u2", "m2:u2"]]);
    poller.stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls).toHaveLength(2);
  });
});

describe("ReadersStore", () => {
  it(`keeps the ${READERS_KEPT} conversations stored last`, () => {
    const store = new ReadersStore();
    for (let i = 0; i < READERS_KEPT; i++) store.set("me", `g${i}`, []);
    store.set("me", "g0", []);
    store.set("me", "g-new", []);
    expect(store.get("me", "g0")).toEqual([]);
    expect(store.get("me", "g1")).toBeUndefined();
    expect(store.get("me", "g2")).toEqual([]);
    expect(store.get("other", "g2")).toBeUndefined();
  });
});

describe("fetch_message_readers", () => {
  use_signed_in_session();
  it("posts the ids to the group's route under the session guard", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, { readers: [] }));
    await expect(fetch_message_readers("s1")("g1", ["m1", "m2"], new AbortController().signal)).resolves.toEqual({ readers: [] });
    expect(calls.map((c) => [c.method, c.path, c.body])).toEqual([["POST", "/conversations/g1/message-readers", { messageIds: ["m1", "m2"] }]]);
    await expect(fetch_message_readers("s0")("g1", ["m1"], new AbortController().signal)).rejects.toThrow();
    expect(calls).toHaveLength(1);
  });
});
