import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../service/client/api-error";
import {
  ConversationPages,
  EMPTY_PAGE_STATE,
  next_page_step,
  TARGET_NOT_IN_WINDOW,
  TARGET_UNAVAILABLE,
  UNREAD_PAGING_STUCK,
  type MessageAnchor,
  type PagesDeps,
} from "./conversation-pages";
import type { ConversationRecord, MessageRecord } from "../model/records";
import { direct } from "../model/test-records";
import { message } from "../model/test-records";

/** A conversation of `count` messages (seq 1..count); `sender(seq)` says who wrote each. */
function history(count: number, sender: (seq: number) => string = () => "u2") {
  const all: MessageRecord[] = [];
  for (let s = 1; s <= count; s++) all.push(message({ id: `m${s}`, seq: String(s), senderUserId: sender(s) }));
  return all;
}

type Handler = (path: string, query: URLSearchParams) => unknown;

/** Answers the message paths from `messages` the way the service does. */
function pages_of(all: MessageRecord[]): Handler {
  return (path, q) => {
    const conversationId = decodeURIComponent(path.split("/")[2]!);
    const messages = all.map((m) => ({ ...m, conversationId }));
    const limit = Number(q.get("limit") ?? 50);
    if (q.has("beforeSeq")) {
      const before = Number(q.get("beforeSeq"));
      const older = messages.filter((m) => Number(m.seq) < before);
      return { messages: older.slice(Math.max(0, older.length - limit)), hasMore: older.length > limit };
    }
    if (q.has("afterSeq")) {
      const after = Number(q.get("afterSeq"));
      const newer = messages.filter((m) => Number(m.seq) > after);
      return { messages: newer.slice(0, limit), hasMore: newer.length > limit };
    }
    const at = messages.findIndex((m) => m.id === q.get("aroundMessageId"));
    if (at < 0) throw new ApiError(404, "message_not_found");
    const start = Math.max(0, at - 25);
    return { messages: messages.slice(start, start + 50), hasOlder: start > 0, hasNewer: start + 50 < messages.length };
  };
}

function harness(record: ConversationRecord, handler: Handler, options: { anchors?: Map<string, MessageAnchor>; budget?: number } = {}) {
  const requests: string[] = [];
  const stored: string[] = [];
  const reloads: number[] = [];
  const live: MessageRecord[] = [];
  const list = new Map([[record.id, record]]);
  let selected = record.id;
  const deps: PagesDeps = {
    userId: "me",
    get: async (path, signal) => {
      requests.push(path);
      await Promise.resolve();
      if (signal.aborted) throw signal.reason;
      const [p, query = ""] = path.split("?");
      return handler(p!, new URLSearchParams(query));
    },
    conversation: (id) => list.get(id),
    selected: () => selected,
    anchors: options.anchors ?? new Map(),
    store: (messages) => void stored.push(...messages.map((m) => m.id)),
    reloadList: () => void reloads.push(1),
    isGone: () => false,
    mergeLive: (_id, messages) => void live.push(...messages),
    budget: options.budget ?? 1_200,
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  const pages = new ConversationPages(deps);
  const queries = () => requests.map((r) => r.split("?")[1]).filter((q) => q !== undefined);
  return { pages, deps, requests, queries, stored, reloads, live, list, select: (id: string) => void (selected = id) };
}

const seqs = (items: readonly MessageRecord[]) => [Number(items[0]?.seq), Number(items[items.length - 1]?.seq), items.length];

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the initial plan", () => {
  it.each([
    {
      name: "120 unread, the first 60 the user's own: the first page with another's message and the page before it",
      count: 200,
      read: "80",
      sender: (s: number) => (s <= 140 ? "me" : "u2"),
      anchor: undefined as MessageAnchor | undefined,
      record: {},
      queries: ["afterSeq=80&limit=50", "afterSeq=130&limit=50", "beforeSeq=131&limit=50"],
      window: [81, 180, 100],
      flags: { hasOlder: true, hasNewer: true },
    },
    {
      name: "all unread the user's own: the newest page",
      count: 200,
      read: "80",
      sender: () => "me",
      anchor: undefined,
      record: {},
      queries: ["afterSeq=80&limit=50", "afterSeq=130&limit=50", "afterSeq=180&limit=50", "beforeSeq=201&limit=50"],
      window: [151, 200, 50],
      flags: { hasOlder: true, hasNewer: false },
    },
    {
      name: "a saved position not following the bottom: the two pages around it",
      count: 200,
      read: "80",
      sender: () => "u2",
      anchor: { id: "m100", seq: "100", offset: 0, follow: false },
      record: {},
      queries: ["beforeSeq=101&limit=50", "afterSeq=100&limit=50"],
      window: [51, 150, 100],
      flags: { hasOlder: true, hasNewer: true },
    },
    {
      name: "a saved position following the bottom: the newest page, not the unread plan",
      count: 200,
      read: "80",
      sender: () => "u2",
      anchor: { id: "m150", seq: "150", offset: 0, follow: true },
      record: {},
      queries: ["beforeSeq=201&limit=50"],
      window: [151, 200, 50],
      flags: { hasOlder: true, hasNewer: false },
    },
    {
      name: "a saved position at seq 0 not following the bottom: the unread plan",
      count: 200,
      read: "80",
      sender: () => "u2",
      anchor: { id: "m0", seq: "0", offset: 0, follow: false },
      record: {},
      queries: ["afterSeq=80&limit=50", "beforeSeq=81&limit=50"],
      window: [31, 130, 100],
      flags: { hasOlder: true, hasNewer: true },
    },
    {
      name: "the file assistant: the newest page",
      count: 200,
      read: "80",
      sender: () => "u2",
      anchor: undefined,
      record: { otherUser: { ...direct("c1").otherUser!, isFileAssistant: true } },
      queries: ["beforeSeq=201&limit=50"],
      window: [151, 200, 50],
      flags: { hasOlder: true, hasNewer: false },
    },
  ])("$name", async (c) => {
    const anchors = new Map(c.anchor ? [["c1", c.anchor]] : []);
    const h = harness(direct("c1", { lastReadSeq: c.read, nextSeq: String(c.count), ...c.record }), pages_of(history(c.count, c.sender)), { anchors });
    expect(await h.pages.load_page("c1", "initial")).toBe(true);
    expect(h.queries()).toEqual(c.queries);
    const state = h.pages.state("c1");
    expect(seqs(state.items)).toEqual(c.window);
    expect(state).toMatchObject({ ready: true, loading: null, ...c.flags });
  });

  it("an unread page that does not advance fails with its text, not retryable", async () => {
    const stuck = history(60, () => "me");
    const h = harness(direct("c1", { lastReadSeq: "10", nextSeq: "60" }), () => ({ messages: stuck.slice(0, 5), hasMore: true }));
    expect(await h.pages.load_page("c1", "initial")).toBe(false);
    expect(h.pages.state("c1")).toMatchObject({ error: "initial", retryableInitial: false, ready: false });
    const h2 = harness(direct("c1", { lastReadSeq: "10", nextSeq: "60" }), () => ({ messages: stuck.slice(0, 5), hasMore: true }));
    const failures: unknown[] = [];
    h2.deps.onLoadError = (_id, _kind, error) => void failures.push(error);
    await h2.pages.load_page("c1", "initial");
    expect((failures[0] as Error).message).toBe(UNREAD_PAGING_STUCK);
  });

  it("an entry load reads a fresh record first and keeps its read mark and newest seq", async () => {
    const messages = history(100);
    const fresh = direct("c1", { lastReadSeq: "90", nextSeq: "100" });
    const h = harness(direct("c1", { lastReadSeq: "0", nextSeq: "40" }), (path, q) => (path === "/conversations" ? { conversations: [fresh] } : pages_of(messages)(path, q)));
    await h.pages.load_page("c1", "initial", 7);
    expect(h.requests[0]).toBe("/conversations");
    expect(h.queries()).toEqual(["afterSeq=90&limit=50", "beforeSeq=91&limit=50"]);
    expect(h.pages.state("c1")).toMatchObject({ entryId: 7, entryReadSeq: "90", entryNextSeq: "100", syncCursor: "100" });
  });
});

describe("live messages", () => {
  it("a live message two above the complete edge is not appended and sets hasNewer; the next one in line is", async () => {
    const messages = history(60);
    const h = harness(direct("c1", { lastReadSeq: "60", nextSeq: "60" }), pages_of(messages));
    await h.pages.load_page("c1", "initial");
    h.pages.add_live_messages("c1", [message({ id: "m61", seq: "61" })]);
    expect(seqs(h.pages.state("c1").items)).toEqual([11, 61, 51]);
    h.pages.add_live_messages("c1", [message({ id: "m63", seq: "63" })]);
    expect(h.pages.state("c1")).toMatchObject({ hasNewer: true });
    expect(seqs(h.pages.state("c1").items)).toEqual([11, 61, 51]);
  });

  it("a batch arriving during the first load is shown after it when it continues the page", async () => {
    const messages = history(60);
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const h = harness(direct("c1", { lastReadSeq: "60", nextSeq: "60" }), pages_of(messages));
    const get = h.deps.get;
    h.deps.get = async (path, signal) => {
      await gate;
      return get(path, signal);
    };
    const load = h.pages.load_page("c1", "initial");
    await Promise.resolve();
    h.pages.add_live_messages("c1", [message({ id: "m61", seq: "61" }), message({ id: "m62", seq: "62" })]);
    expect(h.pages.state("c1").pendingLive.length).toBe(2);
    release();
    await load;
    const state = h.pages.state("c1");
    expect(seqs(state.items)).toEqual([11, 62, 52]);
    expect(state).toMatchObject({ hasNewer: false, pendingLive: [] });
  });

  it("remove_messages strips the ids and marks quotes of them", async () => {
    const messages = history(3);
    messages[2] = { ...messages[2]!, quote: { messageId: "m1", seq: "1", senderUserId: "u2", senderName: "", kind: "text", summary: "x", recalled: false } };
    const h = harness(direct("c1", { lastReadSeq: "3", nextSeq: "3" }), pages_of(messages));
    await h.pages.load_page("c1", "initial");
    h.pages.remove_messages("c1", ["m1"]);
    const items = h.pages.state("c1").items;
    expect([items[0]!.text, items[2]!.quote?.recalled]).toEqual([null, true]);
  });
});

describe("older, locate, failures", () => {
  it('"older" on a window of 300 keeps the oldest 300 and sets hasNewer', async () => {
    const messages = history(400);
    const h = harness(direct("c1", { lastReadSeq: "400", nextSeq: "400" }), pages_of(messages));
    await h.pages.locate_message("c1", "m375");
    for (const _ of [1, 2, 3, 4, 5]) await h.pages.load_page("c1", "older");
    expect(seqs(h.pages.state("c1").items)).toEqual([100, 399, 300]);
    await h.pages.load_page("c1", "older");
    const state = h.pages.state("c1");
    expect(seqs(state.items)).toEqual([50, 349, 300]);
    expect(state).toMatchObject({ hasNewer: true, hasOlder: true, syncCursor: "349" });
  });

  it("locate: a recalled message in the window and an around-reply without the target fail with their texts", async () => {
    const messages = history(60);
    messages[59] = { ...messages[59]!, recalledAt: "2026-01-01T00:00:00.000Z", text: null };
    const h = harness(direct("c1", { lastReadSeq: "60", nextSeq: "60" }), pages_of(messages));
    await h.pages.load_page("c1", "initial");
    await expect(h.pages.locate_message("c1", "m60")).rejects.toThrow(TARGET_UNAVAILABLE);
    expect(await h.pages.locate_message("c1", "m59")).toBe(true);
    h.deps.get = async () => ({ messages: messages.slice(0, 3), hasOlder: false, hasNewer: true });
    await expect(h.pages.locate_message("c1", "m5")).rejects.toThrow(TARGET_NOT_IN_WINDOW);
    expect(seqs(h.pages.state("c1").items)).toEqual([11, 60, 50]);
  });

  it("a 403 empties the window, marks it denied, drops the saved position and reloads the list", async () => {
    const anchors = new Map([["c1", { id: "m1", seq: "0", offset: 0, follow: true }]]);
    const h = harness(direct("c1", { lastReadSeq: "0", nextSeq: "5" }), () => {
      throw new ApiError(403, "forbidden");
    }, { anchors });
    await h.pages.load_page("c1", "initial");
    expect(h.pages.state("c1")).toMatchObject({ items: [], accessDenied: true, error: "initial" });
    expect([anchors.size, h.reloads.length]).toEqual([0, 1]);
  });

  it("a malformed page fails the load and keeps the window; a network failure of the first load is retryable", async () => {
    const messages = history(120);
    const h = harness(direct("c1", { lastReadSeq: "120", nextSeq: "120" }), pages_of(messages));
    await h.pages.load_page("c1", "initial");
    h.deps.get = async () => ({ messages: [{ id: "x", seq: "1e3", conversationId: "c1", senderUserId: "u2" }], hasMore: false });
    expect(await h.pages.load_page("c1", "older")).toBe(false);
    expect(h.pages.state("c1")).toMatchObject({ error: "older", loading: null });
    expect(seqs(h.pages.state("c1").items)).toEqual([71, 120, 50]);
    const h2 = harness(direct("c2", { nextSeq: "1" }), () => {
      throw new TypeError("Failed to fetch");
    });
    await h2.pages.load_page("c2", "initial");
    expect(h2.pages.state("c2")).toMatchObject({ error: "initial", retryableInitial: true });
  });

  it("an initial load that outlives 15 s fails as retryable", async () => {
    const h = harness(direct("c1", { nextSeq: "1" }), () => new Promise(() => {}));
    h.deps.get = (_path, signal) => new Promise((_, reject) => signal.addEventListener("abort", () => reject(signal.reason)));
    const load = h.pages.load_page("c1", "initial");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await load).toBe(false);
    expect(h.pages.state("c1")).toMatchObject({ error: "initial", retryableInitial: true, loading: null });
  });
});

describe("trim_page_windows", () => {
  it("keeps the selected window, gives the most recent others up to 100 each within the budget and drops the rest", async () => {
    const messages = history(150);
    const h = harness(direct("a", { lastReadSeq: "150", nextSeq: "150" }), pages_of(messages), { budget: 150 });
    for (const id of ["a", "b", "c", "d"]) {
      h.list.set(id, direct(id, { lastReadSeq: "150", nextSeq: "150" }));
      await h.pages.load_page(id, "initial");
      await h.pages.load_page(id, "older");
    }
    h.select("a");
    h.pages.trim_page_windows();
    const sizes = ["a", "b", "c", "d"].map((id) => h.pages.all.get(id)?.items.length ?? null);
    expect(sizes).toEqual([100, null, 50, 100]);
    expect(h.pages.state("d")).toMatchObject({ hasOlder: true });
  });
});

describe("next_page_step", () => {
  const record = direct("c1", { nextSeq: "10" });
  const ready = { ...EMPTY_PAGE_STATE, ready: true, items: [message({ seq: "10" })] };
  it.each([
    { name: "unloaded, on selection", state: EMPTY_PAGE_STATE, selecting: true, step: { kind: "initial", sync: false } },
    { name: "unloaded, not selecting", state: EMPTY_PAGE_STATE, selecting: false, step: null },
    { name: "failed for good", state: { ...EMPTY_PAGE_STATE, error: "initial" as const }, selecting: true, step: null },
    { name: "failed, retryable", state: { ...EMPTY_PAGE_STATE, error: "initial" as const, retryableInitial: true }, selecting: true, step: { kind: "initial", sync: false } },
    { name: "loading", state: { ...EMPTY_PAGE_STATE, loading: "initial" as const }, selecting: true, step: null },
    { name: "ready and complete", state: ready, selecting: false, step: null },
    { name: "ready, the list knows newer", state: { ...ready, items: [message({ seq: "8" })] }, selecting: false, step: { kind: "newer", sync: true } },
    { name: "ready with hasNewer (the view asks)", state: { ...ready, items: [message({ seq: "8" })], hasNewer: true }, selecting: false, step: null },
  ])("$name", ({ state, selecting, step }) => {
    expect(next_page_step(state, record, selecting)).toEqual(step);
  });
});

describe("starting and repeating loads", () => {
  it("a running load drops a plain request and yields to 'latest'; a retryable failure retries once on reconnect, retry_page repeats the kind", async () => {
    const messages = history(60);
    let fail = true;
    const h = harness(direct("c1", { lastReadSeq: "60", nextSeq: "60" }), (path, q) => {
      if (fail) throw new ApiError(503, "service_unavailable");
      return pages_of(messages)(path, q);
    });
    await h.pages.load_page("c1", "initial");
    expect(h.pages.state("c1")).toMatchObject({ error: "initial", retryableInitial: true, retryAfterReconnect: true });
    fail = false;
    h.pages.retry_after_reconnect("c1");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.pages.state("c1")).toMatchObject({ ready: true, error: null });
    const before = h.requests.length;
    h.pages.retry_after_reconnect("c1");
    await vi.advanceTimersByTimeAsync(0);
    expect(h.requests.length).toBe(before);

    // Back online while a first load runs: its retryable failure retries at once, and only once.
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const waiting = harness(direct("c2", { lastReadSeq: "60", nextSeq: "60" }), async () => {
      await gate;
      throw new ApiError(503, "service_unavailable");
    });
    const first = waiting.pages.load_page("c2", "initial");
    waiting.pages.retry_after_reconnect("c2");
    release();
    await first;
    await vi.advanceTimersByTimeAsync(0);
    expect(waiting.requests.length).toBe(2);
    expect(waiting.pages.state("c2")).toMatchObject({ loading: null, error: "initial", retryAfterReconnect: true });

    const slow = h.pages.load_page("c1", "latest");
    expect(await h.pages.load_page("c1", "newer")).toBe(false);
    const latest = h.pages.load_page("c1", "latest");
    expect([await slow, await latest]).toEqual([false, true]);

    fail = true;
    h.list.set("c1", direct("c1", { lastReadSeq: "60", nextSeq: "70" }));
    await h.pages.load_page("c1", "newer");
    expect(h.pages.state("c1")).toMatchObject({ error: "newer", retryableInitial: false });
    fail = false;
    const asked = h.requests.length;
    await h.pages.retry_page("c1");
    expect(h.queries().slice(asked)).toEqual(["afterSeq=60&limit=50"]);
  });
});

it("shows its user texts as written", () => {
  expect(TARGET_NOT_IN_WINDOW).toBe("目标消息不在返回的历史窗口中");
  expect(UNREAD_PAGING_STUCK).toBe("未读消息分页未推进");
});
