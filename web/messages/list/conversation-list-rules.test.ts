import { describe, expect, it } from "vitest";
import { CHAT_RECORD_MARKER } from "../model/chat-record";
import { conversation_preview, conversation_title, list_status, unread_badge, type ListStatusInput } from "./conversation-list-rules";
import { INVITE_CARD_PREFIX } from "../model/invite-card";
import type { ConversationRecord } from "../model/records";
import { conversation_name } from "../core/chat-core";
import { message_notification_title, notification_title } from "../model/notification-text";
import { direct, group } from "../model/test-records";
import { visible_conversations } from "./visible-conversations";

const last = (text: string, extra: Record<string, string> = {}) => ({ id: "m", seq: "1", text, acceptedAt: "2026-01-01T00:00:00.000Z", ...extra });
// The service sends the file assistant's peer as the user's own record.
const assistant = direct("fa", { otherUser: { ...direct("fa").otherUser!, id: "me", displayName: "周宁", accountNumber: "10001", isFileAssistant: true } });

describe("the file assistant's name", () => {
  const found = (query: string) =>
    visible_conversations({ conversations: [assistant, direct("a")], live: new Map(), records: { has: () => false }, overlay: { is_gone: () => false, apply: (m) => m }, query }).map((e) => e.conversation.id);

  it.each([
    ["the list entry", (c: ConversationRecord) => conversation_title(c)],
    ["the header and the empty view", conversation_name],
    ["a notification", (c: ConversationRecord) => notification_title(c)],
    ["a message notification", (c: ConversationRecord) => message_notification_title(c)],
  ])("%s calls it 文件传输助手, never the user's own name; other peers keep theirs", (_where, name) => {
    expect(name(assistant)).toBe("文件传输助手");
    expect(name(direct("a"))).toBe("Peer a");
  });

  it("search finds it by that name and the account number, not by the user's own name", () => {
    expect(found("传输助手")).toEqual(["fa"]);
    expect(found("10001")).toEqual(["fa"]);
    expect(found("周宁")).toEqual([]);
  });
});

describe("entry texts", () => {
  it("titles: group name or 群聊, remark (not for the file assistant), name, deleted account", () => {
    expect(conversation_title(group("g"))).toBe("Group g");
    expect(conversation_title(group("g", { group: { ...group("g").group!, name: "" } }))).toBe("群聊");
    expect(conversation_title(direct("a"), "老王")).toBe("老王");
    expect(conversation_title(assistant, "备注")).toBe("文件传输助手");
    expect(conversation_title(direct("a", { otherUser: undefined }))).toBe("对方账号已删除");
  });

  it.each([
    ["a group's sender name", group("g", { lastMessage: last("开会", { groupSenderName: "乙" }) }), "乙：开会"],
    ["a direct text", direct("a", { lastMessage: last("你好") }), "你好"],
    ["a chat record", direct("a", { lastMessage: last(CHAT_RECORD_MARKER + JSON.stringify([["甲", "2026-01-01T00:00:00Z", "x"], ["乙", "2026-01-01T00:00:00Z", "y"]])) }), "[聊天记录] 共 2 条消息"],
    ["a broken record", direct("a", { lastMessage: last(`${CHAT_RECORD_MARKER}[oops`) }), "[聊天记录]"],
    ["an invitation card", group("g", { lastMessage: last(`${INVITE_CARD_PREFIX}{"token":"abcdefghijkl","name":"周末群"}`, { groupSenderName: "乙" }) }), "乙：[群聊邀请] 周末群"],
    ["no message", direct("a"), "开始聊天"],
    ["the file assistant without messages", assistant, "在自己的设备间传输文件和消息"],
  ])("preview of %s", (_name, conversation, text) => {
    expect(conversation_preview(conversation)).toBe(text);
  });

  it("unread badge: 99+ above 99 with the full count in its label; none for the file assistant", () => {
    expect(unread_badge(direct("a"), 150)).toEqual({ text: "99+", label: "150 条未读消息" });
    expect(unread_badge(direct("a"), 99)).toEqual({ text: "99", label: "99 条未读消息" });
    expect(unread_badge(direct("a"), 0)).toBeNull();
    expect(unread_badge(assistant, 5)).toBeNull();
  });
});

describe("list_status", () => {
  const base: ListStatusInput = { conversationLoad: "ready", snapshotReady: true, conversationCount: 2, query: "", searchStatus: "idle", entryCount: 2 };
  it.each([
    [{ conversationLoad: "loading", snapshotReady: false, conversationCount: 0 }, ["正在加载聊天列表…"]],
    [{ conversationLoad: "error", snapshotReady: false, conversationCount: 0 }, ["聊天列表加载失败"]],
    [{ conversationLoad: "error" }, ["聊天列表未能更新"]],
    [{ conversationCount: 0 }, ["暂无聊天"]],
    [{ query: "字".repeat(129), searchStatus: "too-long" }, ["搜索内容不能超过 128 个字符"]],
    [{ query: "x", searchStatus: "loading" }, ["正在搜索更多历史消息…"]],
    [{ query: "x", searchStatus: "error" }, ["搜索未完成，点击重试"]],
    [{ query: "x", searchStatus: "complete", entryCount: 0, conversationCount: 0 }, ["未找到匹配内容"]],
    [{ query: "x", searchStatus: "complete", entryCount: 3 }, ["找到 3 个结果"]],
    [{}, []],
  ] as [Partial<ListStatusInput>, string[]][])("%j", (input, texts) => {
    expect(list_status({ ...base, ...input }).map((row) => row.text)).toEqual(texts);
  });
});
