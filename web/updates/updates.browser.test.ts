// Windows of one origin coordinating an update over the broadcast channel, in Chromium: a window
// with work in progress holds back another's update; a window that falls silent is forgotten.
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { requires_file } from "../service/client/test-requires";
import { CHROMIUM_ARGS, CHROMIUM_PATH, start_dev_server, type DevServer } from "../testing/dev-server";

let server: DevServer;
let browser: Browser;
let context: BrowserContext | null = null;

async function open_window(): Promise<Page> {
  const page = await context!.newPage();
  await page.goto(server.url("updates/test-pages/peers/index.html"));
  await page.waitForFunction(() => typeof window.__updates === "object", undefined, { timeout: 110_000 });
  return page;
}

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("update coordination between windows", () => {
  beforeAll(async () => {
    server = await start_dev_server();
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  }, 120_000);

  afterEach(async () => {
    await context?.close();
    context = null;
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("stops a window's update while another holds a busy token", async () => {
    context = await browser.newContext();
    const busy = await open_window();
    const updating = await open_window();
    const busy_id = await busy.evaluate(() => {
      window.__updates.hold_busy_token();
      return window.__updates.start();
    });
    await updating.evaluate(() => void window.__updates.start());
    await expect.poll(() => updating.evaluate(() => window.__updates.known())).toEqual([busy_id]);
    expect(await updating.evaluate(() => window.__updates.run())).toBe("其他窗口仍有未完成任务，请完成后更新");
    expect(await updating.evaluate(() => window.__updates.applied())).toBe(0);
    // The busy window itself is not held back by the idle one.
    expect(await busy.evaluate(() => window.__updates.any_busy())).toBe(false);
  }, 120_000);

  it("forgets a window that stopped posting after 60 seconds, and counts it busy for 10", async () => {
    context = await browser.newContext();
    await context.clock.install({ time: 0 });
    const silent = await open_window();
    const listening = await open_window();
    await context.clock.pauseAt(600_000);
    const silent_id = await silent.evaluate(() => {
      window.__updates.hold_busy_token();
      return window.__updates.start();
    });
    await listening.evaluate(() => void window.__updates.start());
    await expect.poll(() => listening.evaluate(() => window.__updates.known())).toEqual([silent_id]);
    // Closed without a goodbye: nothing more comes from it.
    await silent.close({ runBeforeUnload: false });
    expect(await listening.evaluate(() => window.__updates.any_busy())).toBe(true);
    await context.clock.runFor(10_500);
    expect(await listening.evaluate(() => window.__updates.any_busy())).toBe(false);
    await context.clock.runFor(49_000);
    expect(await listening.evaluate(() => window.__updates.known())).toEqual([silent_id]);
    await context.clock.runFor(3_000);
    expect(await listening.evaluate(() => window.__updates.known())).toEqual([]);
  }, 120_000);
});
