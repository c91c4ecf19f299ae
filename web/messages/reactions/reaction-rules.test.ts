import { describe, expect, it } from "vitest";
import { ApiError } from "../../service/client/api-error";
import { parse_reaction_preferences } from "../model/reaction-preferences";
import { ReactionChoices, ReactionParticles, ReactionNames } from "../model/reactions";
import { apply_reaction_toggle, chip_label, is_retryable_reaction_error, parse_reaction_snapshot, reaction_batches, sorted_chips, strip_emoji, strip_fades, strip_wheel_delta, type ReactionRow } from "./reaction-rules";

const like = "\u{1F44D}";
const heart = "\u2764\uFE0F";
const star_eyes = "\u{1F929}";

describe("the snapshot validator", () => {
  it.each([
    ["an emoji outside the twenty", { m1: [{ emoji: "\u{1F984}", count: 1, mine: false }] }],
    ["count 0", { m1: [{ emoji: like, count: 0, mine: false }] }],
    ["count 1.5", { m1: [{ emoji: like, count: 1.5, mine: false }] }],
    ["count 2^53", { m1: [{ emoji: like, count: 2 ** 53, mine: false }] }],
    ["count as text", { m1: [{ emoji: like, count: "2", mine: false }] }],
    ['mine "true"', { m1: [{ emoji: like, count: 1, mine: "true" }] }],
    ["an array reply", [{ emoji: like, count: 1, mine: false }]],
    ["a row list that is an object", { m1: { emoji: like, count: 1, mine: false } }],
    ["null", null],
  ])("refuses %s", (_name, reply) => {
    expect(() => parse_reaction_snapshot(reply)).toThrow("无效的回应快照");
  });

  it("takes valid rows, 🤩 among them, and an empty list", () => {
    const reply = { m1: [{ emoji: star_eyes, count: 3, mine: true, extra: "dropped" }], m2: [] };
    expect(parse_reaction_snapshot(reply)).toEqual({ m1: [{ emoji: star_eyes, count: 3, mine: true }], m2: [] });
  });
});

describe("apply_reaction_toggle", () => {
  const rows: ReactionRow[] = [
    { emoji: like, count: 2, mine: false },
    { emoji: heart, count: 1, mine: true },
  ];
  it.each<[string, ReactionRow[], string, boolean, ReactionRow[]]>([
    ["adding to a row", rows, like, true, [{ emoji: like, count: 3, mine: true }, rows[1]!]],
    ["adding a new row", rows, "\u{1F525}", true, [...rows, { emoji: "\u{1F525}", count: 1, mine: true }]],
    ["removing the last one drops the row", rows, heart, false, [rows[0]!]],
    ["setting what is already mine changes nothing", rows, heart, true, rows],
    ["removing what is not mine changes nothing", rows, like, false, rows],
    ["removing one of many", [{ emoji: like, count: 4, mine: true }], like, false, [{ emoji: like, count: 3, mine: false }]],
  ])("%s", (_name, before, emoji, selected, after) => {
    expect(apply_reaction_toggle(before, emoji as ReactionRow["emoji"], selected)).toEqual(after);
  });
});

describe("the strip and the chips", () => {
  it("all entries off leave no strip; the strip never offers the last three", () => {
    const off = JSON.stringify(ReactionChoices.map((emoji) => ({ emoji, enabled: false })));
    expect(strip_emoji(parse_reaction_preferences(off))).toEqual([]);
    const all = JSON.stringify([{ emoji: star_eyes, enabled: true }, ...ReactionChoices.map((emoji) => ({ emoji, enabled: true }))]);
    const strip = strip_emoji(parse_reaction_preferences(all));
    expect(strip).toHaveLength(17);
    expect(strip).not.toContain(star_eyes);
  });

  it("a 🤩 row is a chip, sorted by count with its label", () => {
    const chips = sorted_chips([
      { emoji: like, count: 1, mine: false },
      { emoji: star_eyes, count: 2, mine: false },
    ]);
    expect(chips.map(chip_label)).toEqual(["太棒了，2 人", "赞，1 人"]);
  });

  it("every emoji has its particle entry", () => {
    expect(Object.keys(ReactionParticles)).toEqual(Object.keys(ReactionNames));
    expect(ReactionParticles["\u{1F389}"]).toBe("");
  });

  it.each([
    ["a line", { deltaX: 0, deltaY: 1, deltaMode: 1, ctrlKey: false, shiftKey: false }, 16],
    ["three lines back", { deltaX: 0, deltaY: -3, deltaMode: 1, ctrlKey: false, shiftKey: false }, -48],
    ["a page", { deltaX: 0, deltaY: 1, deltaMode: 2, ctrlKey: false, shiftKey: false }, 240],
    ["pixels", { deltaX: 0, deltaY: 40, deltaMode: 0, ctrlKey: false, shiftKey: false }, 40],
    ["with Ctrl", { deltaX: 0, deltaY: 1, deltaMode: 1, ctrlKey: true, shiftKey: false }, null],
    ["with Shift", { deltaX: 0, deltaY: 1, deltaMode: 1, ctrlKey: false, shiftKey: true }, null],
    ["mostly horizontal", { deltaX: 30, deltaY: 10, deltaMode: 0, ctrlKey: false, shiftKey: false }, null],
  ])("the wheel: %s", (_name, event, delta) => {
    expect(strip_wheel_delta(event, 240)).toBe(delta);
  });

  it.each([
    [0, 300, 300, { start: 0, end: 0 }],
    [0, 310, 300, { start: 0, end: 10 }],
    [0, 400, 300, { start: 0, end: 22 }],
    [8, 400, 300, { start: 8, end: 22 }],
    [100, 400, 300, { start: 22, end: 0 }],
  ])("fades at scroll %i of %i in %i", (left, width, client, fades) => {
    expect(strip_fades(left, width, client)).toEqual(fades);
  });
});

describe("batches and retries", () => {
  it("cuts 250 ids into 100, 100 and 50", () => {
    const ids = Array.from({ length: 250 }, (_, i) => `m${i}`);
    expect(reaction_batches(ids).map((b) => b.length)).toEqual([100, 100, 50]);
    expect(reaction_batches([])).toEqual([]);
  });

  it.each([
    [new TypeError("network"), true],
    [new ApiError(408, "timeout"), true],
    [new ApiError(429, "slow_down"), true],
    [new ApiError(503, "unavailable"), true],
    [new ApiError(400, "invalid_reaction"), false],
    [new ApiError(404, "message_not_found"), false],
  ])("%s retryable: %s", (error, retryable) => {
    expect(is_retryable_reaction_error(error)).toBe(retryable);
  });
});
