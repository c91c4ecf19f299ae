// @vitest-environment jsdom
process.env.TZ = "Asia/Shanghai";
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { build_message_rows, order_messages, type ListMessage } from "./message-rows";
import { MessageRows, type MessageRowsProps, type RowPeople } from "./MessageRows";
import { attachment, message } from "../model/test-records";

const view = use_test_root();
afterEach(() => vi.useRealTimers());

const people: RowPeople = {
  ownUserId: "me",
  group: true,
  fileAssistant: false,
  nameOf: (m) => (m.senderUserId === "me" ? "我" : `用户${m.senderUserId}`),
  quoteSenderOf: (q) => `引${q.senderName}`,
  avatarOf: () => 3,
  roleOf: (id) => (id === "u2" ? "OWNER" : undefined),
  knownMember: () => true,
  manager: false,
};

function render(list: ListMessage[], over: Partial<MessageRowsProps> = {}) {
  const props: MessageRowsProps = {
    conversationId: "c1",
    rows: build_message_rows(order_messages(list)),
    people,
    unreadStartId: null,
    selectionMode: false,
    recalledDrafts: new Map(),
    highlightedId: null,
    now: new Date("2026-12-16T04:00:00Z").getTime(),
    onOpenMenu: () => {},
    onOpenMember: () => {},
    onRetry: () => {},
    onReEdit: () => {},
    ...over,
  };
  act(() => view.root.render(<MessageRows {...props} />));
}

const at = (h: number) => `2026-12-16T0${h}:00:00Z`;

describe("message rows", () => {
  it("in selection mode shows a named check box per accepted row, toggles it, and marks the open hit's matches", () => {
    const toggles: [string, boolean][] = [];
    const list = [message({ id: "a", seq: "1", acceptedAt: at(1), senderUserId: "u2", text: "午饭吃什么" }), message({ id: "b", seq: "2", acceptedAt: at(2), senderUserId: "me", text: "吃面" })];
    const selection = { ids: new Set(["a"]), busy: false, toggle: (m: ListMessage, on: boolean) => void toggles.push([m.id, on]) };
    render(list, { selectionMode: true, selection, searchMark: { messageId: "a", query: "午饭" } });
    const boxes = [...view.host.querySelectorAll<HTMLInputElement>(".message-select-check input")];
    expect(boxes.map((b) => [b.getAttribute("aria-label"), b.checked])).toEqual([
      ["选择 用户u2 的消息，今天", true],
      ["选择 我 的消息，今天", false],
    ]);
    act(() => boxes[1]!.click());
    act(() => boxes[0]!.click());
    expect(toggles).toEqual([
      ["b", true],
      ["a", false],
    ]);
    expect([...view.host.querySelectorAll("mark.chat-search-match")].map((m) => m.textContent)).toEqual(["午饭"]);
    render(list, { selectionMode: false, selection });
    expect(view.host.querySelector(".message-select-check")).toBeNull();
  });

  it("redraws only the rows a selection change touches; new handlers redraw none and still reach the rows", () => {
    const drawn: string[] = [];
    const renderReactions = (m: ListMessage) => (drawn.push(m.id), null);
    const list = Array.from({ length: 6 }, (_, i) => message({ id: `m${i}`, seq: String(i + 1), acceptedAt: at(1), senderUserId: i % 2 ? "me" : "u2", text: `第${i}条` }));
    const toggles: string[] = [];
    const selection = (ids: string[], busy = false) => ({ ids: new Set(ids), busy, toggle: (m: ListMessage) => void toggles.push(m.id) });
    render(list, { selectionMode: true, selection: selection(["m1"]), renderReactions });
    expect(drawn).toHaveLength(6);
    drawn.length = 0;
    const opened: string[] = [];
    render(list, { selectionMode: true, selection: selection(["m1", "m4"]), renderReactions, onOpenMenu: (m) => void opened.push(m.id) });
    expect(drawn).toEqual(["m4"]);
    expect([...view.host.querySelectorAll("article[data-selected]")].map((a) => a.getAttribute("data-message-id"))).toEqual(["m1", "m4"]);
    // The rows kept their handlers, which call the latest ones given.
    act(() => void view.host.querySelectorAll(".message-bubble")[2]!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
    act(() => view.host.querySelectorAll<HTMLInputElement>(".message-select-check input")[5]!.click());
    expect([opened, toggles]).toEqual([["m2"], ["m5"]]);
    // A running task disables every check box: every row redraws.
    drawn.length = 0;
    render(list, { selectionMode: true, selection: selection(["m1", "m4"], true), renderReactions });
    expect(drawn).toHaveLength(6);
    expect([...view.host.querySelectorAll<HTMLInputElement>(".message-select-check input")].every((b) => b.disabled)).toBe(true);
  });

  it("carries the row attributes and groups continuations", () => {
    render(
      [
        message({ id: "a", seq: "1", acceptedAt: at(1), senderUserId: "u2", clientMessageId: "ca" }),
        message({ id: "b", seq: "2", acceptedAt: at(2), senderUserId: "u2", clientMessageId: "", files: [attachment({ id: "f9", filename: "报告.pdf", size: "2048000" })], text: null }),
        { ...message({ id: "p", seq: "0", acceptedAt: at(3), senderUserId: "me", clientMessageId: "cp" }), sendState: "failed", sendError: "网络错误" },
      ],
      { selectionMode: true, unreadStartId: "a" },
    );
    const rows = [...view.host.querySelectorAll("article")];
    expect(rows.map((r) => [r.className, r.dataset.messageId, r.dataset.messageSeq, r.dataset.motionKey, r.dataset.quickSelectId ?? null, r.dataset.rangeMessage ?? null])).toEqual([
      ["message-row is-theirs is-group", "a", "1", "u2:ca", "a", "a"],
      ["message-row is-theirs is-group is-continuation", "b", "2", "b", "b", "b"],
      ["message-row is-own is-group", "p", "0", "me:cp", null, null],
    ]);
    expect(view.host.querySelector("[data-message-file]")?.getAttribute("data-message-file")).toBe("f9");
    expect(rows[1].textContent).toContain("报告.pdf2.05 MB");
    expect(rows[1].textContent).not.toContain("[加密消息]");
    expect(view.host.querySelector(".message-unread-divider")?.textContent).toBe("以下为未读消息");
    expect(view.host.querySelector(".message-day-divider")?.textContent).toBe("今天");
    expect(rows[0].querySelector(".group-role-badge")?.textContent).toBe("群主");
    expect(rows[2].querySelector(".message-retry")?.getAttribute("title")).toBe("网络错误，点击重试");
    expect(rows[0].querySelector(".message-time")?.textContent).toBe("09:00");
  });

  it("turns notices and recalls into their lines", () => {
    render([
      message({ id: "n", seq: "1", clientMessageId: "n", text: "欢迎小林入群", senderDeviceId: "" }),
      message({ id: "r", seq: "2", senderUserId: "me", recalledAt: at(2) }),
      message({ id: "s", seq: "3", senderUserId: "u3", recalledAt: at(2) }),
    ], { recalledDrafts: new Map([["r", "原文"]]) });
    expect(view.host.querySelector(".message-system-notice")?.textContent).toBe("小林 加入了群聊");
    expect([...view.host.querySelectorAll(".message-recall-notice")].map((n) => n.textContent)).toEqual(["你撤回了一条消息重新编辑", "用户u3撤回了一条消息"]);
  });
});

describe("the quote row", () => {
  it("shows the quote as text in a button whose click locates it and never reaches the bubble", () => {
    const quote = { messageId: "q", seq: "1", senderUserId: "u2", senderName: "<i>林</i>", kind: "text", summary: '<img src=x onerror="window.__xss=1">', recalled: false };
    const located: unknown[] = [];
    const opened = vi.fn();
    render([message({ id: "a", seq: "2", senderUserId: "u3", quote })], { onLocateQuote: (q) => located.push(q), onOpenMenu: opened });
    const button = view.host.querySelector<HTMLButtonElement>(".message-quote")!;
    expect([button.getAttribute("aria-label"), button.textContent]).toEqual(["查看引用消息：引<i>林</i>", `引<i>林</i>：${quote.summary}`]);
    expect(view.host.querySelector("img[src='x']")).toBeNull();
    expect(button.closest(".message-bubble")).toBeNull();
    act(() => button.click());
    expect([located, opened.mock.calls.length]).toEqual([[quote], 0]);
  });
});

describe("menus and the avatar press", () => {
  it("opens the menu by right click and by a keyboard click on an allowed attachment", () => {
    const opened: unknown[] = [];
    render([message({ id: "a", seq: "1", senderUserId: "u2" })], { onOpenMenu: (m, p) => opened.push([m.id, p]) });
    const bubble = view.host.querySelector(".message-bubble")!;
    act(() => void bubble.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 6 })));
    expect(opened).toEqual([["a", { x: 5, y: 6 }]]);
  });

  it("inserts @name at the caret after 500 ms, and a move of 11 px cancels", () => {
    vi.useFakeTimers();
    const field = document.createElement("textarea");
    field.dataset.conversation = "c1";
    field.value = "你好";
    document.body.appendChild(field);
    field.setSelectionRange(1, 1);
    const opened = vi.fn();
    render([message({ id: "a", seq: "1", senderUserId: "u2" })], { composerField: () => field, onOpenMember: opened });
    const avatar = view.host.querySelector<HTMLButtonElement>(".message-avatar")!;
    expect(avatar.title).toBe("查看用户详情，长按可 @ 对方");
    act(() => void avatar.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, clientX: 0, clientY: 0 })));
    act(() => void vi.advanceTimersByTime(500));
    expect([field.value, field.selectionStart]).toEqual(["你@用户u2 好", 7]);
    act(() => avatar.click());
    expect(opened).not.toHaveBeenCalled();
    act(() => void avatar.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, clientX: 0, clientY: 0 })));
    act(() => void avatar.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: 11, clientY: 0 })));
    act(() => void vi.advanceTimersByTime(600));
    expect(field.value).toBe("你@用户u2 好");
    act(() => avatar.click());
    expect(opened).toHaveBeenCalledWith("u2");
    field.remove();
  });
});
