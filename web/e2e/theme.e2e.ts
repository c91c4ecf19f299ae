import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { browser_session } from "./session";

const session = browser_session();
const theme = (page: Page) => page.evaluate(() => document.documentElement.dataset.theme);
const stored = (page: Page) => page.evaluate(() => localStorage.getItem("quorvin-theme"));

describe("theme setting", () => {
  it.each([
    ["blue", "light", "light"],
    ["dark", "light", "dark"],
    ["light", "dark", "light"],
    ["system", "dark", "dark"],
    ["system", "light", "light"],
  ] as const)("stored %j with a %s system scheme shows %s", async (value, scheme, expected) => {
    const { page } = await session.open({ storage: { "quorvin-theme": value }, colorScheme: scheme });
    expect(await theme(page)).toBe(expected);
  });

  it("applies the stored theme before the first render", async () => {
    const { page } = await session.open({
      storage: { "quorvin-theme": "dark" },
      initScripts: [
        `new MutationObserver((_, observer) => {
           const root = document.getElementById("root");
           if (root && root.firstChild) {
             window.__theme_at_first_render = document.documentElement.dataset.theme;
             observer.disconnect();
           }
         }).observe(document, { childList: true, subtree: true });`,
      ],
    });
    expect(await page.evaluate(() => (window as unknown as { __theme_at_first_render: string }).__theme_at_first_render)).toBe(
      "dark",
    );
  });

  it("follows the system scheme live while the setting is system, and only then", async () => {
    const { page } = await session.open({ storage: { "quorvin-theme": "system" }, colorScheme: "light" });
    expect(await theme(page)).toBe("light");
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    expect(await page.getByRole("button", { name: "切换到浅色主题" }).count()).toBe(2);
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");

    await page.getByRole("radio", { name: "浅色" }).click();
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForTimeout(100);
    expect(await theme(page)).toBe("light");
  });

  it("offers the three settings as a radio group with one tab stop and arrow keys", async () => {
    const { page } = await session.open();
    const group = page.getByRole("radiogroup", { name: "色彩模式" });
    const states = () =>
      group
        .getByRole("radio")
        .evaluateAll((radios) => radios.map((r) => `${r.textContent}:${r.getAttribute("aria-checked")}:${r.getAttribute("tabindex")}`));
    expect(await states()).toEqual(["浅色:true:0", "深色:false:-1", "系统:false:-1"]);
    await group.getByRole("radio", { name: "深色" }).click();
    expect([await theme(page), await stored(page)]).toEqual(["dark", "dark"]);
    expect(await states()).toEqual(["浅色:false:-1", "深色:true:0", "系统:false:-1"]);

    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    await page.keyboard.press("ArrowRight");
    expect([await stored(page), await focused()]).toEqual(["system", "系统"]);
    await page.keyboard.press("ArrowDown");
    expect([await stored(page), await focused()]).toEqual(["light", "浅色"]);
    await page.keyboard.press("ArrowLeft");
    expect([await stored(page), await focused()]).toEqual(["system", "系统"]);
    await page.keyboard.press("Home");
    expect([await stored(page), await focused()]).toEqual(["light", "浅色"]);
    await page.keyboard.press("End");
    expect([await stored(page), await focused()]).toEqual(["system", "系统"]);
    await page.keyboard.press("ArrowUp");
    expect([await stored(page), await focused()]).toEqual(["dark", "深色"]);
  });

  it("makes a system setting explicit with the one-button toggle", async () => {
    const { page } = await session.open({ storage: { "quorvin-theme": "system" }, colorScheme: "dark" });
    const toggle = page.locator("button.theme-toggle.ui-icon-button");
    expect([await toggle.getAttribute("aria-label"), await toggle.getAttribute("title")]).toEqual([
      "切换到浅色主题",
      "切换到浅色主题",
    ]);
    await toggle.click();
    expect([await theme(page), await stored(page)]).toEqual(["light", "light"]);
    expect(await toggle.getAttribute("aria-label")).toBe("切换到深色主题");
    const text_toggle = page.locator("button.theme-toggle.ui-button-secondary");
    expect(await text_toggle.textContent()).toBe("深色");
    await text_toggle.click();
    expect([await theme(page), await stored(page), await text_toggle.textContent()]).toEqual(["dark", "dark", "浅色"]);
  });

  it("follows a change made in another page and a cleared storage", async () => {
    const { context, page } = await session.open({ storage: { "quorvin-theme": "light" } });
    const other = await context.newPage();
    await other.goto(page.url());
    await other.evaluate(() => localStorage.setItem("quorvin-theme", "dark"));
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await other.evaluate(() => localStorage.clear());
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    await other.close();
  });

  it("still applies a choice when storage refuses the write", async () => {
    const { page } = await session.open({
      initScripts: [`Storage.prototype.setItem = function () { throw new DOMException("full", "QuotaExceededError"); };`],
    });
    await page.getByRole("radio", { name: "深色" }).click();
    expect([await theme(page), await stored(page)]).toEqual(["dark", null]);
    expect(await page.getByRole("radio", { name: "深色" }).getAttribute("aria-checked")).toBe("true");
  });
});
