import { describe, expect, it } from "vitest";
import { encode_invite_card, INVITE_CARD_PREFIX, invite_summary, parse_invite_card } from "./invite-card";

const card = (value: unknown) => INVITE_CARD_PREFIX + JSON.stringify(value);
const token = "AbCdEf_12-34";

describe("invitation cards", () => {
  it.each([
    ["a valid card", card({ token, name: "产品组" }), { token, name: "产品组" }, "[群聊邀请] 产品组"],
    ["a 100-character name", card({ token, name: "名".repeat(100) }), { token, name: "名".repeat(100) }, `[群聊邀请] ${"名".repeat(100)}`],
    ["a 101-character name", card({ token, name: "名".repeat(101) }), null, "[群聊邀请]"],
    ["a 13-character token", card({ token: token + "x", name: "组" }), null, "[群聊邀请]"],
    ["an 11-character token", card({ token: token.slice(1), name: "组" }), null, "[群聊邀请]"],
    ["a token outside the alphabet", card({ token: "AbCdEf+12/34", name: "组" }), null, "[群聊邀请]"],
    ["a blank name", card({ token, name: "  " }), null, "[群聊邀请]"],
    ["a card over 512 characters", card({ token, name: "组", pad: "x".repeat(500) }), null, "[群聊邀请]"],
    ["broken JSON", INVITE_CARD_PREFIX + "{", null, "[群聊邀请]"],
    ["an array", INVITE_CARD_PREFIX + "[]", null, "[群聊邀请]"],
    ["any other text", "quorvin:group-invite:v2:{}", null, null],
  ])("%s", (_, text, parsed, summary) => {
    expect(parse_invite_card(text)).toEqual(parsed);
    expect(invite_summary(text)).toBe(summary);
  });

  it.each([
    ["a plain name", "产品组"],
    ["quotes, a backslash and markup", '"读书会"\\<b>周末</b>'],
    ["an emoji at 100 code points", "🏸".repeat(100)],
  ])("encode_invite_card writes compact JSON that reads back: %s", (_, name) => {
    const text = encode_invite_card(token, name);
    expect(text).toBe(`${INVITE_CARD_PREFIX}{"token":"${token}","name":${JSON.stringify(name)}}`);
    expect(parse_invite_card(text)).toEqual({ token, name });
  });
});
