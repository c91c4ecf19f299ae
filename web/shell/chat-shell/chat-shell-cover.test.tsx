// @vitest-environment jsdom
// The signed-in layout over a fake chat core: what covers the conversation and what uncovers it.
// The real conversation view, header and list are drawn; the fake core keeps the selection and
// the panels like the real one and counts read marks only while nothing covers the chat (the read
// mark sender's rule), and the scroll hook stands in for the controller (which needs layout): it
// lives while the list is not suspended and then reports the last row as read.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, useEffect, useRef, useState } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../testing/test-root";
import type { ChatCore, ChatCoreOptions } from "../../messages/use-chat-core";
import type { UseMessageScrollOptions } from "../../messages/view/scroll/use-message-scroll";
import { EMPTY_PAGE_STATE } from "../../messages/history/conversation-pages";
import { direct, group, message } from "../../messages/model/test-records";
import type { ConversationRecord, MessageRecord } from "../../messages/model/records";

const probe = vi.hoisted(() => ({
  /** The mount points of the contacts and groups views exist (as later they will). */
  filled: false,
  options: null as null | { conversationObscured: boolean },
  panels: {} as Record<string, boolean>,
  reads: [] as string[],
  alive: new Set<string>(),
  /** A read pass of the living controllers (the real one runs them on scrolls and page focus). */
  read_pass: () => {},
}));

vi.mock(import("./mount-points"), async (original) => {
  const real = await original();
  const Details = ({ onClose }: { onClose?: () => void }) => (
    <div role="dialog" aria-label="用户详情">
      <button type="button" onClick={onClose}>
        关闭用户详情
      </button>
    </div>
  );
  const GroupInfo = ({ onClose }: { onClose?: () => void }) => (
    <div role="dialog" aria-label="群信息">
      <button type="button" onClick={onClose}>
        关闭群信息
      </button>
    </div>
  );
  const Landing = ({ onClose }: { onClose?: () => void }) => (
    <div role="dialog" aria-label="群聊邀请">
      <button type="button" onClick={onClose}>
        关闭群聊邀请
      </button>
    </div>
  );
  return {
    ...real,
    get GroupInvitationLanding() {
      return probe.filled ? Landing : null;
    },
    get ContactDetails() {
      return probe.filled ? Details : null;
    },
    get GroupInfoDialog() {
      return probe.filled ? GroupInfo : null;
    },
  } as typeof real;
});

vi.mock(import("../../messages/view/scroll/use-message-scroll"), () => ({
  use_message_scroll: (o: UseMessageScrollOptions) => {
    const messageList = useRef<HTMLDivElement | null>(null);
    const messageContent = useRef<HTMLDivElement | null>(null);
    const latest = useRef(o);
    latest.current = o;
    useEffect(() => {
      if (!o.conversationId || o.suspended) return;
      const id = o.conversationId;
      probe.alive.add(id);
      const pass = () => {
        const last = latest.current.messages.at(-1);
        if (last) latest.current.onRead(id, last.seq);
      };
      probe.read_pass = pass;
      pass();
      return () => {
        probe.alive.delete(id);
        if (probe.read_pass === pass) probe.read_pass = () => {};
      };
    }, [o.conversationId, o.suspended]);
    return { messageList, messageContent, awayFromBottom: false, unreadStartId: null, showHistoryStart: false, scrollToLatest: () => {}, focusMessage: () => {} };
  },
}));

const conversations: ConversationRecord[] = [
  group("g1", { group: { ...group("g1").group!, name: "项目群" }, lastMessage: { id: "g1-m", seq: "5", text: "群里", acceptedAt: "2026-03-01T08:00:00.000Z" } }),
  direct("d1", { otherUser: { ...direct("d1").otherUser!, displayName: "小林" }, lastMessage: { id: "d1-m", seq: "5", text: "你好", acceptedAt: "2026-03-01T07:59:00.000Z" } }),
  direct("d2", { otherUser: { ...direct("d2").otherUser!, displayName: "阿青" }, lastMessage: { id: "d2-m", seq: "5", text: "在吗", acceptedAt: "2026-03-01T07:58:00.000Z" } }),
];
const from_peer = (c: ConversationRecord): MessageRecord[] => [
  message({ id: `${c.id}-m`, conversationId: c.id, seq: "5", senderUserId: c.otherUser?.id ?? "u3", senderDeviceId: "d9", text: "来自对方", acceptedAt: "2026-03-01T08:00:00.000Z" }),
];

const noop = () => {};
const resolved = () => Promise.resolve();

/** The conversation core as the layout reads it: selection and panels held, everything else inert. */
function use_fake_core(options: ChatCoreOptions): ChatCore {
  probe.options = options;
  const [selected, set_selected] = useState("");
  const [panels, set_panels] = useState({ settingsOpen: false, lanOpen: false, addContactOpen: false, createGroupOpen: false, groupInfoOpen: false });
  probe.panels = panels;
  const active = conversations.find((c) => c.id === selected) ?? null;
  const covered = () => probe.options!.conversationObscured || Object.values(probe.panels).some(Boolean);
  const stable = useRef(new Map<PropertyKey, unknown>());
  const data: Partial<ChatCore> = {
    reconnecting: false,
    online: true,
    conversations,
    selected,
    // Like the core: the group information belongs to the conversation it was opened for.
    setSelected: (id: string) => {
      set_selected(id);
      set_panels((p) => ({ ...p, groupInfoOpen: false }));
    },
    active,
    activeName: active ? (active.group?.name ?? active.otherUser?.displayName ?? "") : "",
    activeAvatarId: null,
    activeReadSeq: "0",
    selectedRequest: null,
    unreadCounts: {},
    contactRequests: [],
    conversationLoad: "ready",
    conversationSnapshotReady: true,
    searchQuery: "",
    profile: { displayName: "我", avatarId: 1 },
    lanOpen: panels.lanOpen,
    addContactOpen: panels.addContactOpen,
    createGroupOpen: panels.createGroupOpen,
    groupInfoOpen: panels.groupInfoOpen,
    settingsOpen: panels.settingsOpen,
    setGroupInfoOpen: (open: boolean) => set_panels((p) => ({ ...p, groupInfoOpen: open })),
    callNotice: "",
    sendWithCtrlEnter: false,
    pages: { ...stable_pages, current: active ? { ...EMPTY_PAGE_STATE, ready: true, items: from_peer(active) } : EMPTY_PAGE_STATE },
    messages: active ? from_peer(active) : [],
    searchHits: new Map(),
    visibleConversations: conversations.map((conversation) => ({ conversation })),
    searchHighlight: null,
    textSubmitting: false,
    sending: new Set(),
    quoteDraft: null,
    highlightedMessage: null,
    reEditing: false,
    recalledDrafts: new Map(),
    menuOperations: {},
    positions: stable_positions,
    receiptRevision: 0,
    locked: options.locked,
    conversationObscured: options.conversationObscured,
    noteRead: (id: string, seq: string) => {
      if (!covered()) probe.reads.push(`${id}@${seq}`);
    },
    reload: resolved,
  };
  return new Proxy(data as ChatCore, {
    get(target, key) {
      if (key in target) return target[key as keyof ChatCore];
      if (!stable.current.has(key)) stable.current.set(key, noop);
      return stable.current.get(key);
    },
  });
}
const stable_pages = { loadOlder: async () => false, loadNewer: async () => false, retryPage: async () => false, locate: async () => false, scrollToLatest: resolved, searchStatus: "idle" as const, retrySearch: noop };
const stable_positions = new Map();

vi.mock(import("../../messages/use-chat-core"), async (original) => ({ ...(await original()), use_chat_core: use_fake_core }));

const { ChatShell } = await import("./ChatShell");

const view = use_test_root();
const auth = { user: { id: "u1", displayName: "我", avatarId: 1, accountNumber: "10001" }, deviceId: "dev1", sessionId: "s1" } as Parameters<typeof ChatShell>[0]["auth"];

beforeEach(() => {
  probe.reads = [];
  probe.alive.clear();
  probe.options = null;
  // Nothing here may reach a service: every request fails at once.
  vi.stubGlobal("fetch", () => Promise.reject(new TypeError("no network in this test")));
  window.matchMedia ??= ((query: string) => ({ matches: false, media: query, addEventListener: noop, removeEventListener: noop })) as unknown as typeof window.matchMedia;
});
afterEach(() => {
  vi.unstubAllGlobals();
  probe.filled = false;
});

async function render(url = "/") {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  await act(async () =>
    view.root.render(
      <QueryClientProvider client={client}>
        <MemoryRouter initialEntries={[url]}>
          <ChatShell platform="web" auth={auth} signOut={resolved} onSessionLost={noop} />
        </MemoryRouter>
      </QueryClientProvider>,
    ),
  );
}

const entry = (id: string) => view.host.querySelector<HTMLButtonElement>(`.conversation-item[data-conversation-id="${id}"]`)!;
async function choose(id: string) {
  await act(async () => entry(id).click());
}
async function click(element: Element | null) {
  expect(element).not.toBeNull();
  await act(async () => (element as HTMLElement).click());
}
async function list_menu(id: string) {
  await act(async () => void entry(id).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 20, clientY: 20 })));
  return [...document.querySelectorAll<HTMLButtonElement>(".message-menu [role=menuitem]")];
}
const details_entry = async (id: string) => (await list_menu(id)).find((b) => b.textContent === "查看详情") ?? null;

/** The chat of `id` is uncovered: the core is told so, no panel is open, the list lives and marks read. */
function expect_uncovered(id: string) {
  expect(probe.options?.conversationObscured).toBe(false);
  expect(probe.panels.groupInfoOpen).toBe(false);
  expect(document.querySelector("[role=dialog]")).toBeNull();
  expect([...probe.alive]).toEqual([id]);
  probe.reads = [];
  probe.read_pass();
  expect(probe.reads).toEqual([`${id}@5`]);
}

// Each opener, tried on its conversation.
const openers: [string, string, () => Promise<void>][] = [
  ["the group's header name", "g1", () => click(view.host.querySelector(".conversation-header-group"))],
  ["the peer's header name", "d1", () => click(view.host.querySelector(".conversation-header-title"))],
  ["the peer's avatar in a message row", "d1", () => click(view.host.querySelector(".message-avatar"))],
];

describe("until the contact and group views exist", () => {
  it.each(openers)("%s shows plain and leaves the chat uncovered", async (_name, id, open) => {
    await render();
    await choose(id);
    expect_uncovered(id);
    await open();
    expect(view.host.querySelector(".conversation-header button.conversation-header-group, .conversation-header button.conversation-header-title")).toBeNull();
    expect_uncovered(id);
  });

  it("the list's menu offers no 查看详情, for a group or a direct conversation", async () => {
    await render();
    await choose("g1");
    expect(await details_entry("g1")).toBeNull();
    expect(await details_entry("d1")).toBeNull();
  });

  it("a URL invitation with no landing to show it covers nothing", async () => {
    await render("/?g=AbCdEf123_-x");
    await choose("d2");
    expect_uncovered("d2");
  });
});

describe("once the contact and group views exist", () => {
  beforeEach(() => void (probe.filled = true));

  const covers: [string, string, () => Promise<void>][] = [
    ...openers,
    ["the list's 查看详情 of the group", "g1", async () => click(await details_entry("g1"))],
    ["the list's 查看详情 of the direct conversation", "d1", async () => click(await details_entry("d1"))],
  ];
  it.each(covers)("%s covers the chat; choosing another conversation uncovers it for good", async (_name, id, open) => {
    await render();
    await choose(id);
    await open();
    expect(document.querySelector("[role=dialog]")).not.toBeNull();
    expect(probe.alive.size).toBe(0);
    probe.reads = [];
    probe.read_pass();
    expect(probe.reads).toEqual([]);
    await choose("d2");
    expect_uncovered("d2");
    // Back in the first conversation, nothing comes back over it.
    await choose(id);
    expect_uncovered(id);
  });

  it("a URL invitation covers the chat until it is closed", async () => {
    await render("/?g=AbCdEf123_-x");
    await choose("d2");
    expect(probe.options?.conversationObscured).toBe(true);
    await click([...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === "关闭群聊邀请") ?? null);
    expect_uncovered("d2");
  });

  it.each([
    ["the group information", "g1", "关闭群信息"],
    ["the contact details", "d1", "关闭用户详情"],
  ])("closing %s uncovers the chat", async (_name, id, close) => {
    await render();
    await choose(id);
    await click(view.host.querySelector(id === "g1" ? ".conversation-header-group" : ".conversation-header-title"));
    await click([...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === close) ?? null);
    expect_uncovered(id);
  });
});
