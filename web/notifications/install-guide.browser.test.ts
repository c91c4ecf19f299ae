// The home-screen guide in Chromium with emulated iPhones and iPads: it opens by itself 900 ms
// after the row appears, once per browser profile, worded for Safari or another browser.
import type { BrowserContextOptions, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requires_file } from "../service/client/test-requires";
import { CHROMIUM_PATH, serve_test_pages, type TestPages } from "../testing/serve";
import { GUIDE_SEEN_KEY } from "./guides/install-guide-rules";

const IPHONE_SAFARI = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1";
const IPHONE_CHROME = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/124.0.6367.88 Mobile/15E148 Safari/604.1";
const MAC_SAFARI = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15";
const PHONE: BrowserContextOptions = { viewport: { width: 390, height: 720 }, hasTouch: true, isMobile: true };

let pages: TestPages;

async function open(options: BrowserContextOptions, scripts: string[] = []): Promise<Page> {
  const { page } = await pages.open("install-guide", {}, options, async (context) => {
    for (const content of scripts) await context.addInitScript({ content });
  });
  return page;
}

const guide = (page: Page) => page.locator("dialog[open].install-guide-dialog");
const settle = (page: Page, ms: number) => page.waitForTimeout(ms);
/** Waits for the guide; answers how long after the row it showed. */
async function opened_after(page: Page): Promise<number> {
  await guide(page).waitFor({ timeout: 15_000 });
  return page.evaluate(() => window.__guideAt! - window.__rowAt);
}

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("the home-screen guide in a browser", () => {
  beforeAll(async () => {
    pages = await serve_test_pages(["install-guide"]);
  }, 120_000);
  afterAll(async () => {
    await pages?.close();
  });

  it("opens by itself 900 ms after the row on an iPhone, and not again after closing or a reload", async () => {
    const page = await open({ ...PHONE, userAgent: IPHONE_SAFARI });
    expect(await opened_after(page)).toBeGreaterThanOrEqual(900);
    expect(await guide(page).getByRole("heading").first().textContent()).toBe("让讯岚在主屏幕住下");
    await guide(page).getByRole("button", { name: "知道啦，我试试" }).click();
    await guide(page).waitFor({ state: "detached" });
    expect(await page.evaluate((key) => localStorage.getItem(key), GUIDE_SEEN_KEY)).toBe("true");
    await page.reload();
    await page.waitForFunction(() => window.__ready === true);
    await settle(page, 1_500);
    expect(await guide(page).count()).toBe(0);
    // The row's own help button still shows it on demand.
    await page.getByRole("button", { name: "如何添加到主屏幕并开启推送" }).click();
    await guide(page).waitFor();
  });

  it("counts an iPad that presents itself as a Mac with touch points", async () => {
    const ipad = `Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" });
      Object.defineProperty(Navigator.prototype, "maxTouchPoints", { get: () => 5 });`;
    const page = await open({ viewport: { width: 820, height: 1000 }, hasTouch: true, userAgent: MAC_SAFARI }, [ipad]);
    expect(await opened_after(page)).toBeGreaterThanOrEqual(900);
  });

  it.each([
    ["Safari", IPHONE_SAFARI, "在浏览器工具栏中找到「分享」图标。", "没找到？试试在分享菜单中向下滑动。"],
    ["another browser", IPHONE_CHROME, "打开浏览器菜单，找找「分享」。", "菜单里没有这个选项？请用 Safari 打开本站再试。"],
  ])("words the steps for %s", async (_name, userAgent, step, note) => {
    const page = await open({ ...PHONE, userAgent });
    await guide(page).waitFor({ timeout: 15_000 });
    const text = await guide(page).textContent();
    expect(text).toContain(step);
    expect(text).toContain(note);
  });

  it("keeps the marker in memory when storage throws", async () => {
    const throwing = `Object.defineProperty(window, "localStorage", { get() { throw new DOMException("denied", "SecurityError"); } });`;
    const page = await open({ ...PHONE, userAgent: IPHONE_SAFARI }, [throwing]);
    await opened_after(page);
    await guide(page).getByRole("button", { name: "关闭主屏幕添加引导" }).click();
    await guide(page).waitFor({ state: "detached" });
    await page.evaluate(() => window.__remount());
    await page.waitForFunction(() => document.querySelector("[role=group]") !== null);
    await settle(page, 1_500);
    expect(await guide(page).count()).toBe(0);
  });

  it("stays away on a desktop browser: no help button, the switch toggles", async () => {
    const page = await open({ viewport: { width: 700, height: 560 } });
    await settle(page, 1_500);
    expect(await guide(page).count()).toBe(0);
    const row = page.getByRole("group", { name: "新消息通知" });
    expect(await row.locator("button").count()).toBe(1);
    await row.getByRole("switch").click();
    expect(await row.getByRole("switch").getAttribute("aria-checked")).toBe("true");
  });
});
