// The message menu in Chromium: placement on a narrow window, keys and focus, running entries
// and their failures, copying over the fake shell, recall on the service clock, and deletion
// records shared between two pages.
import react from "@vitejs/plugin-react";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CHROMIUM_ARGS, CHROMIUM_PATH, start_dev_server, type DevServer } from "../../testing/dev-server";
import { requires_file } from "../../service/client/test-requires";

const WIDTH = 320;
const HEIGHT = 640;

let server: DevServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let base: string;

type Box = { left: number; top: number; width: number; height: number };

async function open(spec: Record<string, unknown>): Promise<Box> {
  await page.evaluate((s) => window.__menu.open(s), spec);
  const menu = page.locator(".message-menu");
  await menu.waitFor();
  await page.waitForFunction(() => getComputedStyle(document.querySelector(".message-menu")!).visibility !== "hidden");
  return menu.evaluate((element) => {
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
}

const focused = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.textContent ?? (document.activeElement?.id || ""));

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("MessageMenu in a browser", () => {
  beforeAll(async () => {
    server = await start_dev_server({ plugins: [react()], define: { __QUORVIN_TEST_HOOKS__: "true" } });
    base = server.url("messages/test-pages/message-menu/index.html");
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
    context = await browser.newContext({ viewport: { width: WIDTH, height: HEIGHT } });
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  // The first visit waits for the dev server to transform the page: slow on a loaded machine.
  beforeEach(async () => {
    page = context.pages()[0] ?? (await context.newPage());
    await page.goto(base);
    await page.waitForFunction(() => typeof window.__menu?.open === "function");
  }, 60_000);

  it("stays inside the window with 8 px margins near each edge of a 320 px wide window", async () => {
    const near_left_top = await open({ x: 2, y: 2 });
    expect([near_left_top.left, near_left_top.top]).toEqual([8, 8]);
    expect(near_left_top.width).toBeGreaterThanOrEqual(208);
    expect(near_left_top.width).toBeLessThanOrEqual(WIDTH - 16);
    const near_right = await open({ x: 310, y: 100 });
    expect(near_right.left + near_right.width).toBe(WIDTH - 8);
    expect(near_right.top).toBe(100);
    const near_bottom = await open({ x: 20, y: 630 });
    expect(near_bottom.top + near_bottom.height).toBe(HEIGHT - 8);
    const tall = await open({ x: 20, y: 20, entries: 30 });
    expect([tall.top, tall.height]).toEqual([8, HEIGHT - 16]);
    expect(await page.locator(".message-menu").evaluate((e) => e.scrollHeight > e.clientHeight)).toBe(true);
  });

  it("opens above an anchor with an 8 px gap, and below it when there is no room above", async () => {
    const above = await open({ anchor: { left: 40, top: 400, width: 120, height: 40 } });
    expect([above.left, above.top + above.height]).toEqual([40, 392]);
    const below = await open({ anchor: { left: 200, top: 20, width: 100, height: 40 } });
    expect([below.left + below.width, below.top]).toEqual([WIDTH - 8, 68]);
  });

  it("moves with the arrow keys, Home and End, closes on Escape, Tab and a press outside, and gives the focus back", async () => {
    await page.focus("#opener");
    await open({ entries: 3 });
    expect(await focused()).toBe("操作 1");
    await page.keyboard.press("ArrowUp");
    expect(await focused()).toBe("操作 3");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("操作 1");
    await page.keyboard.press("End");
    expect(await focused()).toBe("操作 3");
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("操作 2");
    await page.keyboard.press("Escape");
    await page.locator(".message-menu").waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.id === "opener");
    await open({ entries: 2 });
    await page.keyboard.press("Tab");
    await page.locator(".message-menu").waitFor({ state: "detached" });
    await open({ x: 100, y: 100, entries: 2 });
    await page.mouse.click(300, 620);
    await page.locator(".message-menu").waitFor({ state: "detached" });
    expect(await page.evaluate(() => window.__menu.closes)).toBe(3);
  });

  it("a running delete disables every entry; its failure stays in the menu as an alert", async () => {
    await open({ kind: "failing-delete" });
    await page.getByRole("menuitem", { name: "仅为我删除" }).click();
    await page.getByRole("menuitem", { name: "正在仅为我删除…" }).waitFor();
    expect(await page.locator(".message-menu-item:disabled").count()).toBe(2);
    await page.evaluate(() => window.__menu.settle_delete!("已置顶的消息不能删除"));
    await expect(page.getByRole("alert").textContent()).resolves.toBe("已置顶的消息不能删除");
    expect(await page.locator(".message-menu-item:disabled").count()).toBe(0);
    expect(await page.evaluate(() => window.__menu.closes)).toBe(0);
    await page.getByRole("menuitem", { name: "仅为我删除" }).click();
    await page.evaluate(() => window.__menu.settle_delete!());
    await page.locator(".message-menu").waitFor({ state: "detached" });
  });

  it("copy calls copy_text_to_clipboard with the text and closes; a rejection shows the shell's text", async () => {
    await open({ kind: "copy" });
    await page.getByRole("menuitem", { name: "复制" }).click();
    await page.locator(".message-menu").waitFor({ state: "detached" });
    expect(await page.evaluate(() => window.__menu.copied)).toEqual(["要复制的文字"]);
    await page.evaluate(() => (window.__menu.reject_copy = "此功能尚未提供"));
    await open({ kind: "copy" });
    await page.getByRole("menuitem", { name: "复制" }).click();
    await expect(page.getByRole("alert").textContent()).resolves.toBe("此功能尚未提供");
  });

  it("撤回 disappears at 120 s on the page's service clock, 10 minutes off the local one", async () => {
    await open({ kind: "recall" });
    const recall = page.getByRole("menuitem", { name: "撤回" });
    await recall.waitFor();
    const start = Date.now();
    await recall.waitFor({ state: "detached", timeout: 5_000 });
    expect(Date.now() - start).toBeGreaterThanOrEqual(500);
    await expect(page.getByRole("menuitem", { name: "复制" }).count()).resolves.toBe(1);
  });

  it("a deletion in one page hides the message in a second page of the same context", async () => {
    await page.evaluate(() => localStorage.clear());
    await page.goto(`${base}?scene=records`);
    const second = await context.newPage();
    try {
      await second.goto(`${base}?scene=records`);
      await second.getByText("消息 m2").waitFor();
      await page.getByRole("button", { name: "删除 m2" }).click();
      await second.getByText("消息 m2").waitFor({ state: "detached", timeout: 5_000 });
      expect(await second.locator("#messages li").allTextContents()).toEqual(["消息 m1删除 m1", "消息 m3删除 m3"]);
      await expect(page.evaluate(() => JSON.parse(localStorage.getItem("quorvin:deleted-messages:me")!))).resolves.toEqual([JSON.stringify(["c1", "m2"])]);
    } finally {
      await second.close();
    }
  });
});
