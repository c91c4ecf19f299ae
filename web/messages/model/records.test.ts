import { describe, expect, it } from "vitest";
import {
  mark_recalled_quotes,
  max_seq,
  merge_message_batch,
  merge_message_versions,
  recalled_form,
  seq_compare,
  stripped_form,
  type MessageQuote,
  type MessageRecord,
} from "./records";
import { newer_read_state, unread_count } from "./read-state";
import { message_files, message_summary_text } from "./summary";
import { attachment, direct, message } from "./test-records";

const quote = (messageId: string, overrides: Partial<MessageQuote> = {}): MessageQuote => ({
  messageId,
  seq: "1",
  senderUserId: "u2",
  senderName: "B",
  kind: "text",
  summary: "hi",
  recalled: false,
  ...overrides,
});

describe("seq_compare and max_seq", () => {
  it.each([
    ["100", "99", 1],
    ["99", "100", -1],
    ["18446744073709551617", "18446744073709551616", 1],
    ["9007199254740993", "9007199254740992", 1],
    ["7", "7", 0],
    ["007", "7", 0],
    ["010", "9", 1],
    ["0", "10", -1],
  ])("%s against %s is %d", (a, b, expected) => {
    expect(seq_compare(a, b)).toBe(expected);
  });

  it("takes the largest seq or the larger start", () => {
    const list = [message({ seq: "9" }), message({ seq: "100" }), message({ seq: "99" })];
    expect(max_seq(list)).toBe("100");
    expect(max_seq(list, "18446744073709551616")).toBe("18446744073709551616");
    expect(max_seq([], "5")).toBe("5");
  });
});

describe("merge_message_versions", () => {
  const recalled = recalled_form(message({ retentionVersion: "2", expiresAt: "2026-02-01T00:00:00.000Z" }), "2026-01-02T00:00:00.000Z");
  const finished = attachment({ id: "f1" });
  const placeholder = attachment({ id: "", chunkCount: 0 });

  const rows: [string, MessageRecord | undefined, MessageRecord, Partial<MessageRecord>][] = [
    ["no known copy: the incoming one", undefined, message({ text: "new" }), { text: "new" }],
    ["a recall is never undone", recalled, message({ text: "back" }), { text: null, recalledAt: "2026-01-02T00:00:00.000Z" }],
    [
      "a recalled copy takes only a higher version's expiry",
      recalled,
      message({ text: "back", retentionVersion: "3", expiresAt: null }),
      { text: null, expiresAt: null, retentionVersion: "3" },
    ],
    [
      "a recalled copy keeps its expiry against an equal version",
      recalled,
      message({ retentionVersion: "2", expiresAt: null }),
      { expiresAt: "2026-02-01T00:00:00.000Z", retentionVersion: "2" },
    ],
    [
      "the higher known version wins",
      message({ retentionVersion: "5", expiresAt: "2026-03-01T00:00:00.000Z" }),
      message({ text: "edited", retentionVersion: "4", expiresAt: null }),
      { text: "edited", retentionVersion: "5", expiresAt: "2026-03-01T00:00:00.000Z" },
    ],
    [
      "the higher incoming version wins",
      message({ retentionVersion: "4", expiresAt: "2026-03-01T00:00:00.000Z" }),
      message({ retentionVersion: "5", expiresAt: null }),
      { retentionVersion: "5", expiresAt: null },
    ],
    [
      "null at an equal version means never",
      message({ retentionVersion: "1", expiresAt: "2026-03-01T00:00:00.000Z" }),
      message({ retentionVersion: "1", expiresAt: null }),
      { expiresAt: null },
    ],
    [
      "an absent expiry (a real-time copy) keeps the known one",
      message({ retentionVersion: "1", expiresAt: "2026-03-01T00:00:00.000Z" }),
      message({ text: "live" }),
      { text: "live", expiresAt: "2026-03-01T00:00:00.000Z", retentionVersion: "1" },
    ],
    [
      "an absent expiry at version 0 keeps the known expiry",
      message({ expiresAt: "2026-03-01T00:00:00.000Z" }),
      message({}),
      { expiresAt: "2026-03-01T00:00:00.000Z" },
    ],
    [
      "a placeholder after the finished file keeps file and files",
      message({ payloadKind: "FILE", file: finished, files: [finished] }),
      message({ payloadKind: "FILE", file: placeholder, files: [placeholder], text: "caption" }),
      { file: finished, files: [finished], text: "caption" },
    ],
    [
      "a recalled quote is kept",
      message({ quote: quote("q1", { recalled: true, summary: "原消息已撤回" }) }),
      message({ quote: quote("q1", { summary: "secret" }) }),
      { quote: quote("q1", { recalled: true, summary: "原消息已撤回" }) },
    ],
    [
      "a quote of another message is taken",
      message({ quote: quote("q1", { recalled: true, summary: "原消息已撤回" }) }),
      message({ quote: quote("q2") }),
      { quote: quote("q2") },
    ],
  ];

  it.each(rows)("%s", (_name, known, incoming, expected) => {
    expect(merge_message_versions(known, incoming)).toMatchObject(expected);
  });

  it("takes the incoming copy's absent expiry when nothing is known", () => {
    const merged = merge_message_versions(message({}), message({ text: "x" }));
    expect(merged.expiresAt).toBeUndefined();
  });

  it("a batch merges by id, orders by seq as integers, keeps equal seqs in order and marks quotes", () => {
    const list = [message({ id: "a", seq: "99" }), message({ id: "b", seq: "100" })];
    const incoming = [
      recalled_form(message({ id: "a", seq: "99" }), "2026-01-02T00:00:00.000Z"),
      message({ id: "c", seq: "100", quote: quote("a") }),
      message({ id: "d", seq: "5" }),
    ];
    const merged = merge_message_batch(list, incoming);
    expect(merged.map((m) => m.id)).toEqual(["d", "a", "b", "c"]);
    expect(merged[3]!.quote).toMatchObject({ recalled: true, summary: "原消息已撤回" });
  });
});

describe("recalled and stripped forms", () => {
  const full = message({ payloadKind: "FILE", file: attachment(), files: [attachment()], quote: quote("q"), encryptedPayload: { x: 1 } });

  it("recalled_form empties the content and sets the time", () => {
    expect(recalled_form(full, "t")).toMatchObject({ recalledAt: "t", text: null, file: null, files: [], quote: null, encryptedPayload: null });
  });

  it("stripped_form twice equals once, and leaves recalledAt alone", () => {
    const once = stripped_form(full);
    expect(stripped_form(once)).toBe(once);
    expect(once).toMatchObject({ text: null, file: null, files: [], quote: null, encryptedPayload: null });
    expect(once.recalledAt).toBeUndefined();
    expect(stripped_form(message({ recalledAt: "t" })).recalledAt).toBe("t");
  });
});

describe("mark_recalled_quotes", () => {
  it("marks quotes of recalled messages of the list and of further ids, and nothing else", () => {
    const list = [
      recalled_form(message({ id: "r" }), "t"),
      message({ id: "x", quote: quote("r") }),
      message({ id: "y", quote: quote("gone") }),
      message({ id: "z", quote: quote("alive") }),
    ];
    const marked = mark_recalled_quotes(list, ["gone"]);
    expect(marked.map((m) => m.quote?.recalled ?? null)).toEqual([null, true, true, false]);
    expect(marked[1]!.quote!.summary).toBe("原消息已撤回");
    expect(marked[3]).toBe(list[3]);
    expect(mark_recalled_quotes(marked)).toBe(marked);
  });
});

describe("message_summary_text and message_files", () => {
  const image = attachment({ mime: "image/png", filename: "p.png" });
  it.each([
    ["recalled", message({ recalledAt: "t" }), "消息已撤回"],
    ["voice of 1,200 ms", message({ payloadKind: "FILE", text: null, files: [attachment({ voiceDurationMs: 1200 })] }), "[语音] 2秒"],
    ["three attachments and a text", message({ payloadKind: "FILE", text: "text", files: [image, image, image] }), "[3 个附件] text"],
    ["one image", message({ payloadKind: "FILE", text: null, file: image, files: [] }), "[图片] p.png"],
    ["one file with a caption", message({ payloadKind: "FILE", text: "see", files: [attachment()] }), "[文件] a.pdf see"],
    ["an empty encrypted message", message({ payloadKind: "ENCRYPTED", text: null, encryptedPayload: {} }), "[加密消息]"],
    ["an empty plain message", message({ text: null }), ""],
    ["plain text", message({ text: "hi" }), "hi"],
  ])("%s", (_name, m, expected) => {
    expect(message_summary_text(m)).toBe(expected);
  });

  it("a recalled message has no files", () => {
    expect(message_files(message({ recalledAt: "t", files: [attachment()] }))).toEqual([]);
    expect(message_files(message({ file: attachment(), files: [] }))).toHaveLength(1);
  });
});

describe("read states", () => {
  const s = (lastReadSeq: string, nextSeq: string, unreadCount = 0) => ({ lastReadSeq, nextSeq, unreadCount });
  it.each([
    ["higher read mark wins", s("10", "10"), s("9", "20"), s("10", "10")],
    ["higher read mark wins as an integer", s("99", "100"), s("100", "100"), s("100", "100")],
    ["equal marks: higher nextSeq", s("5", "9"), s("5", "8"), s("5", "9")],
    ["full equality: the later one", s("5", "9", 1), s("5", "9", 2), s("5", "9", 2)],
  ])("%s", (_name, known, incoming, expected) => {
    expect(newer_read_state(known, incoming)).toEqual(expected);
  });

  it("unread counts the service's number plus live messages of others above both marks", () => {
    const c = direct("c1", { unreadCount: 2, nextSeq: "10", lastReadSeq: "8" });
    const live = [
      message({ id: "a", seq: "10" }),
      message({ id: "b", seq: "11" }),
      message({ id: "own", seq: "12", senderUserId: "me" }),
      message({ id: "gone", seq: "13" }),
    ];
    expect(unread_count(c, undefined, live, "me", (m) => m.id === "gone")).toBe(3);
    expect(unread_count(c, s("11", "11"), live, "me")).toBe(1);
    const assistant = direct("fa", { unreadCount: 4, otherUser: { ...c.otherUser!, isFileAssistant: true } });
    expect(unread_count(assistant, undefined, live, "me")).toBe(0);
  });
});
