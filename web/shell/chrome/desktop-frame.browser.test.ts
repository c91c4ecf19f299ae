// The desktop frame in Chromium: the title bar's drag and double click, and the window buttons.
import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CHROMIUM_PATH, launch_chromium_profile, start_dev_server, type ChromiumProfile, type DevServer } from "../../testing/dev-server";
import { requires_file } from "../../service/client/test-requires";

const here = path.dirname(fileURLToPath(import.meta.url));
const page_dir = path.join(here, "test-pages", "desktop-frame");

let server: DevServer;
let context: BrowserContext;
let profile: ChromiumProfile;
let page: Page;
let base: string;

async function calls(): Promise<string[]> {
  return page.evaluate(() => window.window_calls);
}

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("DesktopFrame in a browser", () => {
  beforeAll(async () => {
    server = await start_dev_server({
      plugins: [react()],
      resolve: {
        alias: [{ find: /^\.\.\/\.\.\/bridge\/native-bridge$/, replacement: path.join(page_dir, "fake-bridge.ts") }],
      },
    });
    base = server.url("shell/chrome/test-pages/desktop-frame/index.html");
    profile = await launch_chromium_profile("quorvin-frame-");
    context = profile.context;
  }, 60_000);

  afterAll(async () => {
    await server?.close();
    await profile?.close();
  });

  // The first visit waits for the dev server to transform the page: slow on a loaded machine.
  beforeEach(async () => {
    page = context.pages()[0] ?? (await context.newPage());
    await page.goto(base);
    await page.waitForSelector(".desktop-titlebar");
  }, 60_000);

  it("lays out the brand and three labelled window buttons", async () => {
    await expect(page.locator(".desktop-app-frame > .desktop-titlebar + .frame-content").count()).resolves.toBe(1);
    const icon = page.locator(".desktop-titlebar-brand img");
    await expect(icon.getAttribute("src")).resolves.toBe("/favicon.ico");
    await expect(icon.getAttribute("alt")).resolves.toBe("");
    await expect(page.locator(".desktop-titlebar-brand").innerText()).resolves.toBe("讯岚");
    const labels = await page
      .locator(".desktop-window-controls button")
      .evaluateAll((buttons) => buttons.map((b) => [b.getAttribute("aria-label"), b.getAttribute("title")]));
    expect(labels).toEqual([
      ["最小化", "最小化"],
      ["最大化或还原", "最大化或还原"],
      ["关闭", "关闭"],
    ]);
    await expect(page.locator(".desktop-window-close").getAttribute("aria-label")).resolves.toBe("关闭");
  });

  it("a double click on the title bar maximises", async () => {
    await page.dblclick(".desktop-titlebar", { position: { x: 300, y: 20 } });
    expect(await calls()).toEqual(["startDragging", "toggleMaximize"]);
  });

  it("a double click on the brand counts as the title bar too", async () => {
    await page.dblclick(".desktop-titlebar-brand span");
    expect(await calls()).toEqual(["startDragging", "toggleMaximize"]);
  });

  it("a double click on the minimise button only minimises", async () => {
    await page.dblclick("button[aria-label='最小化']");
    expect(await calls()).toEqual(["minimize", "minimize"]);
  });

  it.each([
    ["最大化或还原", "toggleMaximize"],
    ["关闭", "close"],
  ])("the %s button asks for %s and never starts a drag", async (label, operation) => {
    await page.click(`button[aria-label='${label}']`);
    expect(await calls()).toEqual([operation]);
  });

  it("a single press drags; other mouse buttons do nothing", async () => {
    await page.click(".desktop-titlebar", { position: { x: 300, y: 20 }, button: "right" });
    await page.click(".desktop-titlebar", { position: { x: 300, y: 20 }, button: "middle" });
    expect(await calls()).toEqual([]);
    await page.click(".desktop-titlebar", { position: { x: 300, y: 20 } });
    expect(await calls()).toEqual(["startDragging"]);
  });

  it("another platform gets the content alone", async () => {
    await page.goto(`${base}?platform=web`);
    await page.waitForSelector(".frame-content");
    await expect(page.locator(".desktop-app-frame, .desktop-titlebar").count()).resolves.toBe(0);
  });
});
