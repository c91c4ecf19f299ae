// The composer in Chromium over the fake shell: Enter and Shift+Enter, an input-method
// composition through the DevTools protocol, a shell paste of 20,000 characters, the field's
// growth to 202 px, and the mention popup's side.
import react from "@vitejs/plugin-react";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CHROMIUM_ARGS, CHROMIUM_PATH, start_dev_server, type DevServer } from "../../testing/dev-server";
import { requires_file } from "../../service/client/test-requires";

let server: DevServer;
let browser: Browser;
let context: BrowserContext;
let base: string;

const FIELD = "textarea[data-conversation]";

async function open(query = ""): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${base}${query}`);
  await page.waitForFunction(() => typeof window.__composer?.text === "function");
  await page.locator(FIELD).waitFor();
  await page.focus(FIELD);
  return page;
}

const posts = (page: Page) => page.evaluate(() => window.__composer.posts as { text: string }[]);
const text = (page: Page) => page.evaluate(() => window.__composer.text());
const height = (page: Page) => page.locator(FIELD).evaluate((e) => e.getBoundingClientRect().height);

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("Composer in a browser", () => {
  beforeAll(async () => {
    server = await start_dev_server({ plugins: [react()], define: { __QUORVIN_TEST_HOOKS__: "true" } });
    base = server.url("messages/test-pages/composer/index.html");
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
    context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("sends on Enter and breaks the line on Shift+Enter", async () => {
    const page = await open();
    await page.keyboard.type("第一行");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("第二行");
    expect(await text(page)).toBe("第一行\n第二行");
    expect(await posts(page)).toEqual([]);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__composer.posts.length === 1);
    expect((await posts(page))[0]!.text).toBe("第一行\n第二行");
    expect(await text(page)).toBe("");
    await page.close();
  }, 60_000);

  it("never sends while an input method composes", async () => {
    const page = await open();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Input.imeSetComposition", { text: "nihao", selectionStart: 5, selectionEnd: 5 });
    // The key reaches the page with isComposing set: the composition takes it, nothing is sent.
    await page.keyboard.press("Enter");
    await cdp.send("Input.insertText", { text: "你好" });
    await page.waitForFunction(() => window.__composer.text().startsWith("你好"));
    expect(await posts(page)).toEqual([]);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__composer.posts.length === 1);
    await page.close();
  }, 60_000);

  it("pastes 20,000 characters from the shell's clipboard as 16,384 with the emoji at the cut whole", async () => {
    const page = await open();
    // 16,383 units, then emoji: the one across the limit is left out whole.
    await page.evaluate(() => (window.__composer.clipboard = "字".repeat(16_383) + "😀".repeat(1_000) + "x".repeat(1_617)));
    await page.keyboard.press("Control+V");
    await page.waitForFunction(() => window.__composer.text().length > 0);
    const value = await text(page);
    expect(value.length).toBe(16_383);
    expect(/[\ud800-\udbff]$/.test(value)).toBe(false);
    await page.evaluate(() => (window.__composer.clipboard = "b".repeat(20_000)));
    await page.locator(FIELD).fill("");
    await page.keyboard.press("Control+V");
    await page.waitForFunction(() => window.__composer.text().length === 16_384);
    await page.close();
  }, 60_000);

  it("grows from 48 px to 202 px, then scrolls", async () => {
    const page = await open();
    expect(await height(page)).toBe(48);
    const sizes: number[] = [];
    for (let line = 1; line <= 10; line++) {
      await page.keyboard.press("Shift+Enter");
      sizes.push(await height(page));
    }
    expect(sizes[0]).toBeGreaterThan(48);
    expect(Math.max(...sizes)).toBe(202);
    expect(sizes.every((s, i) => i === 0 || s >= sizes[i - 1]!)).toBe(true);
    const overflow = await page.locator(FIELD).evaluate((e) => [getComputedStyle(e).overflowY, e.scrollHeight > e.clientHeight]);
    expect(overflow).toEqual(["auto", true]);
    await page.close();
  }, 60_000);

  it("opens the mention popup above the field, and below it when less than 112 px are free above", async () => {
    const above = await open("?group=1");
    await above.keyboard.type("你好 ");
    await above.keyboard.insertText("@");
    const popup = above.locator(".mention-picker");
    await popup.waitFor();
    expect(await popup.getAttribute("data-side")).toBe("above");
    const [field_box, popup_box] = [await above.locator(FIELD).boundingBox(), await popup.boundingBox()];
    expect(Math.round(popup_box!.y + popup_box!.height)).toBe(Math.round(field_box!.y - 8));
    expect(await popup.locator(".mention-option").allTextContents()).toEqual(["林晓群主#10002", "周航管理员", "陈默#10004"]);
    await above.keyboard.insertText("陈");
    await above.keyboard.press("Enter");
    expect(await text(above)).toBe("你好 @陈默 ");
    expect(await posts(above)).toEqual([]);
    await above.close();

    const below = await open("?group=1&top=1");
    await below.keyboard.insertText("@");
    await below.locator(".mention-picker").waitFor();
    expect(await below.locator(".mention-picker").getAttribute("data-side")).toBe("below");
    await below.keyboard.press("Escape");
    await below.locator(".mention-picker").waitFor({ state: "detached" });
    await below.close();
  }, 60_000);
});
