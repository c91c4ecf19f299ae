// Press-and-drag selection and the range button in Chromium over a test page of 300 rows.
import react from "@vitejs/plugin-react";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CHROMIUM_ARGS, CHROMIUM_PATH, start_dev_server, type DevServer } from "../../testing/dev-server";
import { requires_file } from "../../service/client/test-requires";

let server: DevServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let base: string;

const ids = () => page.evaluate(() => window.__qs.ids().map((id) => Number(id.slice(1))).sort((a, b) => a - b));
const box_of = (seq: number) =>
  page.locator(`.message-list article[data-message-seq="${seq}"] .message-bubble`).evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
const list_box = () =>
  page.locator(".message-list").evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
  });
/** The seq of the row a pointer at `y` reaches: the first whose bottom + 7 px reaches it. */
const seq_at = (y: number) =>
  page.evaluate((py) => {
    const rows = [...document.querySelectorAll<HTMLElement>(".message-list article[data-quick-select-id]")];
    return Number(rows.find((r) => r.getBoundingClientRect().bottom + 7 >= py)?.getAttribute("data-message-seq") ?? 0);
  }, y);

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("quick select in a browser", () => {
  beforeAll(async () => {
    server = await start_dev_server({ plugins: [react()] });
    base = server.url("messages/test-pages/quick-select/index.html");
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  beforeEach(async () => {
    await context?.close();
    context = await browser.newContext({ viewport: { width: 900, height: 700 }, hasTouch: true });
    page = await context.newPage();
    await page.goto(base, { timeout: 120_000 });
    await page.locator('.message-list article[data-message-seq="300"]').waitFor({ state: "attached" });
    // Start in the middle of the list.
    await page.locator('.message-list article[data-message-seq="150"]').evaluate((e) => e.scrollIntoView({ block: "center" }));
  }, 60_000);

  it("a press-and-drag with auto-scroll selects exactly the rows from the start to the pointer, and swallows the release click", async () => {
    const start = await box_of(150);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.waitForTimeout(600);
    expect(await ids()).toContain(150);
    const list = await list_box();
    // Into the lower edge zone: the list scrolls down while the pointer stays.
    await page.mouse.move(start.x, list.bottom - 10, { steps: 8 });
    await page.waitForTimeout(700);
    await page.mouse.move(start.x, list.bottom - 200, { steps: 4 });
    await page.waitForTimeout(150);
    const end = await seq_at(list.bottom - 200);
    expect(end).toBeGreaterThan(160);
    const clicks = await page.evaluate(() => window.__qs.clicks);
    await page.mouse.up();
    const expected = Array.from({ length: end - 150 + 1 }, (_, i) => 150 + i);
    expect(await ids()).toEqual(expected);
    expect(await page.evaluate(() => window.__qs.clicks)).toBe(clicks);
    const intents = await page.evaluate(() => window.__qs.intents);
    expect(intents.length).toBeGreaterThan(0);
    expect(intents.every((d) => d > 0)).toBe(true);
    // The next click reaches the rows again (and toggles the row it lands on).
    // Beside the bubble on the row itself: an own message's bubble sits at the right edge, so a
    // fixed offset from it can leave the window.
    const other = await page.locator(`.message-list article[data-message-seq="${end}"]`).evaluate((e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left + 10, y: r.top + r.height / 2 };
    });
    await page.mouse.click(other.x, other.y);
    expect(await page.evaluate(() => window.__qs.clicks)).toBe(clicks + 1);
  });

  it("a touch drag moving 9 px before 420 ms selects nothing; held still it selects", async () => {
    // Beside the bubble: on a touch-only page bubbles are left to scrolling.
    const start = await page.locator('.message-list article[data-message-seq="150"]').evaluate((e) => {
      const r = e.getBoundingClientRect();
      return { x: r.right - 40, y: r.top + r.height / 2 };
    });
    const client = await context.newCDPSession(page);
    await client.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: start.x, y: start.y }] });
    await page.waitForTimeout(100);
    await client.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [{ x: start.x, y: start.y + 9 }] });
    await page.waitForTimeout(600);
    await client.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    expect(await page.evaluate(() => window.__qs.current())).toBe(false);
    expect(await ids()).toEqual([]);
    // Held still, the same touch selects its row.
    await client.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x: start.x, y: start.y }] });
    await page.waitForTimeout(700);
    await client.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    await expect.poll(ids).toContain(150);
  });

  it("puts 选择到这里 at the top after an upward scroll past the anchor, and selects up to the first visible row", async () => {
    const start = await box_of(150);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.waitForTimeout(600);
    // The mode's check boxes move the rows: release over the start row where it is now.
    const moved = await box_of(150);
    await page.mouse.move(moved.x, moved.y, { steps: 2 });
    await page.mouse.up();
    expect(await ids()).toEqual([150]);
    await page.locator(".message-list").evaluate((e) => (e.scrollTop -= 1500));
    const button = page.locator(".range-select-button");
    await expect.poll(() => button.getAttribute("data-place")).toBe("top");
    expect(await button.getAttribute("title")).toBe("选择到这里：屏幕内第一条消息");
    const [list, place] = await Promise.all([list_box(), button.evaluate((e) => e.getBoundingClientRect().top)]);
    expect(place).toBe(list.top + 8);
    const first = await page.evaluate((top) => {
      const rows = [...document.querySelectorAll<HTMLElement>(".message-list [data-range-message]")];
      return Number(rows.find((r) => r.getBoundingClientRect().bottom > top)?.getAttribute("data-message-seq"));
    }, list.top);
    await button.click();
    await expect.poll(ids).toEqual(Array.from({ length: 150 - first + 1 }, (_, i) => first + i));
  });
});
