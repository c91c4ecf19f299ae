import { describe, expect, it } from "vitest";
import { sidebar_key_width, sidebar_sizing } from "./sidebar-width";

describe("sidebar width rule", () => {
  it.each([
    [1_000, null, { width: 320, maximum: 500, sizing: "auto" }],
    [1_400, null, { width: 420, maximum: 600, sizing: "auto" }],
    [800, null, { width: 320, maximum: 400, sizing: "auto" }],
    [701, null, { width: 320, maximum: 341, sizing: "auto" }],
    [2_400, null, { width: 600, maximum: 600, sizing: "auto" }],
    [1_000, 900, { width: 500, maximum: 500, sizing: "manual" }],
    [1_000, 100, { width: 320, maximum: 500, sizing: "manual" }],
    [1_200, 404.6, { width: 405, maximum: 600, sizing: "manual" }],
  ] as const)("a %i px shell with manual width %s", (shell, manual, expected) => {
    expect(sidebar_sizing(shell, manual)).toEqual(expected);
  });

  it("writes nothing at 700 px and below, nor for a shell without a usable width", () => {
    for (const width of [700, 320, 0, Number.NaN, Number.POSITIVE_INFINITY]) expect(sidebar_sizing(width, 400)).toBeNull();
  });

  it("treats a manual width that is no number as none", () => {
    expect(sidebar_sizing(1_400, Number.NaN)).toEqual({ width: 420, maximum: 600, sizing: "auto" });
  });
});

describe("separator keys", () => {
  it.each([
    ["ArrowLeft", false, 390],
    ["ArrowRight", false, 410],
    ["ArrowLeft", true, 360],
    ["ArrowRight", true, 440],
    ["Home", false, 320],
    ["End", true, 560],
    ["ArrowUp", false, null],
    ["Enter", false, null],
    [" ", false, null],
  ] as const)("%s (shift %s) from 400 asks for %s", (key, shift, expected) => {
    expect(sidebar_key_width(key, shift, 400, 560)).toBe(expected);
  });
});
