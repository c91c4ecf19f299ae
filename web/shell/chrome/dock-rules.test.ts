import { describe, expect, it } from "vitest";
import { DOCK_ITEMS, request_badge, unread_badge } from "./dock-rules";

describe("dock badges", () => {
  it.each([
    [1, { text: "1", label: "1 条未读消息" }],
    [99, { text: "99", label: "99 条未读消息" }],
    [100, { text: "99+", label: "100 条未读消息" }],
    [12_345, { text: "99+", label: "12345 条未读消息" }],
  ])("%i unread", (count, expected) => {
    expect(unread_badge(count)).toEqual(expected);
  });

  it("leaves requests uncapped", () => {
    expect(request_badge(120)).toEqual({ text: "120", label: "120 个待处理好友请求" });
    expect(request_badge(1)).toEqual({ text: "1", label: "1 个待处理好友请求" });
  });

  it.each([0, -3, Number.NaN, Number.POSITIVE_INFINITY, "5", null, undefined, 0.5])("shows no badge for %s", (value) => {
    expect(unread_badge(value)).toBeNull();
    expect(request_badge(value)).toBeNull();
  });

  it("orders the items chat, contacts, settings, me", () => {
    expect(DOCK_ITEMS.map((item) => [item.id, item.label])).toEqual([
      ["chat", "聊天"],
      ["contacts", "联系人"],
      ["settings", "设置"],
      ["me", "我"],
    ]);
  });
});
