// The notification pop-up in Chromium over the fake shell as window "message-notifications",
// on Playwright's clock: the list's start, pausing by pointer and keyboard, and the cards' look.
import { fileURLToPath } from "node:url";
import type { BrowserContextOptions, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundle_init_script } from "../e2e/harness";
import { requires_file } from "../service/client/test-requires";
import { CHROMIUM_PATH, serve_test_pages, type TestPages } from "../testing/serve";
import type { PopupControl } from "../testing/pages/notification-popup/fake-shell-init";

declare global {
  interface Window {
    __popup: PopupControl;
    __fixture_items: (count: number, prefix?: string) => unknown[];
  }
}

let pages: TestPages;
let init = "";

async function open(query: Record<string, string> = {}, options: BrowserContextOptions = {}, clock = false): Promise<Page> {
  const { page } = await pages.open("notification-popup", { "quorvin-notifications": "", ...query }, { viewport: { width: 380, height: 400 }, ...options }, async (context) => {
    await context.addInitScript({ content: init });
    if (clock) await context.clock.install();
  });
  return page;
}

const titles = (page: Page) => page.locator(".desktop-message-notification strong").allTextContents();
const sent = (page: Page, command?: string) =>
  page.evaluate((name) => window.__popup.sent().filter((call) => name === undefined || call.command === name), command);
const hovered = async (page: Page) => (await sent(page, "set_notification_hovered")).map((call) => (call.args as { hovered: boolean }).hovered);
const emit = (page: Page, payload: unknown) => page.evaluate((list) => window.__popup.shell.emit("message-notifications-updated", list), payload);

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("notification pop-up in a browser", () => {
  beforeAll(async () => {
    [pages, init] = await Promise.all([
      serve_test_pages(["notification-popup"]),
      bundle_init_script(fileURLToPath(new URL("../testing/pages/notification-popup/fake-shell-init.ts", import.meta.url))),
    ]);
  }, 120_000);
  afterAll(async () => {
    await pages?.close();
  });

  it("a list event before the reply wins; a payload that is not a list leaves the cards; the root is marked", async () => {
    const page = await open();
    await expect.poll(() => sent(page, "message_notifications").then((calls) => calls.length)).toBe(1);
    await emit(page, await page.evaluate(() => window.__fixture_items(2, "event-")));
    await page.evaluate(() => window.__popup.answer(window.__fixture_items(3, "reply-")));
    await expect.poll(() => titles(page)).toEqual(["林晓雨", "产品讨论组"]);
    // The bad payload, then a list that keeps both cards and adds a third: once the third is shown,
    // the bad payload was handled, and the first card is the same node only if it never went away.
    const first = await page.locator(".desktop-message-notification").first().elementHandle();
    await emit(page, { not: "a list" });
    await emit(page, await page.evaluate(() => window.__fixture_items(3, "event-")));
    await expect.poll(() => titles(page).then((shown) => shown.length)).toBe(3);
    expect((await titles(page)).slice(0, 2)).toEqual(["林晓雨", "产品讨论组"]);
    expect(await first!.evaluate((card) => card.isConnected)).toBe(true);
    expect(await page.evaluate(() => [document.documentElement.className, document.body.className])).toEqual([
      "desktop-notifications-root",
      "desktop-notifications-body",
    ]);
    const card = page.locator(".desktop-message-notification").first();
    expect(await card.locator(".desktop-notification-open").getAttribute("aria-label")).toBe("打开 林晓雨 的会话");
    expect(await card.locator(".desktop-notification-brand").textContent()).toBe("讯岚 · 新消息");
    await card.locator(".desktop-notification-open").click();
    await card.getByRole("button", { name: "关闭通知" }).click();
    expect((await sent(page)).filter((call) => call.command.endsWith("_message_notification"))).toEqual([
      { command: "open_message_notification", args: { id: "event-1" } },
      { command: "dismiss_message_notification", args: { id: "event-1" } },
    ]);
  });

  it("as window \"main\" every command is refused: logged, no cards", async () => {
    const page = await open({ window: "main", items: "3" });
    await expect.poll(() => page.evaluate(() => window.__popup.errors)).toContainEqual(expect.stringMatching(/^加载消息通知失败 /));
    expect(await titles(page)).toEqual([]);
  });

  it("a click does not pause the stack, Tab does; a failed dismiss is logged and the card stays", async () => {
    const page = await open({ items: "1", fail: "dismiss_message_notification" }, {}, true);
    await expect.poll(() => titles(page)).toEqual(["林晓雨"]);
    expect(await hovered(page)).toEqual([false]);
    // A click focuses the card without keyboard focus: once the pointer leaves, the time runs on.
    await page.locator(".desktop-notification-open").click();
    await page.mouse.move(370, 390);
    expect(await page.evaluate(() => document.activeElement?.className)).toContain("desktop-notification-open");
    expect((await hovered(page)).at(-1)).toBe(false);
    await page.clock.runFor(6_100);
    await expect.poll(() => sent(page, "dismiss_message_notification")).toEqual([{ command: "dismiss_message_notification", args: { id: "n1" } }]);
    await expect.poll(() => page.evaluate(() => window.__popup.errors)).toContainEqual(expect.stringMatching(/^关闭消息通知失败 /));
    expect(await titles(page)).toEqual(["林晓雨"]);

    // Tab from outside gives keyboard focus: paused, nothing expires.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const before = (await hovered(page)).length;
    await page.keyboard.press("Tab");
    await expect.poll(() => hovered(page).then((all) => all.slice(before))).toContainEqual(true);
    expect((await hovered(page)).at(-1)).toBe(true);
    await page.clock.runFor(20_000);
    expect(await sent(page, "dismiss_message_notification")).toHaveLength(1);
    // Leaving by keyboard resumes: at least 2 s, here the fresh 6 s of a card whose timer ended.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    expect((await hovered(page)).at(-1)).toBe(false);
    await page.clock.runFor(6_100);
    await expect.poll(() => sent(page, "dismiss_message_notification").then((calls) => calls.length)).toBe(2);
  });

  it("the last card removed while the pointer rests on it sends hovered false at once", async () => {
    const page = await open({ items: "2" }, {}, true);
    await expect.poll(() => titles(page)).toHaveLength(2);
    await page.locator(".desktop-message-notification").first().hover();
    await expect.poll(() => hovered(page).then((all) => all.at(-1))).toBe(true);
    await emit(page, await page.evaluate(() => window.__fixture_items(1)));
    await page.clock.runFor(30_000);
    expect(await sent(page, "dismiss_message_notification")).toEqual([]);
    await emit(page, []);
    await expect.poll(() => hovered(page).then((all) => all.at(-1))).toBe(false);
    expect(await titles(page)).toEqual([]);
  });

  it("cards enter with notification-appear, and without any animation under reduced motion", async () => {
    const look = (page: Page) =>
      page.locator(".desktop-message-notification").first().evaluate((card) => ({
        name: getComputedStyle(card).animationName,
        running: card.getAnimations().length,
        height: card.getBoundingClientRect().height,
      }));
    const moving = await open({ items: "1" });
    await expect.poll(() => titles(moving)).toHaveLength(1);
    expect((await look(moving)).name).toBe("notification-appear");
    const still = await open({ items: "1" }, { reducedMotion: "reduce" });
    await expect.poll(() => titles(still)).toHaveLength(1);
    expect(await look(still)).toEqual({ name: "none", running: 0, height: 112 });
  });
});
