import { describe, expect, it } from "vitest";
import { CHAT_RECORD_MARKER, chat_record_entry_summary, chat_record_text, parse_chat_record } from "./chat-record";
import { INVITE_CARD_PREFIX, invite_summary, parse_invite_card } from "./invite-card";

const AT = "2026-01-02T03:04:05.000Z";
const record = (items: unknown[]) => CHAT_RECORD_MARKER + JSON.stringify(items);
const card = (value: unknown) => INVITE_CARD_PREFIX + JSON.stringify(value);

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

describe("invitation cards", () => {
  const token = "AbCdEf_12-34";
  it.each([
    ["a valid card", card({ token, name: "产品组" }), { token, name: "产品组" }, "[群聊邀请] 产品组"],
    ["a 100-character name", card({ token, name: "名".repeat(100) }), { token, name: "名".repeat(100) }, `[群聊邀请] ${"名".repeat(100)}`],
    ["a 101-character name", card({ token, name: "名".repeat(101) }), null, "[群聊邀请]"],
    ["a 13-character token", card({ token: token + "x", name: "组" }), null, "[群聊邀请]"],
    ["a blank name", card({ token, name: "  " }), null, "[群聊邀请]"],
    ["a card over 512 characters", card({ token, name: "组", pad: "x".repeat(500) }), null, "[群聊邀请]"],
    ["broken JSON", INVITE_CARD_PREFIX + "{", null, "[群聊邀请]"],
    ["any other text", "quorvin:group-invite:v2:{}", null, null],
  ])("%s", (_, text, parsed, summary) => {
    expect(parse_invite_card(text)).toEqual(parsed);
    expect(invite_summary(text)).toBe(summary);
  });
});
