// @vitest-environment jsdom
// The signed-in layout over a fake chat core: what covers the conversation and what uncovers it.
// The real conversation view, header and list are drawn; the fake core keeps the selection and
// the panels like the real one and counts read marks only while nothing covers the chat (the read
// mark sender's rule), and the scroll hook stands in for the controller (which needs layout): it
// lives while the list is not suspended and then reports the last row as read.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, useEffect, useRef, useState } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import type { ChatCore, ChatCoreOptions } from "../../messages/use-chat-core";
import type { UseMessageScrollOptions } from "../../messages/view/scroll/use-message-scroll";
import { EMPTY_PAGE_STATE } from "../../messages/history/conversation-pages";
import { direct, group, message } from "../../messages/model/test-records";
import type { ConversationRecord, MessageRecord } from "../../messages/model/records";
import { encode_invite_card } from "../../messages/model/invite-card";
import { group_roster_key } from "../../messages/model/chat-core-seams";
import { contacts_key } from "../../messages/contacts/contacts-query";
import { deferred, install_fake_fetch, json_reply } from "../../service/client/test-fetch";
import { reset_session, set_session_access } from "../../service/client/session-state";

const probe = vi.hoisted(() => ({
  /** The mount points of the contacts and groups views exist (as later they will). */
  filled: false,
  options: null as null | ChatCoreOptions,
  /** The fake core of the last render. */
  core: null as null | ChatCore,
  panels: {} as Record<string, boolean>,
  reads: [] as string[],
  alive: new Set<string>(),
  /** A read pass of the living controllers (the real one runs them on scrolls and page focus). */
  read_pass: () => {},
  chat_errors: [] as unknown[],
  /** The core's answer whether a conversation is listed (or became so). */
  available: null as null | ((id: string) => Promise<boolean>),
}));

vi.mock(import("./mount-points"), async (original) => {
  const real = await original();
  // Like the real one, its chat runs under the details' lifetime.
  const Details = ({ user, onClose, onBack, onOpenDirect }: { user: { id: string }; onClose?: () => void; onBack?: () => void; onOpenDirect?: (id: string, signal: AbortSignal) => Promise<void> }) => {
    const [life] = useState(() => new AbortController());
    useEffect(() => () => life.abort(), [life]);
    return (
      <div role="dialog" aria-label="用户详情">
        <button type="button" onClick={onClose ?? onBack}>
          关闭用户详情
        </button>
        <button type="button" onClick={() => void onOpenDirect?.(user.id, life.signal).catch((error: unknown) => probe.chat_errors.push(error))}>
          聊天
        </button>
      </div>
    );
  };
  const GroupInfo = ({ onClose, onShare, memberOnlyId }: { onClose?: () => void; onShare?: () => void; memberOnlyId?: string }) =>
    memberOnlyId !== undefined ? (
      <div role="dialog" aria-label="用户详情">
        <button type="button" onClick={onClose}>
          关闭用户详情
        </button>
      </div>
    ) : (
      <div role="dialog" aria-label="群信息">
        <button type="button" onClick={onShare}>
          分享
        </button>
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

const INVITATION = encode_invite_card("AbCdEf123_-x", "读书会");
const conversations: ConversationRecord[] = [
  group("g1", { group: { ...group("g1").group!, name: "项目群" }, lastMessage: { id: "g1-m", seq: "5", text: "群里", acceptedAt: "2026-03-01T08:00:00.000Z" } }),
  direct("d1", { otherUser: { ...direct("d1").otherUser!, displayName: "小林" }, lastMessage: { id: "d1-m", seq: "5", text: "你好", acceptedAt: "2026-03-01T07:59:00.000Z" } }),
  direct("d2", { otherUser: { ...direct("d2").otherUser!, displayName: "阿青" }, lastMessage: { id: "d2-m", seq: "5", text: "在吗", acceptedAt: "2026-03-01T07:58:00.000Z" } }),
  // The peer's account was deleted.
  direct("d3", { otherUser: undefined, lastMessage: { id: "d3-m", seq: "5", text: "再见", acceptedAt: "2026-03-01T07:57:00.000Z" } }),
];
const from_peer = (c: ConversationRecord): MessageRecord[] => [
  message({ id: `${c.id}-m`, conversationId: c.id, seq: "5", senderUserId: c.otherUser?.id ?? "u3", senderDeviceId: "d9", text: c.id === "d2" ? INVITATION : "来自对方", acceptedAt: "2026-03-01T08:00:00.000Z" }),
];

const noop = () => {};
const resolved = () => Promise.resolve();

/** The conversation core as the layout reads it: selection and panels held, everything else inert. */
function use_fake_core(options: ChatCoreOptions): ChatCore {
  probe.options = options;
  const [selected, set_selected] = useState("");
  const [panels, set_panels] = useState(no_panels);
  const [call_notice, set_call_notice] = useState("");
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
    setAddContactOpen: (open: boolean) => set_panels((p) => ({ ...p, addContactOpen: open })),
    setCreateGroupOpen: (open: boolean) => set_panels((p) => ({ ...p, createGroupOpen: open })),
    setLanOpen: (open: boolean) => set_panels((p) => ({ ...p, lanOpen: open })),
    // Like the core: a notification's conversation opens with the panels closed.
    openConversation: (id: string) => {
      options.onNotificationOpen?.(id);
      set_panels(no_panels);
      set_selected(id);
    },
    callNotice: call_notice,
    setCallNotice: set_call_notice,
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
    refreshConversationAvailability: (id: string) => probe.available?.(id) ?? Promise.resolve(conversations.some((c) => c.id === id)),
  };
  probe.core = new Proxy(data as ChatCore, {
    get(target, key) {
      if (key in target) return target[key as keyof ChatCore];
      if (!stable.current.has(key)) stable.current.set(key, noop);
      return stable.current.get(key);
    },
  });
  return probe.core;
}
const no_panels = { settingsOpen: false, lanOpen: false, addContactOpen: false, createGroupOpen: false, groupInfoOpen: false };
const stable_pages = { loadOlder: async () => false, loadNewer: async () => false, retryPage: async () => false, locate: async () => false, scrollToLatest: resolved, searchStatus: "idle" as const, retrySearch: noop };
const stable_positions = new Map();

vi.mock(import("../../messages/use-chat-core"), async (original) => ({ ...(await original()), use_chat_core: use_fake_core }));

const { ChatShell } = await import("./ChatShell");

const view = use_test_root();
const auth = { user: { id: "u1", displayName: "我", avatarId: 1, accountNumber: "10001" }, deviceId: "dev1", sessionId: "s1" } as Parameters<typeof ChatShell>[0]["auth"];

beforeAll(() => {
  polyfill_dialogs();
});
beforeEach(() => {
  probe.chat_errors = [];
  probe.available = null;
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
  // The group's roster is known, so its members' avatars open their details.
  client.setQueryData(group_roster_key("s1", "g1"), { members: [{ id: "u3", displayName: "阿明", role: "MEMBER" }], pendingMembers: [] });
  // Two contacts: 小林, whose direct conversation is listed, and 老周, who has none yet.
  client.setQueryData(contacts_key("u1"), [
    { id: "peer-d1", displayName: "小林", accountNumber: "10002", avatarId: 2, online: false, remark: "" },
    { id: "u9", displayName: "老周", accountNumber: "10009", avatarId: 2, online: false, remark: "" },
  ]);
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

/** The open dialogs, by name. */
const dialogs = () =>
  [...document.querySelectorAll("[role=dialog], [role=alertdialog]")]
    .filter((d) => !(d instanceof HTMLDialogElement) || d.open)
    .map((d) => d.getAttribute("aria-label") ?? document.getElementById(d.getAttribute("aria-labelledby") ?? "")?.textContent ?? "");

/** The chat of `id` is uncovered: the core is told so, no panel is open, the list lives and marks read. */
function expect_uncovered(id: string) {
  expect(probe.options?.conversationObscured).toBe(false);
  expect(probe.panels.groupInfoOpen).toBe(false);
  expect(dialogs()).toEqual([]);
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

  const header = (selector: string) => () => click(view.host.querySelector(selector));
  const button = (label: string) => () => click([...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label || b.getAttribute("aria-label") === label) ?? null);
  const core = (run: (core: ChatCore) => void) => async () => void (await act(async () => run(probe.core!)));
  const then = (...steps: (() => Promise<void>)[]) => async () => {
    for (const step of steps) await step();
  };
  interface Overlay {
    name: string;
    /** The conversation it is opened over. */
    id: string;
    open: () => Promise<void>;
    /** The dialogs drawn, by name; none when nothing can be shown. */
    drawn: string[];
    covers: boolean;
    close?: () => Promise<void>;
    /**
     * What closes it besides its own control: opening another conversation in any way (it belongs
     * to one), a notification's conversation opened (a panel of the whole window), or neither.
     */
    leaves: "with-conversation" | "on-notification" | "when-closed";
    url?: string;
  }
  // Every overlay the layout can open over the chat.
  const overlays: Overlay[] = [
    { name: "the group information (header name)", id: "g1", open: header(".conversation-header-group"), drawn: ["群信息"], covers: true, close: button("关闭群信息"), leaves: "with-conversation" },
    { name: "the group information (the list's 查看详情)", id: "g1", open: async () => click(await details_entry("g1")), drawn: ["群信息"], covers: true, close: button("关闭群信息"), leaves: "with-conversation" },
    { name: "a member's details (avatar in a message row)", id: "g1", open: header(".message-avatar"), drawn: ["用户详情"], covers: true, close: button("关闭用户详情"), leaves: "with-conversation" },
    { name: "a member's details (name in a message row)", id: "g1", open: header(".message-sender-name"), drawn: ["用户详情"], covers: true, close: button("关闭用户详情"), leaves: "with-conversation" },
    {
      name: "the group's share dialog",
      id: "g1",
      open: then(header(".conversation-header-group"), button("分享")),
      drawn: ["群信息", "分享群聊"],
      covers: true,
      close: then(button("关闭分享群聊"), button("关闭群信息")),
      leaves: "with-conversation",
    },
    { name: "the contact details (header name)", id: "d1", open: header(".conversation-header-title"), drawn: ["用户详情"], covers: true, close: button("关闭用户详情"), leaves: "with-conversation" },
    { name: "the contact details (the peer's avatar)", id: "d1", open: header(".message-avatar"), drawn: ["用户详情"], covers: true, close: button("关闭用户详情"), leaves: "with-conversation" },
    { name: "the contact details (the list's 查看详情)", id: "d1", open: async () => click(await details_entry("d1")), drawn: ["用户详情"], covers: true, close: button("关闭用户详情"), leaves: "with-conversation" },
    { name: "a deleted account's details (the list's 查看详情)", id: "d3", open: async () => click(await details_entry("d3")), drawn: [], covers: false, leaves: "when-closed" },
    { name: "a deleted account's details (its avatar)", id: "d3", open: header(".message-avatar"), drawn: [], covers: false, leaves: "when-closed" },
    { name: "an invitation card's landing", id: "d2", open: header(".group-invite-card"), drawn: ["群聊邀请"], covers: true, close: button("关闭群聊邀请"), leaves: "with-conversation" },
    { name: "a URL invitation's landing", id: "d2", url: "/?g=AbCdEf123_-x", open: async () => {}, drawn: ["群聊邀请"], covers: true, close: button("关闭群聊邀请"), leaves: "when-closed" },
    { name: "add contact", id: "d1", open: core((c) => c.setAddContactOpen(true)), drawn: ["添加联系人"], covers: true, close: button("关闭添加联系人"), leaves: "on-notification" },
    { name: "create group", id: "d1", open: core((c) => c.setCreateGroupOpen(true)), drawn: ["创建群聊"], covers: true, close: button("关闭创建群聊"), leaves: "on-notification" },
    { name: "direct transfer", id: "d1", open: core((c) => c.setLanOpen(true)), drawn: ["局域网传输"], covers: true, close: button("关闭局域网传输"), leaves: "on-notification" },
    { name: "a call notice", id: "d1", open: core((c) => c.setCallNotice("语音通话功能尚未上线，敬请期待。")), drawn: ["提示"], covers: false, close: button("知道了"), leaves: "when-closed" },
  ];
  /** The chat of `id` counts as covered (the core hears it, or a panel is open) and marks nothing read. */
  function expect_covered(id: string) {
    expect(probe.options!.conversationObscured || Object.values(probe.panels).some(Boolean)).toBe(true);
    expect(probe.alive.size).toBe(0);
    probe.reads = [];
    probe.read_pass();
    expect(probe.reads).toEqual([]);
    void id;
  }

  it.each(overlays.map((o) => [o.name, o] as const))("%s: drawn exactly when it covers, read marks after closing", async (_name, o) => {
    await render(o.url);
    await choose(o.id);
    await o.open();
    expect(dialogs()).toEqual(o.drawn);
    if (o.covers) expect_covered(o.id);
    else expect_uncovered_beneath(o.id, o.drawn.length > 0);
    if (o.close) {
      await o.close();
      expect_uncovered(o.id);
    }
  });

  it.each(overlays.filter((o) => o.drawn.length > 0).map((o) => [o.name, o] as const))("%s: another conversation opened by a notification", async (_name, o) => {
    await render(o.url);
    await choose(o.id);
    await o.open();
    const other = o.id === "d1" ? "d2" : "d1";
    await act(async () => probe.core!.openConversation(other));
    if (o.leaves !== "when-closed") {
      expect_uncovered(other);
      // Back in the first conversation, nothing comes back over it.
      await choose(o.id);
      expect_uncovered(o.id);
    } else {
      expect(dialogs()).toEqual(o.drawn);
    }
  });

  it.each(overlays.filter((o) => o.leaves === "with-conversation").map((o) => [o.name, o] as const))("%s: choosing another conversation uncovers it for good", async (_name, o) => {
    await render(o.url);
    await choose(o.id);
    await o.open();
    const other = o.id === "d1" ? "d2" : "d1";
    await choose(other);
    expect_uncovered(other);
    await choose(o.id);
    expect_uncovered(o.id);
  });

  describe("a chat from the contacts page's details", () => {
    beforeEach(() => set_session_access("token", "s1"));
    afterEach(() => reset_session());
    async function contact(name: string) {
      await click(view.host.querySelector('.app-dock [data-page="contacts"]'));
      await click([...view.host.querySelectorAll(".contacts-contact")].find((b) => b.textContent?.includes(name)) ?? null);
      expect(dialogs()).toEqual(["用户详情"]);
    }
    const page = () => view.host.querySelector(".chat-shell")!.getAttribute("data-page");

    it("opens the listed conversation without asking the service", async () => {
      const service = install_fake_fetch(() => json_reply(404, { error: "not_found" }));
      await render();
      await contact("小林");
      await click(button_named("聊天"));
      expect(service.calls.filter((c) => c.method === "POST" && c.path === "/conversations")).toEqual([]);
      expect(probe.chat_errors).toEqual([]);
      expect(page()).toBe("chat");
      expect_uncovered("d1");
    });

    it.each([
      ["while the service opens the conversation", "reply"],
      ["while the list is reloaded for it", "reload"],
    ])("closed %s, the details move nothing", async (_name, held) => {
      const reply = deferred<Response>();
      const reload = deferred<boolean>();
      probe.available = () => reload.promise;
      const service = install_fake_fetch((call) => (call.method === "POST" && call.path === "/conversations" ? reply.promise : json_reply(404, { error: "not_found" })));
      await render();
      await contact("老周");
      await click(button_named("聊天"));
      const post = service.calls.find((c) => c.method === "POST" && c.path === "/conversations")!;
      expect(post.body).toEqual({ otherUserId: "u9" });
      if (held === "reload") await act(async () => reply.resolve(json_reply(200, { id: "d9" })));
      await click(button_named("关闭用户详情"));
      expect(post.signal?.aborted).toBe(true);
      await act(async () => {
        reply.resolve(json_reply(200, { id: "d9" }));
        reload.resolve(true);
      });
      expect(page()).toBe("contacts");
      expect(probe.core!.selected).toBe("");
    });
  });
});

const button_named = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) ?? null;

/** Nothing covers the chat of `id`, though an alert may stand over it. */
function expect_uncovered_beneath(id: string, alert: boolean) {
  expect(probe.options?.conversationObscured).toBe(false);
  expect(Object.values(probe.panels).some(Boolean)).toBe(false);
  expect(dialogs().length > 0).toBe(alert);
  expect([...probe.alive]).toEqual([id]);
  probe.reads = [];
  probe.read_pass();
  expect(probe.reads).toEqual([`${id}@5`]);
}
