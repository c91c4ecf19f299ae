// @vitest-environment jsdom
// The conversation list over 1,000 entries in jsdom (no layout: the window's height stands in for
// the scroller's): only a window of entries is drawn, and a change to one conversation redraws
// only its entry. Scrolling is in conversation-list.browser.test.ts.
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { ConversationList, type ConversationListProps } from "./ConversationList";
import { format_conversation_time } from "../model/conversation-time";
import type { ConversationRecord } from "../model/records";
import { group } from "../model/test-records";

// Each drawn entry formats its time once: the calls count the entries drawn.
vi.mock("../model/conversation-time", async (original) => {
  const actual = await original<typeof import("../model/conversation-time")>();
  return { ...actual, format_conversation_time: vi.fn(actual.format_conversation_time) };
});
const drawn_times = vi.mocked(format_conversation_time);

const view = use_test_root();

const conversations: ConversationRecord[] = Array.from({ length: 1000 }, (_, i) =>
  group(`c${i}`, { lastMessage: { id: `m${i}`, seq: "1", text: `第${i}条`, acceptedAt: new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString() } }),
);

const props = (change: Partial<ConversationListProps> = {}): ConversationListProps => ({
  userId: "u1",
  conversationLoad: "ready",
  conversationSnapshotReady: true,
  retryConversations: () => {},
  selected: "",
  setSelected: () => {},
  unreadCounts: {},
  searchQuery: "",
  visibleConversations: conversations.map((conversation) => ({ conversation })),
  openSearchHit: () => {},
  searchHighlight: null,
  searchStatus: "idle",
  retrySearch: () => {},
  pinConversation: async () => {},
  setConversationMuted: async () => {},
  removeConversationFromList: async () => {},
  clearConversationHistory: async () => {},
  onViewDetails: () => {},
  ...change,
});

const ids = () => [...view.host.querySelectorAll<HTMLElement>(".conversation-item")].map((e) => e.dataset.conversationId);
const gaps = () => [...view.host.querySelectorAll<HTMLElement>(".conversation-gap")].reduce((sum, gap) => sum + (parseFloat(gap.style.height) || 0), 0);
// A new render passes fresh callbacks, as the signed-in layout does.
const render = (change: Partial<ConversationListProps> = {}) => act(() => view.root.render(<ConversationList {...props(change)} />));

describe("conversation list window", () => {
  beforeEach(() => drawn_times.mockClear());

  it("draws the first entries of 1,000 and keeps the rest's height in gaps", () => {
    render();
    const drawn = ids();
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(30);
    expect(drawn).toEqual(conversations.slice(0, drawn.length).map((c) => c.id));
    expect(gaps()).toBe((1000 - drawn.length) * 72);
  });

  it("redraws only the entries whose data changed: a new message, an unread count, the selection", () => {
    render();
    const drawn = ids().length;
    drawn_times.mockClear();

    // Parent renders with fresh callbacks and equal data: no entry redraws.
    render();
    expect(drawn_times).not.toHaveBeenCalled();

    const list = conversations.map((conversation) => ({ conversation }));
    list[3] = { conversation: { ...conversations[3]!, lastMessage: { id: "new", seq: "2", text: "新消息", acceptedAt: "2026-01-01T00:00:01.000Z" } } };
    render({ visibleConversations: list, unreadCounts: { c5: 2 } });
    expect(drawn_times).toHaveBeenCalledTimes(2);
    expect(view.host.querySelector('[data-conversation-id="c3"] .conversation-preview')?.textContent).toBe("新消息");
    expect(view.host.querySelector('[data-conversation-id="c5"] .conversation-unread')?.textContent).toBe("2");

    drawn_times.mockClear();
    render({ visibleConversations: list, unreadCounts: { c5: 2 }, selected: "c7" });
    expect(drawn_times).toHaveBeenCalledTimes(1);
    expect(view.host.querySelector('[aria-current="true"]')?.getAttribute("data-conversation-id")).toBe("c7");
    expect(ids().length).toBe(drawn);
  });

  it("while searching, every drawn entry redraws when the query changes", () => {
    render({ searchQuery: "组" });
    const drawn = ids().length;
    drawn_times.mockClear();
    render({ searchQuery: "组 1" });
    expect(drawn_times).toHaveBeenCalledTimes(drawn);
  });
});
