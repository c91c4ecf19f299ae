import { describe, expect, it, vi } from "vitest";
import { CHAT_RECORD_MARKER } from "../model/chat-record";
import { INVITE_CARD_PREFIX } from "../model/invite-card";
import { message_menu_actions, order_menu_actions, type MenuContext, type MenuProviders, type MenuTarget } from "./actions";
import { copy_message, FILE_NOT_READY_TEXT, NOT_DECRYPTED_TEXT } from "./message-copy";
import type { GroupRole } from "../model/message-rules";
import { attachment, direct, group, message } from "../model/test-records";

const NOW = Date.parse("2026-03-01T12:00:00.000Z");
const fresh = new Date(NOW - 10_000).toISOString();
const old = new Date(NOW - 600_000).toISOString();

const providers: MenuProviders = {
  core: { recall: vi.fn(), deleteMessage: vi.fn(), quoteMessage: vi.fn() },
  copy: vi.fn(),
  pins: () => [{ label: "置顶", group: "pin", run: () => {} }],
  files: () => [{ label: "下载", run: () => {} }],
  cancelUpload: () => ({ label: "取消上传", run: () => {} }),
  selection: { selectable: () => true, start: () => {} },
};

function context(kind: "DIRECT" | "GROUP" | "ASSISTANT", online: boolean, role: GroupRole | null = "MEMBER"): MenuContext {
  const dm = direct("c1");
  const conversation =
    kind === "GROUP" ? group("c1") : kind === "ASSISTANT" ? direct("c1", { otherUser: { ...dm.otherUser!, isFileAssistant: true } }) : dm;
  return { conversation, conversationTitle: "林晓", ownUserId: "me", ownRole: kind === "GROUP" ? role : null, online, textSubmitting: false, now: NOW };
}

const own = message({ senderUserId: "me", acceptedAt: fresh });
const theirs = message({ senderUserId: "u2", acceptedAt: fresh });
const labels = (target: MenuTarget, ctx: MenuContext, p: MenuProviders = providers) =>
  message_menu_actions(target, ctx, p).map((a) => `${a.label}${a.disabled ? "(off)" : ""}${a.expiryTarget ? `[${a.expiryTarget.unreadText}]` : ""}`);

describe("message_menu_actions", () => {
  it.each<[string, MenuTarget, MenuContext, string[]]>([
    ["own fresh text, direct, online", { kind: "text", message: own }, context("DIRECT", true), ["复制", "引用", "置顶", "撤回", "仅为我删除[对方已读后3分钟删除]", "同时为 林晓 删除", "多选"]],
    ["own fresh text, direct, offline", { kind: "text", message: own }, context("DIRECT", false), ["复制", "引用", "置顶", "仅为我删除(off)[对方已读后3分钟删除]", "同时为 林晓 删除(off)", "多选"]],
    ["own old text: no recall", { kind: "text", message: { ...own, acceptedAt: old } }, context("DIRECT", true), ["复制", "引用", "置顶", "仅为我删除[对方已读后3分钟删除]", "同时为 林晓 删除", "多选"]],
    ["peer's text, direct", { kind: "text", message: theirs }, context("DIRECT", true), ["复制", "引用", "置顶", "仅为我删除[你已读后3分钟删除]", "同时为 林晓 删除", "多选"]],
    ["peer's text, group member", { kind: "text", message: theirs }, context("GROUP", true), ["复制", "引用", "置顶", "仅为我删除[首位成员已读后3分钟删除]", "多选"]],
    ["peer's text, group admin", { kind: "text", message: theirs }, context("GROUP", true, "ADMIN"), ["复制", "引用", "置顶", "仅为我删除[首位成员已读后3分钟删除]", "为所有人删除", "多选"]],
    ["own text, file assistant", { kind: "text", message: own }, context("ASSISTANT", true), ["复制", "引用", "置顶", "撤回", "删除[对方已读后3分钟删除]", "多选"]],
    ["an attachment of an own message", { kind: "files", message: own, attachment: attachment() }, context("DIRECT", true), ["下载", "引用", "置顶", "撤回", "仅为我删除[对方已读后3分钟删除]", "同时为 林晓 删除", "多选"]],
    ["an own file message, clicked outside", { kind: "files", message: own, attachment: null }, context("DIRECT", true), ["下载", "引用", "取消上传", "置顶", "撤回", "仅为我删除[对方已读后3分钟删除]", "同时为 林晓 删除", "多选"]],
    ["recall notice, group member", { kind: "recall-notice", message: { ...own, recalledAt: fresh } }, context("GROUP", true), ["仅为我删除", "为所有人删除", "多选"]],
    ["system notice, group member", { kind: "system-notice", message: theirs }, context("GROUP", true), []],
    ["system notice, group admin", { kind: "system-notice", message: theirs }, context("GROUP", true, "ADMIN"), ["为所有人删除"]],
    ["system notice, group admin offline", { kind: "system-notice", message: theirs }, context("GROUP", false, "ADMIN"), ["为所有人删除(off)"]],
    ["upload in progress", { kind: "upload", actions: [{ label: "暂停上传", run: () => {} }, { label: "取消上传", run: () => {} }] }, context("DIRECT", true), ["暂停上传", "取消上传"]],
  ])("%s", (_, target, ctx, expected) => expect(labels(target, ctx)).toEqual(expected));

  it("entries without a provider are absent; 引用 is off while a text is submitted", () => {
    expect(labels({ kind: "text", message: own }, context("DIRECT", true), {})).toEqual([]);
    expect(labels({ kind: "text", message: own }, { ...context("DIRECT", true), textSubmitting: true }, { core: { quoteMessage: () => {} } })).toEqual(["引用(off)"]);
    const not_selectable = { ...providers, selection: { selectable: () => false, start: () => {} } };
    expect(labels({ kind: "recall-notice", message: own }, context("DIRECT", true), not_selectable)).toEqual(["仅为我删除", "同时为 林晓 删除"]);
  });

  it("delete entries call the core with their scope; the menu shows the groups other, pin, delete", () => {
    const deleteMessage = vi.fn();
    const actions = message_menu_actions({ kind: "text", message: theirs }, context("DIRECT", true), { ...providers, core: { deleteMessage } });
    for (const a of actions.filter((a) => a.group === "delete")) a.run();
    expect(deleteMessage.mock.calls.map(([, scope]) => scope)).toEqual(["SELF", "EVERYONE"]);
    expect(order_menu_actions(actions).map((a) => a.label)).toEqual(["复制", "多选", "置顶", "仅为我删除", "同时为 林晓 删除"]);
    expect(actions.find((a) => a.expiryTarget)?.expiryTarget).toEqual({ conversationId: "c1", messageId: "m1", unreadText: "你已读后3分钟删除" });
  });
});

describe("copy_message", () => {
  const AT = "2026-01-02T03:04:05.000Z";
  const name = "名".repeat(101);
  it.each([
    ["a chat record copies its plain text", CHAT_RECORD_MARKER + JSON.stringify([["林晓", AT, "你好"]]), `林晓 · ${new Date(AT).toLocaleString("zh-CN")}\n你好`],
    ["a card copies its summary", INVITE_CARD_PREFIX + JSON.stringify({ token: "AbCdEf_12-34", name: "产品组" }), "[群聊邀请] 产品组"],
    ["a card with a 101-character name copies as plain text", INVITE_CARD_PREFIX + JSON.stringify({ token: "AbCdEf_12-34", name }), INVITE_CARD_PREFIX + JSON.stringify({ token: "AbCdEf_12-34", name })],
    ["other text as it is", "  你好\n世界 ", "  你好\n世界 "],
  ])("%s", async (_, text, copied) => {
    const write = vi.fn(async () => {});
    await copy_message(message({ text }), { write });
    expect(write).toHaveBeenCalledExactlyOnceWith(copied);
  });

  it("fails for a text not yet decrypted and an attachment without its file handle; passes the shell's rejection on", async () => {
    const write = vi.fn(async () => {});
    await expect(copy_message(message({ text: null }), { write })).rejects.toThrow(NOT_DECRYPTED_TEXT);
    await expect(copy_message(message(), { write, targetsAttachment: true })).rejects.toThrow(FILE_NOT_READY_TEXT);
    expect(write).not.toHaveBeenCalled();
    await expect(copy_message(message(), { write: () => Promise.reject("剪贴板不可用") })).rejects.toBe("剪贴板不可用");
  });
});

it("shows its user texts as written", () => {
  expect(FILE_NOT_READY_TEXT).toBe("文件尚未准备好，请重试");
  expect(NOT_DECRYPTED_TEXT).toBe("消息内容尚未解密，暂时无法复制");
});
