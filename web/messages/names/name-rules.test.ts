import { describe, expect, it } from "vitest";
import { GROUP_NAME_HINT, NICKNAME_HINT, error_for_label, group_name_errors, name_rules, nickname_errors, validate_group_name } from "./name-rules";
import * as shipped from "./name-rules";
import lists from "./word-lists.json";
import { fixture_word_lists } from "./test-word-lists";

const rules = name_rules(fixture_word_lists);

describe("validate_nickname", () => {
  it.each([
    ["  ab  ", "ab", 2, ""],
    ["  a  ", "a", 1, nickname_errors.length],
    ["一".repeat(20), "一".repeat(20), 20, ""],
    ["一".repeat(21), "一".repeat(21), 21, nickname_errors.length],
    ["小明😀", "小明😀", 3, nickname_errors.characters],
    ["1️⃣号", "1️⃣号", 4, nickname_errors.characters],
    ["a\u200Bb", "a\u200Bb", 3, nickname_errors.characters],
    ["a.b", "a.b", 3, nickname_errors.characters],
    ["___", "___", 3, nickname_errors.no_letter],
    ["\tab", "\tab", 3, nickname_errors.characters],
    // A combining mark after a letter is allowed and NFC composes it.
    ["Jose\u0301-7", "José-7", 6, ""],
    ["王_小-明 2", "王_小-明 2", 7, ""],
  ])("%j → %j (%i) %j", (text, value, length, error) => {
    expect(rules.validate_nickname(text)).toEqual({ value, length, error });
  });

  it.each([
    ["好违 禁 词", {}, nickname_errors.reserved],
    ["ＢａｄＷｏｒｄ", {}, nickname_errors.reserved],
    ["好违禁词", { allowSensitiveWords: true }, ""],
    ["我是管理员", { ownAccountNumber: "12345" }, nickname_errors.reserved],
    ["我是管理员", { ownAccountNumber: "1234" }, ""],
    ["我是管理员", { ownAccountNumber: "12345", allowReservedIdentity: true }, ""],
    ["讯岚官方小助手", { ownAccountNumber: "7" }, nickname_errors.reserved],
    ["gm007", {}, nickname_errors.reserved],
    ["rooted", {}, ""],
  ])("word rules: %j with %j", (text, options, error) => {
    expect(rules.validate_nickname(text, options).error).toBe(error);
  });

  it("lets callers show the error under their own label", () => {
    expect(error_for_label(nickname_errors.length, "备注")).toBe("备注长度须为 2–20 字（首尾空格不计）");
    expect(NICKNAME_HINT).toBe("请输入 2–20 个字");
  });
});

describe("contains_forbidden_term", () => {
  it.each([
    ["违禁词", true],
    ["违 禁 词", true],
    ["违·禁-词！", true],
    ["违\u200D禁词", true],
    ["ＢＡＤＷＯＲＤ", true],
    ["Bad Word", true],
    ["b\u0301adword", true],
    ["违禁", false],
    ["good words", false],
  ])("%j → %s", (text, found) => {
    expect(rules.contains_forbidden_term(text)).toBe(found);
  });
});

describe("claims_reserved_identity", () => {
  it.each([
    ["gm", "", true],
    ["007GM", "", true],
    ["owner_1", "", true],
    ["mod-2-3", "", true],
    ["root", "1", true],
    ["rooted", "", false],
    ["gmail", "", false],
    ["官方認證用户", "1", true],
    ["Quorvin Support", "", true],
    ["QUORVIN_SUPPORT", "", true],
    ["在线客服", "99999", true],
    ["在线客服", "9999", false],
    ["在线客服", "１２", true],
    ["小管理員", "123456", true],
  ])("%j with own number %j → %s", (text, own, claims) => {
    expect(rules.claims_reserved_identity(text, own)).toBe(claims);
  });
});

describe("validate_group_name", () => {
  const combining = "\u0301\u0302";
  it.each([
    ["  周末羽毛球  ", "周末羽毛球", 5, ""],
    [combining, combining, 0, group_name_errors.length],
    ["ab\ncd", "ab\ncd", 4, group_name_errors.characters],
    ["a\u2028b".repeat(1), "a\u2028b", 2, group_name_errors.characters],
    ["a\u200Eb", "a\u200Eb", 2, group_name_errors.characters],
    ["👨‍👩‍👧", "👨‍👩‍👧", 1, group_name_errors.length],
    ["👨‍👩‍👧群", "👨‍👩‍👧群", 2, ""],
    ["a\u200Cb", "a\u200Cb", 2, ""],
    ["e\u0301".repeat(32), "e\u0301".repeat(32), 32, ""],
    ["群".repeat(33), "群".repeat(33), 33, group_name_errors.length],
  ])("%j → %j (%i) %j", (text, value, length, error) => {
    expect(validate_group_name(text)).toEqual({ value, length, error });
  });

  it("refuses a line break whatever the length", () => {
    expect(validate_group_name(`${"群".repeat(10)}\r\n`).error).toBe(group_name_errors.characters);
    expect(GROUP_NAME_HINT).toContain("2～32 个可见字符");
  });
});

describe("the shipped lists", () => {
  it("ship no forbidden terms yet, and the product's role titles and phrases apply", () => {
    expect(lists.forbiddenTerms).toEqual([]);
    expect(shipped.contains_forbidden_term("任何文字")).toBe(false);
    expect(shipped.validate_nickname("讯岚客服").error).toBe(nickname_errors.reserved);
    expect(shipped.validate_nickname("系統管理員", { ownAccountNumber: "12" }).error).toBe("");
    expect(shipped.check_display_name("gm").error).toBe(nickname_errors.reserved);
  });
});

it("shows its user texts as written", () => {
  expect(group_name_errors.characters).toBe("群名称不可包含换行或控制字符");
  expect(nickname_errors.characters).toBe("昵称仅支持文字、数字、下划线、短横线和普通空格，请移除其他字符");
  expect(nickname_errors.length).toBe("昵称长度须为 2–20 字（首尾空格不计）");
  expect(nickname_errors.no_letter).toBe("昵称至少需要包含一个文字或数字");
  expect(nickname_errors.reserved).toBe("昵称包含不允许使用的词语，请更换昵称");
});
