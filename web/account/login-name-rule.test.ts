import { describe, expect, it } from "vitest";
import { check_login_name, login_name_messages as m } from "./login-name-rule";
import { ReservedLoginNames } from "./reserved-login-names";

// The tests' own forbidden terms: the rule must take the list it is given.
const forbidden = (text: string) => ["spam", "fraud"].some((term) => text.toLowerCase().includes(term));
const OWN = "10001";

describe("check_login_name", () => {
  it.each([
    // Lengths, in UTF-16 units: an emoji counts two.
    ["5 letters", "abcde", OWN, m.too_short(6)],
    ["17 letters", "abcdefghijklmnopq", OWN, m.too_long],
    ["4 letters and an emoji make 6 units", "abcd😀", OWN, m.not_alphanumeric],
    ["15 letters and an emoji make 17 units", "abcdefghijklmno😀", OWN, m.too_long],
    ["16 letters", "abcdefghijklmnop", OWN, null],
    ["a leading digit", "1abcdef", OWN, m.first_not_letter],
    ["an underscore", "abc_def", OWN, m.not_alphanumeric],
    ["a full-width letter", "ａbcdefg", OWN, m.first_not_letter],
    ["a forbidden term in any case", "mySpamBox", OWN, m.forbidden],
    // The "user"-digits form: the own number as text, in any case.
    ["User with the own number", "User10001", OWN, null],
    ["USER with the own number", "USER10001", OWN, null],
    ["user with other digits", "user10002", OWN, m.number_mismatch],
    ["user with a leading zero", "user010001", OWN, m.number_mismatch],
    ["user with the own number skips the triple check", "user777", "777", null],
    ["user with the own number skips the unit check", "user1212", "1212", null],
    ["user followed by letters is checked whole", "userabcd", OWN, null],
    // Reserved words: whole, or through the stem.
    ["a reserved word", "Postgres", OWN, m.forbidden],
    ["a reserved word and digits", "admin2026", OWN, m.forbidden],
    ["a reserved word, digits and letters", "admin12ab", OWN, m.forbidden],
    ["a reserved word and letters alone, checked whole", "adminxyz", OWN, null],
    ["only the last digit run is cut", "admin1x2", OWN, null],
    ["a reserved stem of the 'user' word outside the own-number form", "user12ab", OWN, m.forbidden],
    // Repetitions.
    ["one letter three times", "aaab12", OWN, m.triple],
    ["a three-letter unit twice", "abcabc", OWN, m.repeated_unit],
    ["a two-letter unit three times", "ababab", OWN, m.repeated_unit],
    ["a unit twice and one letter more", "abcabcd", OWN, null],
    ["an ordinary name", "xiaoyu2026", OWN, null],
    // Two rules broken: the first in order wins.
    ["short and an underscore", "ab_", OWN, m.too_short(6)],
    ["a leading digit and an underscore", "9abc_def", OWN, m.first_not_letter],
    ["a forbidden term and a triple", "spamaaa1", OWN, m.forbidden],
    ["a forbidden term in the user form", "userspam1", OWN, m.forbidden],
    ["a reserved stem and a triple", "root1aaa", OWN, m.forbidden],
    ["a triple that is also a repeated unit", "aaaaaa", OWN, m.triple],
  ])("%s: %s", (_name, name, own, message) => {
    expect(check_login_name(name, own, forbidden)).toBe(message);
  });

  it("takes the minimum as a parameter", () => {
    expect(check_login_name("abcdefg", OWN, forbidden, 8)).toBe("登录账号长度不能少于8个字符");
  });
});

describe("ReservedLoginNames", () => {
  it("has 129 distinct lower-case words of letters and digits, the product's name, none of the user-digits form", () => {
    const words = [...ReservedLoginNames];
    expect(words).toHaveLength(129);
    for (const word of words) expect(word).toMatch(/^[a-z0-9]{2,14}$/);
    expect(ReservedLoginNames.has("quorvin")).toBe(true);
    expect(words.filter((word) => /^user[0-9]+$/.test(word))).toEqual([]);
  });
});

it("shows its user texts as written", () => {
  expect(m.forbidden).toBe("登录账号包含不允许使用的词语，请更换登录账号");
  expect(m.not_alphanumeric).toBe("登录账号只能包含英文字母和数字");
  expect(m.repeated_unit).toBe("登录账号不能由无意义的重复字符组成");
  expect(m.too_long).toBe("登录账号长度不能超过16个字符");
  expect(m.triple).toBe("登录账号无法使用，请更换登录账号");
});
