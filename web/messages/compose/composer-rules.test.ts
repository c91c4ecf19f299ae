import { describe, expect, it } from "vitest";
import { ApiError } from "../../service/client/api-error";
import { timeout_error } from "../../service/client/timeout";
import { cut_to_length, is_send_key, mention_query_at, type SendKeyEvent } from "./composer-rules";
import { INVITE_CARD_PREFIX } from "../model/invite-card";
import { quote_from_message } from "./quote-draft";
import { RetrySchedule } from "./retry-schedule";
import { attachment, message } from "../model/test-records";

const key = (over: Partial<SendKeyEvent> = {}): SendKeyEvent => ({ key: "Enter", shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...over });

describe("is_send_key", () => {
  it.each([
    ["Enter", key(), false, true],
    ["Enter in Ctrl+Enter mode", key(), true, false],
    ["Ctrl+Enter in Ctrl+Enter mode", key({ ctrlKey: true }), true, true],
    ["Cmd+Enter in Ctrl+Enter mode", key({ metaKey: true }), true, true],
    ["Ctrl+Enter in Enter mode", key({ ctrlKey: true }), false, false],
    ["Shift+Enter", key({ shiftKey: true }), false, false],
    ["Ctrl+Shift+Enter in Ctrl+Enter mode", key({ ctrlKey: true, shiftKey: true }), true, false],
    ["Alt+Enter", key({ altKey: true }), false, false],
    ["Enter while composing", key({ isComposing: true }), false, false],
    ["key code 229", key({ keyCode: 229 }), false, false],
    ["another key", key({ key: "a" }), false, false],
  ])("%s", (_name, event, mode, expected) => {
    expect(is_send_key(event, mode)).toBe(expected);
  });
});

describe("mention_query_at", () => {
  it.each([
    ["a@b", 3, null],
    ["@", 1, { start: 0, end: 1, query: "" }],
    ["@张", 2, { start: 0, end: 2, query: "张" }],
    ["hi @li", 6, { start: 3, end: 6, query: "li" }],
    ["你好＠王", 4, { start: 2, end: 4, query: "王" }],
    ["@@", 2, null],
    ["@li ", 4, null],
    ["@li more", 3, { start: 0, end: 3, query: "li" }],
    ["x_@y", 4, null],
    ["(@y", 3, { start: 1, end: 3, query: "y" }],
    ["no mention", 10, null],
  ])("%s at %d", (text, caret, expected) => {
    expect(mention_query_at(text, caret)).toEqual(expected);
  });
});

describe("cut_to_length", () => {
  it("never splits a surrogate pair", () => {
    const text = "a".repeat(16_383) + "😀" + "b";
    const cut = cut_to_length(text, 16_384);
    expect(cut).toBe("a".repeat(16_383));
    expect(cut_to_length("a".repeat(20_000), 16_384)).toHaveLength(16_384);
    expect(cut_to_length("short", 10)).toBe("short");
  });
});

describe("quote_from_message", () => {
  const emoji_text = "字".repeat(159) + "😀" + "x".repeat(40);
  it.each([
    ["three attachments and a text", message({ text: "看看", files: [attachment({ id: "1" }), attachment({ id: "2" }), attachment({ id: "3" })], file: attachment({ id: "1" }) }), "file", "[3 个附件] 看看"],
    ["an image", message({ text: null, file: attachment({ mime: "image/png", filename: "a.png" }), files: [attachment({ mime: "image/png", filename: "a.png" })] }), "image", "[图片] a.png"],
    ["200 characters with an emoji at code point 160", message({ text: emoji_text }), "text", "字".repeat(159) + "😀"],
    ["an invitation card", message({ text: `${INVITE_CARD_PREFIX}${JSON.stringify({ token: "abcdefghijkl", name: "读书会" })}` }), "text", "[群聊邀请] 读书会"],
    ["white-space runs", message({ text: "  a \n\n b\t c  " }), "text", "a b c"],
    ["an empty ENCRYPTED message", message({ payloadKind: "ENCRYPTED", text: null, encryptedPayload: { v: 1 } }), "encrypted", "[加密消息]"],
    ["voice", message({ text: null, file: attachment({ mime: "audio/mpeg", voiceDurationMs: 3_200 }), files: [attachment({ mime: "audio/mpeg", voiceDurationMs: 3_200 })] }), "file", "[语音] 4秒"],
    ["a recalled message", message({ recalledAt: "2026-01-01T00:01:00.000Z", text: null }), "text", "消息已撤回"],
  ])("%s", (_name, source, kind, summary) => {
    const draft = quote_from_message(source, "老王");
    expect(draft).toMatchObject({ messageId: source.id, seq: source.seq, senderUserId: source.senderUserId, senderName: "老王", kind, summary });
    expect(/[\ud800-\udbff](?![\udc00-\udfff])/.test(draft.summary)).toBe(false);
  });
});

describe("RetrySchedule", () => {
  it("backs off 2, 4, 8, 16, 32, 60, 60 s on a retryable failure and is ready once due", () => {
    let now = 0;
    const schedule = new RetrySchedule(() => now);
    const delays: number[] = [];
    for (let i = 0; i < 7; i++) {
      schedule.fail("k", new ApiError(503, "HTTP_503"));
      delays.push((schedule.entry("k")!.dueAt - now) / 1000);
      expect(schedule.ready("k", false)).toBe(false);
      now = schedule.entry("k")!.dueAt;
      expect(schedule.ready("k", false)).toBe(true);
    }
    expect(delays).toEqual([2, 4, 8, 16, 32, 60, 60]);
  });

  it.each([
    ["408", new ApiError(408, "HTTP_408"), true],
    ["429", new ApiError(429, "rate_limited"), true],
    ["500", new ApiError(500, "HTTP_500"), true],
    ["400", new ApiError(400, "quote_unavailable"), false],
    ["403", new ApiError(403, "member_muted"), false],
    ["a network failure", new TypeError("Failed to fetch"), true],
    ["a time-out", timeout_error(), true],
    ["an abort", new DOMException("请求已取消", "AbortError"), true],
    ["anything else", new Error("boom"), false],
  ])("%s is retried: %s", (_name, error, retried) => {
    const schedule = new RetrySchedule(() => 0);
    schedule.fail("k", new ApiError(503, "HTTP_503"));
    schedule.fail("k", error);
    expect(schedule.entry("k") !== undefined).toBe(retried);
  });

  it("a forced run waits one second after the failure", () => {
    let now = 10_000;
    const schedule = new RetrySchedule(() => now);
    schedule.fail("k", new ApiError(502, "HTTP_502"));
    now += 999;
    expect(schedule.ready("k", true)).toBe(false);
    now += 1;
    expect([schedule.ready("k", true), schedule.ready("k", false)]).toEqual([true, false]);
    schedule.clear("k");
    expect(schedule.ready("k", true)).toBe(false);
  });
});
