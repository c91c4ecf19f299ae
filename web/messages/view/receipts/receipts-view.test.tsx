// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../../testing/test-root";
import { build_message_rows, order_messages, type ListMessage } from "../message-rows";
import { MessageRows, type RowPeople, type RowReceipts } from "../MessageRows";
import type { Reader } from "./readers";
import { ReadersDialog } from "./ReadersDialog";
import { message } from "../../model/test-records";
import { use_group_readers } from "./use-group-readers";
import { member_number_visible } from "../view-model";

const view = use_test_root();

// jsdom has no modal dialogs; the stack only needs the open attribute.
beforeAll(() => {
  HTMLDialogElement.prototype.show = function () {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.showModal ??= HTMLDialogElement.prototype.show;
  HTMLDialogElement.prototype.close = function () {
    this.removeAttribute("open");
  };
});

const reader = (i: number, over: Partial<Reader> = {}): Reader => ({ messageId: "m1", id: `u${i}`, displayName: `读者${i}`, avatarId: 2, accountNumber: String(100000 + i), role: "MEMBER", ...over });

function type_query(text: string) {
  const input = document.querySelector<HTMLInputElement>('input[aria-label="搜索已读用户"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const list = () => document.querySelector<HTMLElement>('[aria-label="已读用户列表"]')!;
const names = () => [...document.querySelectorAll(".message-readers-name")].map((n) => n.textContent);
const summary = () => document.querySelector(".message-readers-summary")?.textContent;

function scroll_to(top: number) {
  act(() => {
    list().scrollTop = top;
    list().dispatchEvent(new Event("scroll"));
  });
}

describe("ReadersDialog", () => {
  it("renders at most 16 of 1,000 rows at the top, the middle and the end, padding the rest", () => {
    act(() => view.root.render(<ReadersDialog readers={Array.from({ length: 1000 }, (_, i) => reader(i))} onClose={() => {}} />));
    expect(document.querySelector("dialog h2")?.textContent).toBe("已读用户");
    expect(summary()).toBe("共 1000 位已读用户");
    for (const [top, first, last] of [
      [0, "读者0", "读者11"],
      [24_000, "读者496", "读者511"],
      [1_000_000, "读者988", "读者999"],
    ] as const) {
      scroll_to(top);
      const rows = names();
      expect(rows.length).toBeLessThanOrEqual(16);
      expect([rows[0], rows.at(-1)]).toEqual([first, last]);
      const ul = document.querySelector<HTMLElement>(".message-readers-rows")!;
      expect(parseFloat(ul.style.paddingTop) + rows.length * 48 + parseFloat(ul.style.paddingBottom)).toBe(48_000);
    }
  });

  it("searches names and login names case-insensitively and numbers without the #, back at the top", () => {
    const readers = [
      reader(1, { displayName: "Lin Xiao", accountNumber: "123" }),
      reader(2, { displayName: "周航", username: "LINHANG", accountNumber: "456" }),
      reader(3, { displayName: "陈默", accountNumber: "91234" }),
      ...Array.from({ length: 40 }, (_, i) => reader(10 + i)),
    ];
    act(() => view.root.render(<ReadersDialog readers={readers} onClose={() => {}} />));
    scroll_to(600);
    type_query("#123");
    expect([names(), summary(), list().scrollTop]).toEqual([["Lin Xiao", "陈默"], "找到 2 位已读用户", 0]);
    type_query("lin");
    expect(names()).toEqual(["Lin Xiao", "周航"]);
    type_query("#");
    expect(names()).toEqual([]);
    expect(document.querySelector(".ui-empty-state")?.textContent).toBe("已读名单中没有匹配的用户，试试其他姓名或号码");
    type_query("  ");
    expect(summary()).toBe("共 43 位已读用户");
  });

  it("shows names and numbers as text, the role badge for owners and admins, nothing for a missing number", () => {
    const readers = [
      reader(1, { displayName: "<b>林</b>", role: "OWNER" }),
      reader(2, { role: "ADMIN", accountNumber: undefined }),
      reader(3),
    ];
    act(() => view.root.render(<ReadersDialog readers={readers} onClose={() => {}} />));
    const rows = [...document.querySelectorAll(".message-readers-row")];
    expect(rows.map((r) => [r.querySelector(".message-readers-name")!.getAttribute("title"), r.querySelector(".group-role-badge")?.textContent ?? null, r.querySelector(".message-readers-number")?.textContent ?? null])).toEqual([
      ["<b>林</b>", "群主", "#100001"],
      ["读者2", "管理员", null],
      ["读者3", null, "#100003"],
    ]);
    expect(document.querySelector(".message-readers-row b")).toBeNull();
    expect(rows[0].querySelector("img")?.getAttribute("loading")).toBe("lazy");
  });

  it("says so when nobody has read", () => {
    act(() => view.root.render(<ReadersDialog readers={[]} onClose={() => {}} />));
    expect([summary(), document.querySelector(".ui-empty-state")?.textContent]).toEqual(["共 0 位已读用户", "暂无已读用户"]);
  });
});

describe("plain members' numbers where the group hides them", () => {
  const roles = ["OWNER", "ADMIN", "MEMBER"] as const;
  const table = roles.flatMap((viewer) => roles.flatMap((member) => [false, true].map((restricted) => [viewer, member, restricted, !restricted || viewer !== "MEMBER" || member !== "MEMBER"] as const)));

  it.each(table)("viewer %s, reader %s, restricted %s: shown %s", (viewer, member, restricted, shown) => {
    expect(member_number_visible(restricted, viewer, member)).toBe(shown);
    const r = reader(1, { role: member, accountNumber: "777" });
    act(() => view.root.render(<ReadersDialog readers={[r]} numberVisible={(x) => member_number_visible(restricted, viewer, x.role)} onClose={() => {}} />));
    expect(document.querySelector(".message-readers-number")?.textContent ?? null).toBe(shown ? "#777" : null);
    type_query("#777");
    expect(names()).toEqual(shown ? ["读者1"] : []);
  });
});

describe("read marks in the rows", () => {
  const people = (group: boolean): RowPeople => ({
    ownUserId: "me",
    group,
    fileAssistant: false,
    nameOf: () => "名字",
    avatarOf: () => 3,
    roleOf: () => undefined,
    knownMember: () => true,
    manager: false,
  });

  function render(list: ListMessage[], group: boolean, receipts: RowReceipts) {
    act(() =>
      view.root.render(
        <MessageRows
          conversationId="c1"
          rows={build_message_rows(order_messages(list))}
          people={people(group)}
          unreadStartId={null}
          selectionMode={false}
          recalledDrafts={new Map()}
          highlightedId={null}
          onOpenMenu={() => {}}
          onOpenMember={() => {}}
          onRetry={() => {}}
          onReEdit={() => {}}
          receipts={receipts}
        />,
      ),
    );
  }

  const marks = () =>
    [...view.host.querySelectorAll("article")].map((a) => [
      a.querySelector(".message-read-tick")?.getAttribute("title") ?? null,
      a.querySelector(".message-bubble .message-read-status")?.className ?? null,
      a.querySelector(".message-readers-button, .message-readers-mark")?.textContent ?? null,
    ]);

  it("ticks own direct messages by the peer's read mark", () => {
    render([message({ id: "a", seq: "4", senderUserId: "me" }), message({ id: "b", seq: "5", senderUserId: "me" }), message({ id: "c", seq: "6" })], false, { peerReadSeq: "4", readers: new Map() });
    expect(marks()).toEqual([
      ["已读", "message-read-status read", null],
      ["未读", "message-read-status unread", null],
      [null, "message-read-status read", null],
    ]);
    expect(view.host.querySelector(".message-read-tick")?.getAttribute("aria-label")).toBe("已读");
  });

  it("counts readers of own group messages and opens their dialog", () => {
    const readers = new Map([["a", [reader(1, { messageId: "a" }), reader(2, { messageId: "a" })]]]);
    render([message({ id: "a", seq: "4", senderUserId: "me" }), message({ id: "b", seq: "5", senderUserId: "me" }), message({ id: "c", seq: "6" })], true, { peerReadSeq: "0", readers });
    expect(marks()).toEqual([
      [null, "message-read-status group-hidden", "2 人已读"],
      [null, "message-read-status group-hidden", "发送成功"],
      [null, "message-read-status group-hidden", null],
    ]);
    const button = view.host.querySelector<HTMLButtonElement>(".message-readers-button")!;
    expect([button.title, button.getAttribute("aria-label")]).toEqual(["2 人已读", "2 人已读，查看已读名单"]);
    act(() => button.click());
    expect(names()).toEqual(["读者1", "读者2"]);
    act(() => document.querySelector<HTMLButtonElement>('button[aria-label="关闭已读用户"]')!.click());
    expect(document.querySelector("dialog")).toBeNull();
  });

  it("shows no receipt for pending messages", () => {
    render([{ ...message({ id: "local:x", seq: "0", senderUserId: "me" }), sendState: "sending", sendError: "" }], true, { peerReadSeq: "0", readers: new Map() });
    expect(marks()).toEqual([[null, null, null]]);
  });
});


describe("use_group_readers", () => {
  afterEach(() => vi.useRealTimers());

  function Probe({ messages, revision }: { messages: ListMessage[]; revision: number }) {
    const readers = use_group_readers("hook-g1", messages, "me", revision, true, { fetch });
    return <output>{[...readers].map(([id, list]) => `${id}:${list.map((r) => r.id).join(",")}`).join(" ")}</output>;
  }
  const fetch = vi.fn(async (_conversation: string, ids: string[]) => ({ readers: ids.map((messageId) => reader(1, { messageId })) }));

  it("polls the own accepted messages, regroups for the ids shown and polls again on focus", async () => {
    vi.useFakeTimers();
    const list = [message({ id: "a", seq: "1", senderUserId: "me" }), message({ id: "b", seq: "2" }), message({ id: "local:c", seq: "0", senderUserId: "me" })];
    act(() => view.root.render(<Probe messages={list} revision={0} />));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(fetch.mock.calls.map((c) => [c[0], c[1]])).toEqual([["hook-g1", ["a"]]]);
    expect(view.host.textContent).toBe("a:u1");
    // The same ids in a new list poll nothing; a focus does.
    act(() => view.root.render(<Probe messages={[...list]} revision={0} />));
    act(() => void window.dispatchEvent(new Event("focus")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(fetch).toHaveBeenCalledTimes(2);
    act(() => view.root.render(<Probe messages={[message({ id: "d", seq: "3", senderUserId: "me" })]} revision={0} />));
    expect(view.host.textContent).toBe("");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect([fetch.mock.calls.at(-1)![1], view.host.textContent]).toEqual([["d"], "d:u1"]);
  });
});
