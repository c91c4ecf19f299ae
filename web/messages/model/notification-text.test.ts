import { afterEach, describe, expect, it } from "vitest";
import { CHAT_RECORD_MARKER, record_preview_summary } from "./chat-record";
import { INVITE_CARD_PREFIX } from "./invite-card";
import { attachment, direct, message } from "./test-records";
import {
  clean_notification_text,
  message_notification_title,
  notification_body,
  notification_summary,
  notification_title,
  should_notify_message,
} from "./notification-text";
import {
  hide_content_key,
  hide_content_stored,
  notification_hide_flag,
  notifications_enabled,
  push_switch_key,
  switch_fallback,
} from "../../notifications/notification-settings";

const AT = "2026-01-02T03:04:05.000Z";
const record = (items: unknown[]) => CHAT_RECORD_MARKER + JSON.stringify(items);
const card = (value: unknown) => INVITE_CARD_PREFIX + JSON.stringify(value);
const emoji = "😀"; // two UTF-16 units

describe("clean_notification_text", () => {
  it.each([
    ["controls and direction marks become spaces, runs collapse", "a\u0000b\u0085c\u202Ed\u2067e\n\t f", 80, "a b c d e f"],
    ["trimmed", "  林晓  ", 80, "林晓"],
    ["an emoji straddling the limit goes whole", `${"x".repeat(159)}${emoji}tail`, 160, "x".repeat(159)],
    ["an emoji before the limit stays", `${"x".repeat(158)}${emoji}tail`, 160, `${"x".repeat(158)}${emoji}`],
    ["a lone surrogate goes", "a\uD800b\uDC00c", 80, "abc"],
  ])("%s", (_name, text, limit, expected) => expect(clean_notification_text(text, limit)).toBe(expected));

  it("cuts 200 characters to 160 units", () => expect(clean_notification_text("字".repeat(200), 160)).toHaveLength(160));
});

describe("titles", () => {
  const group = { ...direct("g1"), kind: "GROUP" as const, otherUser: undefined, group: { name: "设计组" } } as never;
  it.each([
    ["the notice's group name first", group, "项目群", "项目群"],
    ["the conversation's group name", group, undefined, "设计组"],
    ["the other user's name", direct("c1"), undefined, "Peer c1"],
    ["a conversation not in the list", null, undefined, "讯岚 · 新消息"],
    ["a group name of control characters only", group, "\u0001\u0002\u202E", "讯岚"],
  ])("%s", (_name, conversation, group_name, expected) => expect(message_notification_title(conversation, group_name)).toBe(expected));

  it("notification_title falls back when the name is empty", () => {
    const nameless = direct("c1", { otherUser: { ...direct("c1").otherUser!, displayName: "" } });
    expect(notification_title(nameless, "备用")).toBe("备用");
  });
});

describe("notification_summary", () => {
  const voice = attachment({ mime: "audio/ogg", filename: "v.ogg", voiceDurationMs: 2_100 });
  it.each([
    ["a 2.1 s voice message", message({ payloadKind: "FILE", text: "", file: voice }), "[语音] 3秒"],
    ["an image", message({ payloadKind: "FILE", text: "", file: attachment({ mime: "image/png", filename: "a.png" }) }), "[图片] a.png"],
    ["a video", message({ payloadKind: "FILE", text: "", file: attachment({ mime: "video/mp4", filename: "b.mp4" }) }), "[视频] b.mp4"],
    ["an audio file", message({ payloadKind: "FILE", text: "", file: attachment({ mime: "audio/mpeg", filename: "c.mp3" }) }), "[音频] c.mp3"],
    ["another file", message({ payloadKind: "FILE", text: null, file: attachment() }), "[文件] a.pdf"],
    ["a file with a text", message({ payloadKind: "FILE", text: "看  这个", file: attachment() }), "[文件] a.pdf 看 这个"],
    ["two files", message({ payloadKind: "FILE", text: "", files: [attachment(), attachment({ id: "f2" })] }), "[2 个附件]"],
    ["encrypted", message({ payloadKind: "ENCRYPTED", text: null }), "收到一条加密消息"],
    ["plain text collapsed", message({ text: " 你好\n\n世界 " }), "你好 世界"],
    ["empty text", message({ text: "  " }), "收到一条新消息"],
    ["a group invitation card", message({ text: card({ token: "abcdefghijkl", name: "读书会" }) }), "[群聊邀请] 读书会"],
    ["a broken card", message({ text: `${INVITE_CARD_PREFIX}{` }), "[群聊邀请]"],
    ["a chat record", message({ text: record([["林晓", AT, "a"], ["周航", AT, "b"]]) }), "[聊天记录] 共 2 条消息"],
    ["a broken chat record", message({ text: `${CHAT_RECORD_MARKER}[` }), "[聊天记录]"],
  ])("%s", (_name, msg, expected) => expect(notification_summary(msg)).toBe(expected));

  it("cuts a long text to 160 units", () => expect(notification_summary(message({ text: "长".repeat(300) }))).toHaveLength(160));
});

describe("record_preview_summary", () => {
  const two = record([["林晓", AT, "a"], ["周航", AT, "b"]]);
  it.each([
    ["plain text", "你好", "你好"],
    ["a record", two, "[聊天记录] 共 2 条消息"],
    ["a record after an attachment summary", `[文件] a.pdf ${two}`, "[聊天记录] 共 2 条消息"],
    ["a record after other text", `看看 ${two}`, `看看 ${two}`],
    ["a broken record", `${CHAT_RECORD_MARKER}x`, "[聊天记录]"],
  ])("%s", (_name, text, expected) => expect(record_preview_summary(text)).toBe(expected));
});

describe("notification_body", () => {
  const members = { me: "小王", u2: "林晓", u3: "周航" };
  it.each([
    ["a one-to-one message shows the summary alone", "你好", null, undefined, "你好"],
    ["the notice's sender name", "你好", null, "周航", "周航：你好"],
    ["the sender from the members map", "你好", members, undefined, "林晓：你好"],
    ["a mention of the one bearer", "@小王 早上好", members, undefined, "林晓提到了你：@小王 早上好"],
    ["a mention at the very end", "早上好 @小王", members, undefined, "林晓提到了你：早上好 @小王"],
    ["two bearers: no mention", "@小王 早上好", { ...members, u4: "小王" }, undefined, "林晓：@小王 早上好"],
    ["preceded by a letter: no mention", "a@小王 早上好", members, undefined, "林晓：a@小王 早上好"],
    ["followed by more of a name: no mention", "@小王八 你好", members, undefined, "林晓：@小王八 你好"],
    ["a second occurrence counts", "a@小王 和 @小王", members, undefined, "林晓提到了你：a@小王 和 @小王"],
    ["a name holding a dot is compared literally", "@a.b 你好", { ...members, me: "a.b" }, undefined, "林晓提到了你：@a.b 你好"],
    ["a dot is no wildcard", "@axb 你好", { ...members, me: "a.b" }, undefined, "林晓：@axb 你好"],
    ["a name holding a parenthesis", "@(x 你好", { ...members, me: "(x" }, undefined, "林晓提到了你：@(x 你好"],
  ])("%s", (_name, text, names, sender, expected) => expect(notification_body(message({ text }), names, "me", sender)).toBe(expected));

  it("an encrypted message is never a mention", () => {
    expect(notification_body(message({ payloadKind: "ENCRYPTED", text: "@小王 x" }), members, "me")).toBe("林晓：收到一条加密消息");
  });

  it("a long sender and summary are cut to 160 units together", () => {
    const body = notification_body(message({ text: "字".repeat(300) }), null, "me", "名".repeat(60));
    expect(body).toBe(`${"名".repeat(40)}：${"字".repeat(119)}`);
  });
});

describe("should_notify_message", () => {
  it.each([
    ["a new message", {}, "c9", true, false, true],
    ["from the user", { senderUserId: "me" }, "c9", false, false, false],
    ["recalled", { recalledAt: AT }, "c9", false, false, false],
    ["already read", {}, "c9", false, true, false],
    ["viewed in the foreground", {}, "c1", true, false, false],
    ["selected but in the background", {}, "c1", false, false, true],
  ])("%s", (_name, over, selected, foreground, read, expected) =>
    expect(should_notify_message(message(over), "me", selected, foreground, read)).toBe(expected));
});

describe("stored switches", () => {
  afterEach(() => switch_fallback.clear());
  const storage = (values: Record<string, string>, throws = false) => ({
    getItem: (key: string) => {
      if (throws) throw new Error("denied");
      return values[key] ?? null;
    },
  });
  it.each([
    ["nothing stored", {}, false, true, false],
    ["switch false, hide true", { [push_switch_key("u1")]: "false", [hide_content_key("u1")]: "true" }, false, false, true],
    ["switch '0', hide '0'", { [push_switch_key("u1")]: "0", [hide_content_key("u1")]: "0" }, false, true, true],
    ["hide 'false'", { [hide_content_key("u1")]: "false" }, false, true, false],
    ["a read that throws", {}, true, true, true],
  ])("%s", (_name, values, throws, enabled, hidden) => {
    expect(notifications_enabled("u1", storage(values, throws))).toBe(enabled);
    expect(hide_content_stored("u1", storage(values, throws))).toBe(hidden);
  });

  it("a fallback entry wins over storage", () => {
    switch_fallback.set(push_switch_key("u1"), "false");
    expect(notifications_enabled("u1", storage({}))).toBe(false);
  });

  it("the hide flag is the setting or the lock", () => {
    expect([notification_hide_flag(false, false), notification_hide_flag(true, false), notification_hide_flag(false, true)]).toEqual([false, true, true]);
  });
});
