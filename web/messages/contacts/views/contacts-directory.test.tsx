// @vitest-environment jsdom
// The contacts page: what the search matches and marks, the request lines, the Chinese order and
// the loading and failure texts.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { describe, expect, it } from "vitest";
import { use_test_root } from "../../../testing/test-root";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../../service/client/test-fetch";
import { group } from "../../model/test-records";
import type { ContactRequestRecord } from "../../model/records";
import type { ContactRecord } from "../contact-records";
import { ContactsDirectory, type ContactsDirectoryProps } from "./ContactsDirectory";

use_signed_in_session();
const view = use_test_root();

const contact = (id: string, displayName: string, extra: Partial<ContactRecord> = {}): ContactRecord => ({ id, displayName, accountNumber: `1${id.padStart(4, "0")}`, avatarId: 1, online: false, remark: "", ...extra });
const request = (id: string, extra: Partial<ContactRequestRecord> = {}): ContactRequestRecord => ({
  id,
  user: { id: `u-${id}`, displayName: `申请${id}`, avatarId: 1 },
  message: "",
  source: "number_search",
  sourceGroupName: "",
  createdAt: "2026-01-01T00:00:00.000Z",
  ...extra,
});

const CONTACTS = [
  contact("1", "张三", { remark: "老同学", accountNumber: "20001" }),
  contact("2", "<b>阿明</b>", { accountNumber: "20002", online: true }),
  contact("3", "白雪", { accountNumber: "30003" }),
  contact("4", "陈晨", { accountNumber: "40004" }),
];

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function show(props: Partial<ContactsDirectoryProps> = {}, reply: () => Response = () => json_reply(200, { contacts: CONTACTS })) {
  install_fake_fetch(reply);
  const client = new QueryClient();
  const all: ContactsDirectoryProps = {
    query: "",
    userId: "me",
    conversations: [],
    contactRequests: [],
    selectedRequestId: "",
    onSelectRequest: () => {},
    selectedContactId: "",
    onSelectContact: () => {},
    onOpen: () => {},
    ...props,
  };
  await act(async () => view.root.render(<QueryClientProvider client={client}><ContactsDirectory {...all} /></QueryClientProvider>));
  await settle();
  return { rerender: (next: Partial<ContactsDirectoryProps>) => act(() => view.root.render(<QueryClientProvider client={client}><ContactsDirectory {...all} {...next} /></QueryClientProvider>)) };
}

const names = (selector: string) => [...view.host.querySelectorAll(`${selector} .contacts-entry-name`)].map((e) => e.textContent);
const marks = () => [...view.host.querySelectorAll(".contacts-contact mark")].map((m) => m.textContent);
const text = () => view.host.textContent ?? "";

describe("ContactsDirectory", () => {
  it("orders contacts by their shown names in Chinese order; a name with markup stays text", async () => {
    await show();
    // 阿 (a), 白 (bai), 陈 (chen), 老 (lao: the remark of 张三).
    expect(names(".contacts-contact")).toEqual(["<b>阿明</b>", "白雪", "陈晨", "老同学"]);
    expect(view.host.querySelector(".contacts-contact b")).toBeNull();
    expect(view.host.querySelector('.contacts-presence[data-online="true"] + * .contacts-entry-name, .contacts-presence[data-online="true"]')).not.toBeNull();
    expect(text()).toContain("#20002");
  });

  it.each([
    ["a remark", "同学", ["老同学"], ["同学"], false],
    ["the display name behind a remark", "张三", ["老同学"], ["张三"], true],
    ["a number", "3000", ["白雪"], ["3000"], false],
    ["nothing", "无此人", [], [], false],
  ])("matches %s and marks it", async (_what, query, shown, marked, behind) => {
    await show({ query });
    expect(names(".contacts-contact")).toEqual(shown);
    expect(marks()).toEqual(marked);
    expect(text().includes("昵称：张三")).toBe(behind);
    if (shown.length === 0) expect(text()).toContain("未找到匹配的联系人");
  });

  it("gives each request the line of its source, the note when the search matches it, newest first", async () => {
    const requests = [
      request("g", { source: "group", sourceGroupName: "读书会", createdAt: "2026-01-05T00:00:00.000Z" }),
      request("n", { source: "group", sourceGroupName: " ", createdAt: "2026-01-04T00:00:00.000Z" }),
      request("d", { source: "direct_chat", createdAt: "2026-01-03T00:00:00.000Z" }),
      request("s", { source: "number_search", message: "我是小王", createdAt: "2026-01-02T00:00:00.000Z" }),
      request("o", { source: "qr", message: "扫码来的", createdAt: "2026-01-06T00:00:00.000Z" }),
      request("x", { source: "", createdAt: "2026-01-01T00:00:00.000Z" }),
    ];
    const view_of = await show({ contactRequests: requests, selectedRequestId: "d" });
    const lines = () => [...view.host.querySelectorAll(".contacts-request .contacts-entry-line")].map((e) => e.textContent);
    expect(names(".contacts-request")).toEqual(["申请o", "申请g", "申请n", "申请d", "申请s", "申请x"]);
    expect(lines()).toEqual(["扫码来的", "来自群聊「读书会」", "来自群聊「群聊」", "通过单聊添加", "通过号码搜索添加", "请求加你为好友"]);
    expect(view.host.querySelectorAll('[aria-label="待处理好友请求"]')).toHaveLength(6);
    expect(view.host.querySelector('.contacts-request[aria-current="true"] .contacts-entry-name')?.textContent).toBe("申请d");
    expect(view.host.querySelector(".contacts-requests .contacts-section-count")?.textContent).toBe("6");

    view_of.rerender({ query: "小王" });
    expect(lines()).toEqual(["我是小王"]);
    expect(view.host.querySelector(".contacts-requests .contacts-section-count")?.textContent).toBe("1");
    view_of.rerender({ query: "没有" });
    expect(text()).toContain("未找到匹配的好友请求");
  });

  it("lists the groups by name with their counts, and the loading and failure texts", async () => {
    const groups = [
      group("g1", { group: { name: "摄影", avatarId: 1, memberCount: 12, onlineMemberCount: 3, ownerUserId: "x", inviteApprovalRequired: false, memberContactRestricted: false, fileSharingRestricted: false } }),
      group("g2", { group: { name: "爱乐", avatarId: 1, memberCount: 5, ownerUserId: "x", inviteApprovalRequired: false, memberContactRestricted: false, fileSharingRestricted: false } }),
    ];
    const v = await show({ conversations: groups });
    expect(names(".contacts-group")).toEqual(["爱乐", "摄影"]);
    expect([...view.host.querySelectorAll(".contacts-group .contacts-entry-line")].map((e) => e.textContent)).toEqual(["— 人在线，共 5 人", "3 人在线，共 12 人"]);
    v.rerender({ conversations: [], conversationSnapshotReady: false, requestsReady: false });
    expect(text()).toContain("正在加载群聊…");
    expect(text()).toContain("正在加载好友请求…");
    expect(view.host.querySelector(".contacts-section .contacts-section-count")?.textContent).toBe("—");
    v.rerender({ conversations: [], conversationLoad: "error", requestLoad: "error" });
    expect(text()).toContain("群聊列表未能更新，点击重试");
    expect(text()).toContain("好友请求加载失败，点击重试");
    expect(text()).toContain("暂无已加入的群组");
  });

  it.each([
    ["cannot be loaded", () => json_reply(500, { error: "boom" }), "联系人加载失败，点击重试"],
    ["are none", () => json_reply(200, { contacts: [] }), "暂无联系人，点击右上角添加"],
  ])("says when the contacts %s", async (_what, reply, shown) => {
    await show({}, reply);
    expect(text()).toContain(shown);
  });
});
