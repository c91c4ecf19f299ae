import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../service/client/api-error";
import { HistorySearch, SEARCH_INDEXING, SEARCH_STUCK, type SearchDeps } from "./history-search";
import type { ConversationRecord, MessageRecord } from "../model/records";
import { direct, message } from "../model/test-records";

interface Body {
  query: string;
  afterSeq: string;
  limit: number;
}

type Answer = (conversation_id: string, body: Body) => unknown;

function harness(conversations: ConversationRecord[], answer: Answer) {
  const posts: string[] = [];
  const live: string[] = [];
  const logs: unknown[] = [];
  const deps: SearchDeps = {
    post: async (path, body, signal) => {
      const id = decodeURIComponent(path.split("/")[2]!);
      const b = body as Body;
      posts.push(`${id} ${b.afterSeq}`);
      await Promise.resolve();
      if (signal.aborted) throw signal.reason;
      return answer(id, b);
    },
    conversations: () => conversations,
    updateLive: (id, messages) => void live.push(...messages.map((m) => `${id}/${m.id}`)),
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    log: (_m, e) => void logs.push(e),
  };
  return { search: new HistorySearch(deps), posts, live, logs };
}

/** Hits seq 1..n of one conversation, answered in pages of `page` with the last seq as the cursor. */
function hits_of(n: number, page = 200): Answer {
  return (id, body) => {
    const after = Number(body.afterSeq);
    const all: MessageRecord[] = [];
    for (let s = after + 1; s <= n && all.length < page; s++) all.push(message({ id: `${id}-${s}`, conversationId: id, seq: String(s) }));
    const last = all.length > 0 ? all[all.length - 1]!.seq : String(after);
    return { messages: all, hasMore: Number(last) < n, nextCursor: last, indexing: false };
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("history search", () => {
  it("a query over 128 characters reports too-long and sends nothing; the debounce waits 300 ms", async () => {
    const h = harness([direct("c1", { nextSeq: "5" })], hits_of(5));
    h.search.set_query("x".repeat(129));
    await vi.advanceTimersByTimeAsync(1_000);
    expect([h.search.status, h.posts]).toEqual(["too-long", []]);
    h.search.set_query("x".repeat(128));
    await vi.advanceTimersByTimeAsync(299);
    expect(h.posts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(0);
    expect([h.search.status, h.posts]).toEqual(["complete", ["c1 0"]]);
  });

  it("a conversation whose history boundary moved loses its hits and cursor, and the rerun searches it from the start", async () => {
    const h = harness([direct("c1", { nextSeq: "3" }), direct("c2", { nextSeq: "3" })], hits_of(3));
    h.search.set_query("x");
    await vi.advanceTimersByTimeAsync(300);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.search.status).toBe("complete");
    h.posts.length = 0;
    h.search.forget("c1");
    expect([...h.search.hits.keys()]).toEqual(["c2"]);
    h.search.conversations_changed();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.posts).toEqual(["c1 0"]);
    expect(h.search.hits.get("c1")?.map((m) => m.seq)).toEqual(["1", "2", "3"]);
  });

  it("a 404 ends only that conversation; the others are searched and the run completes", async () => {
    const base = hits_of(3);
    const h = harness([direct("gone", { nextSeq: "9" }), direct("c1", { nextSeq: "3" }), direct("c2", { nextSeq: "3" })], (id, body) => {
      if (id === "gone") throw new ApiError(404, "conversation_not_found");
      return base(id, body);
    });
    h.search.set_query("hi");
    await vi.advanceTimersByTimeAsync(300);
    expect(h.search.status).toBe("complete");
    expect([...h.search.hits.keys()].sort()).toEqual(["c1", "c2"]);
    // Cursors are complete: a retry sends nothing more.
    h.posts.length = 0;
    h.search.retry_search();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.posts).toEqual([]);
  });

  it.each([
    { name: "an indexing reply", reply: { messages: [], hasMore: false, nextCursor: "0", indexing: true }, text: SEARCH_INDEXING },
    { name: "a cursor that does not advance", reply: { messages: [], hasMore: true, nextCursor: "0", indexing: false }, text: SEARCH_STUCK },
  ])("$name ends the search in error with its text", async ({ reply, text }) => {
    const h = harness([direct("c1", { nextSeq: "5" })], () => reply);
    h.search.set_query("hi");
    await vi.advanceTimersByTimeAsync(300);
    expect(h.search.status).toBe("error");
    expect((h.search.error as Error).message).toBe(text);
  });

  it("keeps per conversation the newest 200 hits in its own store, replaced by the next query", async () => {
    const h = harness([direct("c1", { nextSeq: "650" })], hits_of(650));
    h.search.set_query("a");
    await vi.advanceTimersByTimeAsync(300);
    expect(h.posts).toEqual(["c1 0", "c1 200", "c1 400", "c1 600"]);
    const kept = h.search.hits.get("c1")!;
    expect([kept.length, kept[0]!.seq, kept[kept.length - 1]!.seq]).toEqual([200, "451", "650"]);
    expect(h.live.length).toBe(650);
    h.search.set_query("b");
    expect(h.search.hits.size).toBe(0);
  });

  it("a completed search reruns from its cursors when a conversation gets newer messages", async () => {
    const list = [direct("c1", { nextSeq: "3" })];
    let newest = 3;
    const h = harness(list, (id, body) => hits_of(newest)(id, body));
    h.search.set_query("a");
    await vi.advanceTimersByTimeAsync(300);
    newest = 5;
    list[0] = direct("c1", { nextSeq: "5" });
    h.search.conversations_changed();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.posts).toEqual(["c1 0", "c1 3"]);
    expect(h.search.hits.get("c1")!.length).toBe(5);
  });
});

it("shows its user texts as written", () => {
  expect(SEARCH_INDEXING).toBe("历史搜索索引正在迁移，请稍后重试");
  expect(SEARCH_STUCK).toBe("历史搜索分页未推进");
});
