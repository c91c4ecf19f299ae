// The sign-up number grid in Chromium: as many columns as fit, never more than five.
import react from "@vitejs/plugin-react";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CHROMIUM_PATH, launch_chromium_profile, start_dev_server, type ChromiumProfile, type DevServer } from "../testing/dev-server";
import { requires_file } from "../service/client/test-requires";

let server: DevServer;
let context: BrowserContext;
let profile: ChromiumProfile;
let page: Page;

/** The grid's column count and row width, from the buttons' left edges. */
const layout = () =>
  page.locator(".signup-number-grid").evaluate((grid) => {
    const lefts = new Set([...grid.querySelectorAll("button")].map((b) => Math.round(b.getBoundingClientRect().left)));
    return { columns: lefts.size, width: grid.getBoundingClientRect().width };
  });

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("the sign-up number grid in a browser", () => {
  beforeAll(async () => {
    server = await start_dev_server({ plugins: [react()] });
    profile = await launch_chromium_profile("quorvin-signup-grid-");
    context = profile.context;
    page = context.pages()[0] ?? (await context.newPage());
    await page.goto(server.url("service/test-pages/signup-grid/index.html?count=12"), { timeout: 60_000 });
    await page.waitForSelector(".signup-number-grid button", { timeout: 60_000 });
  }, 90_000);

  afterAll(async () => {
    await server?.close();
    await profile?.close();
  });

  it("never shows more than five columns at any dialog width, and fits fewer when narrow", async () => {
    const seen: { columns: number; width: number }[] = [];
    for (const dialog_width of [260, 360, 480, 560, 680, 900, 1400]) {
      await page.setViewportSize({ width: dialog_width + 100, height: 800 });
      await page.evaluate((w) => document.querySelector<HTMLElement>(".signup-modal")!.style.setProperty("--modal-width", `${w}px`), dialog_width);
      await expect.poll(async () => Math.round((await layout()).width)).toBeGreaterThan(dialog_width - 120);
      seen.push(await layout());
    }
    for (const { columns, width } of seen) {
      expect(columns).toBeLessThanOrEqual(5);
      // Each button at least 6rem (96 px) wide with 0.5rem gaps: as many as fit.
      expect(columns).toBe(Math.max(1, Math.min(5, Math.floor((width + 8) / (96 + 8)))));
    }
    expect(seen.at(-1)!.columns).toBe(5);
    expect(seen[0]!.columns).toBeLessThan(3);
    const digits = await page.locator(".signup-number").first().evaluate((b) => getComputedStyle(b).fontVariantNumeric);
    expect(digits).toContain("tabular-nums");
  });
});
