import { describe, expect, it } from "vitest";
import { box, computed, parse_colour, token_colours } from "./page-helpers";
import { browser_session } from "./session";

const session = browser_session();

async function settle(page: import("playwright-core").Page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
}

describe("kit metrics", () => {
  it.each([
    ["fine", false, { button: 40, small: 32, input: 40, icon: 34, circle: 48 }],
    ["coarse", true, { button: 44, small: 44, input: 44, icon: 44, circle: 48 }],
  ] as const)("sizes controls for a %s pointer", async (_name, touch, expected) => {
    const { page } = await session.open({ hasTouch: touch });
    const heights = {
      button: (await box(page, '[data-testid="button-primary"]')).height,
      small: (await box(page, ".ui-button-small")).height,
      input: (await box(page, '[data-testid="text-input"]')).height,
      icon: (await box(page, '[data-testid="icon-button"]')).height,
      circle: (await box(page, ".ui-icon-button-circle")).height,
    };
    expect(heights).toEqual(expected);
    if (touch) {
      // Every button and input of the page is a 44 px target.
      const short = await page.evaluate(() =>
        Array.from(document.querySelectorAll<HTMLElement>(
          ".gallery button:not([role=switch]), .gallery .ui-input:not(.ui-search .ui-input):not(textarea)",
        ))
          .filter((e) => e.getBoundingClientRect().height < 44)
          .map((e) => e.outerHTML.slice(0, 80)),
      );
      expect(short).toEqual([]);
      // The switch keeps its 26 px look but takes touches 9 px above and below it.
      const hit = await page.getByTestId("switch").evaluate((e) => {
        const r = e.getBoundingClientRect();
        const x = r.left + r.width / 2;
        return [r.top - 8, r.bottom + 8].map((y) => e.contains(document.elementFromPoint(x, y)));
      });
      expect(hit).toEqual([true, true]);
    }
  });

  it("draws buttons with the kit's type, padding and radius", async () => {
    const { page } = await session.open();
    const style = await page.getByTestId("button-primary").evaluate((b) => {
      const s = getComputedStyle(b);
      return [s.fontWeight, s.paddingTop, s.paddingLeft, s.borderTopLeftRadius];
    });
    expect(style).toEqual(["600", "8px", "16px", "10px"]);
    expect(await computed(page, ".ui-button:disabled:not([aria-busy])", "opacity")).toBe("0.55");
    expect(await computed(page, ".ui-button[aria-busy=true]", "cursor")).toBe("wait");
  });

  it("draws the switch as a 44 × 26 pill whose thumb moves 18 px when on", async () => {
    const { page } = await session.open();
    const switch_box = await box(page, '[data-testid="switch"]');
    expect([switch_box.width, switch_box.height]).toEqual([44, 26]);
    const thumb = async () => (await box(page, '[data-testid="switch"] .theme-toggle-thumb')).x - switch_box.x;
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect(await page.getByTestId("switch").getAttribute("aria-checked")).toBe("true");
    expect(await thumb()).toBe(21);
    const colours = await token_colours(page, ["--accent", "--switch-track"]);
    const background = () => page.getByTestId("switch").evaluate((e) => getComputedStyle(e).backgroundColor);
    expect(await background()).toBe(`rgb(${colours["--accent"]!.slice(0, 3).join(", ")})`);
    await page.getByTestId("switch").click();
    await page.mouse.move(0, 0);
    expect(await page.getByTestId("switch").getAttribute("aria-checked")).toBe("false");
    expect(await thumb()).toBe(3);
    expect(await background()).toBe(`rgb(${colours["--switch-track"]!.slice(0, 3).join(", ")})`);
  });

  it.each([
    [1200, "basic", 520],
    [1200, "narrow", 440],
    [600, "basic", 576],
    [600, "narrow", 576],
  ] as const)("at %i px wide the %s dialog is %i px wide", async (width, name, expected) => {
    // Without motion, so the box is not measured mid-animation (scaled).
    const { page } = await session.open({ viewport: { width, height: 800 }, reducedMotion: "reduce" });
    await page.getByTestId(`open-${name}`).click();
    await settle(page);
    expect((await box(page, "dialog[open]")).width).toBe(expected);
  });

  it("centres the dialog in a layer under the title bar, with the kit's shape", async () => {
    const { page } = await session.open({ reducedMotion: "reduce" });
    await page.getByTestId("open-basic").click();
    await settle(page);
    const layer = await box(page, ".desktop-modal-layer");
    expect(layer).toEqual({ x: 0, y: 42, width: 1200, height: 758 });
    const dialog = await box(page, "dialog[open]");
    expect(Math.abs(dialog.x + dialog.width / 2 - 600)).toBeLessThanOrEqual(1);
    expect(Math.abs(dialog.y + dialog.height / 2 - (42 + 758 / 2))).toBeLessThanOrEqual(1);
    const shape = await page.locator("dialog[open]").evaluate((d) => {
      const s = getComputedStyle(d);
      const header = getComputedStyle(d.querySelector(".ui-modal-header")!);
      const footer = getComputedStyle(d.querySelector(".ui-modal-footer")!);
      const icon = d.querySelector(".ui-modal-icon")!.getBoundingClientRect();
      return {
        radius: s.borderTopLeftRadius,
        header: `${header.paddingTop} ${header.paddingLeft}`,
        title: getComputedStyle(d.querySelector("h2")!).fontSize,
        icon: `${icon.width}x${icon.height}`,
        footer: `${footer.minHeight} ${footer.justifyContent} ${footer.columnGap}`,
      };
    });
    expect(shape).toEqual({ radius: "18px", header: "16px 20px", title: "17px", icon: "40x40", footer: "64px flex-end 12px" });
  });

  it("turns the dialog's close button to the accent on the selection colour when hovered", async () => {
    const { page } = await session.open({ reducedMotion: "reduce" });
    await page.getByTestId("open-basic").click();
    await settle(page);
    await page.emulateMedia({ reducedMotion: "reduce" });
    const close = page.getByRole("button", { name: "关闭修改昵称" });
    const look = () => close.evaluate((b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color]);
    const colours = await token_colours(page, ["--selection", "--accent-text", "--muted"]);
    const rgb = (name: string) => `rgb(${colours[name]!.slice(0, 3).join(", ")})`;
    expect(await look()).toEqual(["rgba(0, 0, 0, 0)", rgb("--muted")]);
    await close.hover();
    expect(await look()).toEqual([rgb("--selection"), rgb("--accent-text")]);
    const size = await close.boundingBox();
    expect([size?.width, size?.height]).toEqual([34, 34]);
  });

  it("shows keyboard focus on inputs with the accent outline and on buttons without one", async () => {
    const { page } = await session.open();
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.getByTestId("text-input").focus();
    const outline = await page.getByTestId("text-input").evaluate((e) => {
      const s = getComputedStyle(e);
      return [s.outlineStyle, s.outlineWidth, s.outlineOffset, s.outlineColor];
    });
    const accent = (await token_colours(page, ["--accent-text"]))["--accent-text"]!;
    expect(outline).toEqual(["solid", "2px", "2px", `rgb(${accent.slice(0, 3).join(", ")})`]);
    await page.getByTestId("button-primary").focus();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Shift+Tab");
    expect(await page.getByTestId("button-primary").evaluate((e) => [e === document.activeElement, getComputedStyle(e).outlineStyle])).toEqual([
      true,
      "none",
    ]);
  });

  it("pads notices and colours them by tone", async () => {
    const { page } = await session.open();
    const notices = await page.locator(".gallery .ui-notice").evaluateAll((list) =>
      list.map((n) => {
        const s = getComputedStyle(n);
        return `${n.getAttribute("role")} ${s.paddingTop} ${s.paddingLeft} ${s.borderTopLeftRadius} ${s.fontSize} ${s.color}`;
      }),
    );
    const c = await token_colours(page, ["--accent-text", "--warning", "--danger"]);
    const rgb = (name: string) => `rgb(${c[name]!.slice(0, 3).join(", ")})`;
    expect(notices).toEqual([
      `status 12px 14px 12px 13px ${rgb("--accent-text")}`,
      `status 12px 14px 12px 13px ${rgb("--warning")}`,
      `alert 12px 14px 12px 13px ${rgb("--danger")}`,
    ]);
    expect(parse_colour("#0067b8")).toEqual(c["--accent-text"]);
  });

  it("opens dialogs with the pop animation, and without motion when reduced motion is asked for", async () => {
    const full = await session.open();
    await full.page.getByTestId("open-basic").click();
    await settle(full.page);
    expect(await computed(full.page, "dialog[open]", "animation-name")).toBe("ui-modal-pop");
    expect(await computed(full.page, "dialog[open]", "animation-duration")).toBe("0.18s");

    const reduced = await session.open({ reducedMotion: "reduce" });
    await reduced.page.getByTestId("open-basic").click();
    await settle(reduced.page);
    expect(parseFloat(await computed(reduced.page, "dialog[open]", "animation-duration"))).toBeLessThan(0.001);
    expect(await computed(reduced.page, "dialog[open] .theme-toggle-thumb", "transition-duration")).toBe("0s");
  });
});
