import { describe, expect, it } from "vitest";
import { close_to, parse_colour, set_theme_attribute, token_colours, type Rgba } from "./page-helpers";
import { browser_session } from "./session";
import { COLOUR_TOKENS, LEGACY_TOKENS, LENGTH_TOKENS, MIXED_TOKENS, Z_TOKENS } from "./tokens.fixture";

const session = browser_session();
const THEMES = [
  ["light", 1],
  ["dark", 2],
] as const;

function mix(from: Rgba, amount: number, into: Rgba | "transparent"): Rgba {
  const p = amount / 100;
  if (into === "transparent") return [from[0], from[1], from[2], Math.round(255 * p)];
  return [0, 1, 2].map((i) => Math.round(from[i]! * p + into[i]! * (1 - p))).concat(255) as Rgba;
}

describe("design tokens", () => {
  it.each(THEMES)("has the %s colour tokens", async (theme, column) => {
    const { page } = await session.open({ viewport: { width: 1000, height: 800 } });
    await set_theme_attribute(page, theme);
    const actual = await token_colours(page, COLOUR_TOKENS.map((row) => row[0]));
    const wrong = COLOUR_TOKENS.filter((row) => !close_to(actual[row[0]]!, parse_colour(row[column]), 0)).map(
      (row) => `${row[0]}: ${actual[row[0]]} ≠ ${row[column]}`,
    );
    expect(wrong).toEqual([]);
  });

  it("treats any data-theme other than dark as light, and keeps the accent in both", async () => {
    const { page } = await session.open();
    await set_theme_attribute(page, "blue");
    const blue = await token_colours(page, ["--canvas", "--accent", "--accent-text"]);
    expect(blue["--canvas"]).toEqual(parse_colour("#f5f7fb"));
    expect(blue["--accent-text"]).toEqual(parse_colour("#0067b8"));
    await set_theme_attribute(page, "dark");
    const dark = await token_colours(page, ["--canvas", "--accent", "--accent-text"]);
    expect(dark["--canvas"]).toEqual(parse_colour("#1f1f1f"));
    expect(dark["--accent"]).toEqual(blue["--accent"]);
    expect(dark["--accent-text"]).toEqual(parse_colour("#6cb8f6"));
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe("dark");
  });

  it.each(THEMES)("mixes the derived %s tokens from the base colours", async (theme) => {
    const { page } = await session.open();
    await set_theme_attribute(page, theme);
    const names = MIXED_TOKENS.flatMap((m) => [m.token, m.from, ...(m.into === "transparent" ? [] : [m.into])]);
    const actual = await token_colours(page, names);
    for (const m of MIXED_TOKENS) {
      const expected = mix(actual[m.from]!, m.amount, m.into === "transparent" ? "transparent" : actual[m.into]!);
      expect(close_to(actual[m.token]!, expected), `${m.token}: ${actual[m.token]} vs ${expected}`).toBe(true);
    }
  });

  it("declares fixed fallbacks and legacy tokens outside the color-mix() block", async () => {
    const { page } = await session.open();
    // Reads the style sheet's own :root rules that are not nested in @supports.
    const declared = await page.evaluate(() => {
      const out: Record<string, Record<string, string>> = { light: {}, dark: {} };
      for (const sheet of Array.from(document.styleSheets)) {
        for (const rule of Array.from(sheet.cssRules)) {
          if (!(rule instanceof CSSStyleRule)) continue;
          const theme = rule.selectorText === ":root" ? "light" : rule.selectorText.startsWith(":root[data-theme") ? "dark" : null;
          if (!theme) continue;
          for (const name of Array.from(rule.style)) {
            if (name.startsWith("--")) out[theme]![name] = rule.style.getPropertyValue(name).trim();
          }
        }
      }
      return out;
    });
    const paint = async (values: Record<string, string>) =>
      page.evaluate((entries) => {
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = 1;
        const ctx = canvas.getContext("2d", { willReadFrequently: true }) as CanvasRenderingContext2D;
        const out: Record<string, number[]> = {};
        for (const [name, value] of Object.entries(entries)) {
          ctx.clearRect(0, 0, 1, 1);
          ctx.fillStyle = value.includes("#") || value.startsWith("rgb") ? value : `rgb(${value})`;
          ctx.fillRect(0, 0, 1, 1);
          out[name] = Array.from(ctx.getImageData(0, 0, 1, 1).data);
        }
        return out;
      }, values) as Promise<Record<string, Rgba>>;
    for (const [theme, column] of THEMES) {
      const values = declared[theme]!;
      const rows = [
        ...MIXED_TOKENS.map((m) => [m.token, m.fallback[column - 1]!] as const),
        ...LEGACY_TOKENS.map((row) => [row[0], row[column]] as const),
      ];
      const missing = rows.filter(([name]) => !values[name]).map(([name]) => `${theme} ${name}`);
      expect(missing).toEqual([]);
      const painted = await paint(Object.fromEntries(rows.map(([name]) => [name, values[name]!])));
      for (const [name, expected] of rows) {
        expect(close_to(painted[name]!, parse_colour(expected)), `${theme} ${name} = ${values[name]}`).toBe(true);
      }
    }
  });

  it("has the size, layout and stacking tokens", async () => {
    const { page } = await session.open({ viewport: { width: 1000, height: 800 } });
    const lengths = await page.evaluate((names) => {
      const holder = document.createElement("div");
      holder.style.cssText = "position:absolute;top:0;left:0;width:1000px;height:800px;visibility:hidden";
      const probe = document.createElement("div");
      holder.append(probe);
      document.body.append(holder);
      const out: Record<string, number> = {};
      for (const name of names) {
        probe.style.width = `var(${name})`;
        out[name] = parseFloat(getComputedStyle(probe).width);
      }
      holder.remove();
      return out;
    }, LENGTH_TOKENS.map((row) => row[0]));
    expect(lengths).toEqual(Object.fromEntries(LENGTH_TOKENS));
    const root = await page.evaluate(
      (names) => names.map((name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim()),
      [...Z_TOKENS.map((row) => row[0]), "--pane-header-padding"],
    );
    expect(root).toEqual([...Z_TOKENS.map((row) => String(row[1])), "18px 32px"]);
  });

  it("tightens the pane header padding up to 700 px and raises controls on coarse pointers", async () => {
    const narrow = await session.open({ viewport: { width: 700, height: 800 } });
    expect(
      await narrow.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--pane-header-padding").trim()),
    ).toBe("12px 18px");
    const wide = await session.open({ viewport: { width: 701, height: 800 } });
    expect(
      await wide.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--pane-header-padding").trim()),
    ).toBe("18px 32px");
    const touch = await session.open({ hasTouch: true });
    expect(
      await touch.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--control-height").trim()),
    ).toBe("44px");
  });
});
