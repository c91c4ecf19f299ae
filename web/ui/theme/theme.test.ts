import { describe, expect, it } from "vitest";
import { parse_theme_setting, resolve_theme, theme_option_for_key, toggled_theme, type ThemeSetting } from "./theme";

describe("theme setting", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["system", "system"],
    ["blue", "light"],
    ["Dark", "light"],
    [" dark", "light"],
    ["", "light"],
    [null, "light"],
    [undefined, "light"],
  ])("stored %j reads as %s", (stored, expected) => {
    expect(parse_theme_setting(stored)).toBe(expected);
  });

  it.each([
    ["light", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", false, "light"],
    ["system", true, "dark"],
  ] as const)("%s with dark scheme %s resolves to %s", (setting, dark, expected) => {
    expect(resolve_theme(setting, dark)).toBe(expected);
  });

  it("toggles to the opposite of the resolved theme", () => {
    expect(toggled_theme("dark")).toBe("light");
    expect(toggled_theme("light")).toBe("dark");
  });

  it.each([
    ["light", "ArrowRight", "dark"],
    ["system", "ArrowRight", "light"],
    ["system", "ArrowDown", "light"],
    ["light", "ArrowLeft", "system"],
    ["dark", "ArrowUp", "light"],
    ["dark", "Home", "light"],
    ["light", "End", "system"],
    ["light", "Enter", null],
  ] as Array<[ThemeSetting, string, ThemeSetting | null]>)("from %s, %s selects %s", (current, key, expected) => {
    expect(theme_option_for_key(current, key)).toBe(expected);
  });
});
