import { describe, expect, it } from "vitest";
import { attachment, direct, group, message } from "../model/test-records";
import { COPY_DENIED_TEXT, COPY_FAILED_TEXT, copy_selection, delete_choices, delete_confirmation, selection_bar_state } from "./selection-actions";

describe("selection bar", () => {
  it.each([
    [0, false, true, { forward: false, copy: false, delete: false }],
    [2, true, true, { forward: false, copy: false, delete: false }],
    [2, false, false, { forward: false, copy: true, delete: false }],
    [2, false, true, { forward: true, copy: true, delete: true }],
  ])("%i selected, busy %s, online %s", (count, busy, online, expected) => expect(selection_bar_state(count, busy, online)).toEqual(expected));

  it("copies the items' plain text joined by line breaks, and names a refused clipboard", async () => {
    const written: string[] = [];
    const items = [message({ id: "a", text: "第一条" }), message({ id: "b", text: "附件", files: [attachment({ filename: "x.pdf" })] })];
    await copy_selection(items, async (t) => void written.push(t));
    expect(written).toEqual(["第一条\n附件\n[文件：x.pdf]"]);
    await expect(copy_selection(items, () => Promise.reject(new DOMException("denied", "NotAllowedError")))).rejects.toThrow(COPY_DENIED_TEXT);
    await expect(copy_selection(items, () => Promise.reject(new Error("shell gone")))).rejects.toThrow(COPY_FAILED_TEXT);
  });
});

describe("deleting a selection", () => {
  const g = group("g1");
  it("offers the everyone label only when every item allows it", () => {
    const own = message({ id: "a", conversationId: "g1", senderUserId: "me" });
    const other = message({ id: "b", conversationId: "g1", senderUserId: "u2" });
    expect(delete_choices([own], g, "me", "MEMBER", "群")).toEqual([{ scope: "SELF", label: "仅为我删除" }, { scope: "EVERYONE", label: "为所有人删除" }]);
    expect(delete_choices([own, other], g, "me", "MEMBER", "群")).toEqual([{ scope: "SELF", label: "仅为我删除" }]);
    expect(delete_choices([own, other], g, "me", "ADMIN", "群").map((c) => c.scope)).toEqual(["SELF", "EVERYONE"]);
    const d = direct("d1");
    expect(delete_choices([message({ conversationId: "d1" })], d, "me", null, "林晓")[1]).toEqual({ scope: "EVERYONE", label: "同时为 林晓 删除" });
  });

  it.each([
    ["EVERYONE", true, true, "所选消息将从所有参与者的聊天记录中删除。", null],
    ["SELF", true, true, "所选消息仅从你的聊天记录中删除。", null],
    ["SELF", false, true, "所选消息仅从你的聊天记录中删除。", "当前离线，请连接网络后重试"],
    ["EVERYONE", true, false, "所选消息将从所有参与者的聊天记录中删除。", "部分消息已不可为所有人删除"],
  ] as const)("confirmation for %s (online %s, allowed %s)", (scope, online, allowed, body, warning) =>
    expect(delete_confirmation(3, scope, online, allowed)).toEqual({ title: "删除 3 条消息？", body, warning }),
  );
});

it("shows its user texts as written", () => {
  expect(COPY_DENIED_TEXT).toBe("无法写入剪贴板，请检查权限后重试");
  expect(COPY_FAILED_TEXT).toBe("复制失败，请重试");
});
