import { describe, expect, it } from "vitest";
import {
  CHAT_RECORD_MARKER,
  chat_record_attachment_state,
  chat_record_entry_summary,
  chat_record_text,
  encode_chat_record,
  parse_chat_record,
  type ChatRecordEntry,
} from "./chat-record";

const AT = "2026-01-02T03:04:05.000Z";
const record = (items: unknown[]) => CHAT_RECORD_MARKER + JSON.stringify(items);

/** A one-entry record of exactly `length` characters. */
const sized = (length: number) => {
  const bare = record([["a", AT, ""]]);
  return record([["a", AT, "x".repeat(length - bare.length)]]);
};

describe("parse_chat_record", () => {
  it("takes a record of 16,384 characters", () => expect(parse_chat_record(sized(16_384))).toHaveLength(1));

  it("reads entries with their optional avatar and attachments, dropping bad optional values", () => {
    const text = record([
      ["林晓", AT, "你好"],
      ["周航", AT, "看图", 7, [["图片", "a.png", 0, null], ["语音", "v.mp3", 1, 3200], ["文件", "b.pdf"], ["文件", "c.pdf", 20, -1]]],
      ["陈默", AT, "", -3],
    ]);
    expect(parse_chat_record(text)).toEqual([
      { sender: "林晓", at: AT, text: "你好" },
      {
        sender: "周航",
        at: AT,
        text: "看图",
        avatarId: 7,
        attachments: [
          { kind: "图片", name: "a.png", slot: 0 },
          { kind: "语音", name: "v.mp3", slot: 1, duration: 3200 },
          { kind: "文件", name: "b.pdf" },
          { kind: "文件", name: "c.pdf" },
        ],
      },
      { sender: "陈默", at: AT, text: "" },
    ]);
  });

  it.each([
    ["no marker", JSON.stringify([["a", AT, "x"]])],
    ["an empty array", record([])],
    ["invalid JSON", CHAT_RECORD_MARKER + "[["],
    ["an entry whose time does not parse", record([["a", AT, "x"], ["b", "yesterday", "y"]])],
    ["an entry of two items", record([["a", AT]])],
    ["an unknown attachment kind", record([["a", AT, "x", null, [["视频", "v.mp4"]]]])],
    ["an attachment of three items", record([["a", AT, "x", null, [["文件", "v", 1]]]])],
    ["a valid record of 16,385 characters", sized(16_385)],
  ])("%s is no chat record", (_, text) => expect(parse_chat_record(text)).toBeNull());
});

describe("encode_chat_record", () => {
  const nested = encode_chat_record([{ sender: "内层", at: AT, text: "a" }, { sender: "内层", at: AT, text: "b" }]);
  const entries: ChatRecordEntry[] = [
    { sender: "林晓", at: AT, text: "三项" },
    { sender: "周航", at: AT, text: "四项", avatarId: 12 },
    { sender: "陈默", at: AT, text: "", attachments: [{ kind: "文件", name: "b.pdf" }, { kind: "语音", name: "v.mp3", slot: 1, duration: 3200 }, { kind: "图片", name: "p.png", slot: 0 }] },
    { sender: "许宁", at: AT, text: nested, avatarId: 3, attachments: [{ kind: "图片", name: "q.png", slot: 19 }] },
  ];

  it("writes three, four or five positions and attachments as two or four items, without white space", () => {
    const text = encode_chat_record(entries);
    expect(text.slice(CHAT_RECORD_MARKER.length)).toBe(
      JSON.stringify([
        ["林晓", AT, "三项"],
        ["周航", AT, "四项", 12],
        ["陈默", AT, "", null, [["文件", "b.pdf"], ["语音", "v.mp3", 1, 3200], ["图片", "p.png", 0, null]]],
        ["许宁", AT, nested, 3, [["图片", "q.png", 19, null]]],
      ]),
    );
    expect(text).not.toMatch(/[\n ]\[|, /);
  });

  it("round-trips through parse_chat_record, a nested record included", () => {
    const parsed = parse_chat_record(encode_chat_record(entries))!;
    expect(parsed).toEqual(entries);
    expect(chat_record_entry_summary(parsed[3]!)).toBe("[聊天记录] 共 2 条消息");
    expect(parse_chat_record(parsed[3]!.text)).toHaveLength(2);
  });

  it("drops values the reader would drop: the attachment is shown as not forwarded, the avatar is gone", () => {
    const text = encode_chat_record([
      {
        sender: "a",
        at: AT,
        text: "x",
        avatarId: -1,
        attachments: [
          { kind: "文件", name: "s20.pdf", slot: 20 },
          { kind: "图片", name: "half.png", slot: 1.5 },
          { kind: "语音", name: "v.mp3", slot: 0, duration: 0 },
        ],
      },
    ]);
    const [entry] = parse_chat_record(text)!;
    expect(entry!.avatarId).toBeUndefined();
    expect(entry!.attachments).toEqual([{ kind: "文件", name: "s20.pdf" }, { kind: "图片", name: "half.png" }, { kind: "语音", name: "v.mp3", slot: 0 }]);
    expect(entry!.attachments!.map((a) => chat_record_attachment_state(a, 1))).toEqual([
      { kind: "not-forwarded", label: "文件 · 未随记录转发" },
      { kind: "not-forwarded", label: "图片 · 未随记录转发" },
      { kind: "file", index: 0 },
    ]);
    // Slot values in the text itself, as another client may write them.
    const foreign = CHAT_RECORD_MARKER + JSON.stringify([["a", AT, "x", -1, [["文件", "f", 20, 0], ["文件", "g", 1.5, null]]]]);
    expect(parse_chat_record(foreign)).toEqual([{ sender: "a", at: AT, text: "x", attachments: [{ kind: "文件", name: "f" }, { kind: "文件", name: "g" }] }]);
  });

  it("a slot beyond the message's files reads as deleted", () => {
    expect(chat_record_attachment_state({ kind: "文件", name: "f", slot: 2 }, 2)).toEqual({ kind: "deleted", label: "文件已被删除" });
  });
});

describe("record summaries and plain text", () => {
  it("a nested record counts its entries; attachments are lines; empty parts are dropped", () => {
    expect(chat_record_entry_summary({ sender: "a", at: AT, text: record([["b", AT, "1"], ["c", AT, "2"]]) })).toBe("[聊天记录] 共 2 条消息");
    expect(chat_record_entry_summary({ sender: "a", at: AT, text: "", attachments: [{ kind: "图片", name: "p.png" }, { kind: "文件", name: "f.pdf" }] })).toBe(
      "[图片：p.png]\n[文件：f.pdf]",
    );
  });

  it("chat_record_text heads each entry with sender and local time, entries apart by an empty line", () => {
    const time = new Date(AT).toLocaleString("zh-CN");
    expect(chat_record_text([{ sender: "林晓", at: AT, text: "你好" }, { sender: "周航", at: AT, text: "再见" }])).toBe(
      `林晓 · ${time}\n你好\n\n周航 · ${time}\n再见`,
    );
  });
});

it("shows its user texts as written", () => {
  expect(CHAT_RECORD_MARKER).toBe("[聊天记录]\nquorvin-record-v1:");
});
