// @vitest-environment jsdom
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { ChatState } from "./core/chat-core";
import { ConversationPages } from "./history/conversation-pages";
import { HistorySearch } from "./history/history-search";
import type { ConversationRecord, MessageRecord } from "./model/records";
import { direct, message } from "./model/test-records";
import { use_conversation_pages, type ConversationPagesApi } from "./use-conversation-pages";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function world(count: number) {
  let records: ConversationRecord[] = [direct("c1", { lastReadSeq: String(count), nextSeq: String(count) })];
  const all: MessageRecord[] = Array.from({ length: count }, (_, i) => message({ id: `m${i + 1}`, seq: String(i + 1) }));
  const asked: string[] = [];
  let failing = false;
  const pages = new ConversationPages({
    userId: "me",
    get: async (path) => {
      asked.push(path);
      if (failing) throw new TypeError("Failed to fetch");
      if (path === "/conversations") return { conversations: records };
      const q = new URLSearchParams(path.split("?")[1]);
      const before = q.has("beforeSeq") ? Number(q.get("beforeSeq")) : Infinity;
      const after = q.has("afterSeq") ? Number(q.get("afterSeq")) : -1;
      const fit = all.filter((m) => Number(m.seq) < before && Number(m.seq) > after);
      const page = q.has("afterSeq") ? fit.slice(0, 50) : fit.slice(-50);
      return { messages: page, hasMore: fit.length > 50 };
    },
    conversation: (id) => records.find((c) => c.id === id),
    selected: () => "c1",
    anchors: new Map(),
    store: () => {},
    reloadList: () => {},
    isGone: () => false,
    mergeLive: () => {},
    budget: 1_200,
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  });
  const search = new HistorySearch({ post: async () => ({}), conversations: () => [], updateLive: () => {}, setTimeout: () => 0, clearTimeout: () => {} });
  return {
    pages,
    search,
    asked,
    all,
    set_records: (next: ConversationRecord[]) => void (records = next),
    records: () => records,
    fail: (on: boolean) => void (failing = on),
  };
}

const state = (records: ConversationRecord[], selected: string, extra: Partial<ChatState> = {}) =>
  ({ selected, active: records.find((c) => c.id === selected) ?? null, entryRequest: 0, online: true, conversations: records, searchQuery: "", ...extra }) as ChatState;

let root: ReturnType<typeof createRoot> | null = null;
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
});

async function mount(w: ReturnType<typeof world>, initial: ChatState) {
  let api: ConversationPagesApi | null = null;
  function Probe({ s }: { s: ChatState }) {
    api = use_conversation_pages(w.pages, w.search, s, () => {});
    return null;
  }
  root = createRoot(document.createElement("div"));
  const render = async (s: ChatState) => {
    await act(async () => root!.render(createElement(Probe, { s })));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
  };
  await render(initial);
  return { render, api: () => api! };
}

describe("use_conversation_pages", () => {
  it("selection loads the first page, a newer list seq a sync 'newer', an entry a fresh record, a moved boundary starts over", async () => {
    const w = world(60);
    const { render, api } = await mount(w, state(w.records(), ""));
    expect(w.asked).toEqual([]);
    await render(state(w.records(), "c1"));
    expect(api().current).toMatchObject({ ready: true });
    expect(w.asked.map((p) => p.split("?")[1])).toEqual(["beforeSeq=61&limit=50"]);
    w.all.push(message({ id: "m61", seq: "61" }));
    w.set_records([direct("c1", { lastReadSeq: "60", nextSeq: "61" })]);
    await render(state(w.records(), "c1"));
    expect(w.asked.at(-1)).toContain("afterSeq=60");
    expect(api().current.items.at(-1)!.seq).toBe("61");
    await render(state(w.records(), "c1", { entryRequest: 1 }));
    expect(w.asked.slice(-3)).toEqual(["/conversations", "/conversations/c1/messages?afterSeq=60&limit=50", "/conversations/c1/messages?beforeSeq=61&limit=50"]);
    expect(api().current.entryId).toBe(1);
    w.set_records([direct("c1", { lastReadSeq: "61", nextSeq: "61", historyStartSeq: "40" })]);
    await render(state(w.records(), "", { entryRequest: 1 }));
    expect(w.pages.all.has("c1")).toBe(false);
  });

  it("a conversation selected before the list holds it loads its first page once the record arrives", async () => {
    const w = world(30);
    const { render, api } = await mount(w, state([], ""));
    // Selected (a notification, a test's probe) while the list is still on its way.
    await render({ ...state([], "c1"), active: null });
    expect(w.asked).toEqual([]);
    await render(state(w.records(), "c1"));
    expect(api().current).toMatchObject({ ready: true });
    expect(w.asked.map((p) => p.split("?")[1])).toEqual(["beforeSeq=31&limit=50"]);
  });

  it("a retryable failed first load retries once when the browser comes back online", async () => {
    const w = world(10);
    w.fail(true);
    const { api } = await mount(w, state(w.records(), "c1"));
    expect(api().current).toMatchObject({ error: "initial", retryableInitial: true });
    w.fail(false);
    await act(async () => {
      window.dispatchEvent(new Event("online"));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(api().current).toMatchObject({ ready: true, error: null });
  });

  it("the channel coming back retries a failed first load once; a list change while online does not", async () => {
    const w = world(10);
    w.fail(true);
    const { render, api } = await mount(w, state(w.records(), "c1", { online: false }));
    expect(api().current).toMatchObject({ error: "initial", retryableInitial: true });
    const asked = w.asked.length;
    await render(state([...w.records()], "c1", { online: false }));
    expect(w.asked.length).toBe(asked);
    await render(state(w.records(), "c1", { online: true }));
    expect(w.asked.length).toBe(asked + 1);
    w.set_records([direct("c1", { lastReadSeq: "10", nextSeq: "10" })]);
    await render(state(w.records(), "c1", { online: true }));
    expect(w.asked.length).toBe(asked + 1);
    w.fail(false);
    await render(state(w.records(), "c1", { online: false }));
    await render(state(w.records(), "c1", { online: true }));
    expect(api().current).toMatchObject({ ready: true, error: null });
  });
});
