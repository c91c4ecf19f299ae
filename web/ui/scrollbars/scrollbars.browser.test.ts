// The overlay scrollbars in Chromium, over the fixtures of testing/pages/scrollbars.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requires_file } from "../../service/client/test-requires";
import { CHROMIUM_PATH, serve_test_pages, type TestPages } from "../../testing/serve";

let pages: TestPages;

const overlay_of = (page: Page, id: string) => page.locator(`.ui-scrollbar-overlay[data-scrollbar-for="${id}"]`);
const next_frames = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const rect = (page: Page, selector: string) =>
  page.locator(selector).evaluate((element) => {
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height, bottom: r.bottom, right: r.right };
  });

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("overlay scrollbars in a browser", () => {
  beforeAll(async () => {
    pages = await serve_test_pages(["scrollbars"]);
  }, 120_000);
  afterAll(async () => {
    await pages?.close();
  });

  it("content one pixel taller than its box shows no bar, two pixels taller shows one", async () => {
    const { page } = await pages.open("scrollbars", { fixture: "boxes" });
    await expect(overlay_of(page, "one-over").isHidden()).resolves.toBe(true);
    await expect(overlay_of(page, "two-over").isVisible()).resolves.toBe(true);
    await expect(page.locator("#two-over").getAttribute("data-ui-scrollbars")).resolves.toBe("");
    await expect(page.locator("#two-over").getAttribute("tabindex")).resolves.toBe("0");
    // The native bars are hidden: the client area is the whole box inside its border.
    await expect(page.locator("#two-over").evaluate((e) => e.clientWidth)).resolves.toBe(300 - 2);
    await expect(page.locator('[data-scrollbar-for="two-over"] .ui-scrollbar-x').isHidden()).resolves.toBe(true);
    const thumb = await rect(page, '[data-scrollbar-for="two-over"] .ui-scrollbar-y .ui-scrollbar-thumb');
    expect(thumb.width).toBe(6);
  });

  it("a track click centres the thumb under the pointer; a drag scrolls and announces the distance", async () => {
    const { page } = await pages.open("scrollbars", { fixture: "long" });
    const track = await rect(page, '[data-scrollbar-for="long"] .ui-scrollbar-y');
    expect(track.height).toBe(400);
    const x = track.left + track.width / 2;
    await page.mouse.move(x, track.top + 200);
    await page.mouse.down();
    await next_frames(page);
    const thumb = await rect(page, '[data-scrollbar-for="long"] .ui-scrollbar-y .ui-scrollbar-thumb');
    expect(thumb.top + thumb.height / 2).toBeCloseTo(track.top + 200, 0);
    const first = await page.evaluate(() => ({ top: document.getElementById("long")!.scrollTop, intents: window.__intents.slice() }));
    expect(first.intents).toEqual([{ deltaX: 0, deltaY: first.top }]);
    expect(first.top).toBeGreaterThan(4_000);
    await expect(page.locator('[data-scrollbar-for="long"] .ui-scrollbar-y').getAttribute("data-dragging")).resolves.toBe("true");

    await page.mouse.move(x, track.top + 300);
    await page.mouse.up();
    const after = await page.evaluate(() => ({ top: document.getElementById("long")!.scrollTop, intents: window.__intents.slice() }));
    expect(after.top).toBeGreaterThan(first.top);
    expect(after.intents.at(-1)!.deltaY).toBeCloseTo(after.top - first.top, 0);
    await expect(page.locator('[data-scrollbar-for="long"] .ui-scrollbar-y').getAttribute("data-dragging")).resolves.toBe(null);
    await expect(page.evaluate(() => document.activeElement?.id)).resolves.toBe("long");
  });

  it("a wheel turn over the track scrolls by lines; with Ctrl held it leaves the element alone", async () => {
    const { page } = await pages.open("scrollbars", { fixture: "long" });
    const track = await rect(page, '[data-scrollbar-for="long"] .ui-scrollbar-y');
    await page.mouse.move(track.left + 8, track.top + 300);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, 120);
    await page.keyboard.up("Control");
    await next_frames(page);
    await expect(page.evaluate(() => [document.getElementById("long")!.scrollTop, window.__intents.length])).resolves.toEqual([0, 0]);
    await page.mouse.wheel(0, 120);
    await next_frames(page);
    await expect(page.evaluate(() => document.getElementById("long")!.scrollTop)).resolves.toBe(120);
    await expect(page.evaluate(() => window.__intents)).resolves.toEqual([{ deltaX: 0, deltaY: 120 }]);
  });

  it("right to left: the thumb starts at the right end", async () => {
    const { page } = await pages.open("scrollbars", { fixture: "rtl" });
    const track = await rect(page, '[data-scrollbar-for="rtl"] .ui-scrollbar-x');
    const thumb = await rect(page, '[data-scrollbar-for="rtl"] .ui-scrollbar-x .ui-scrollbar-thumb');
    expect(thumb.right).toBeCloseTo(track.right, 0);
  });

  it("the list's track ends 4 px above the dock and disappears when the dock covers the list", async () => {
    const { page } = await pages.open("scrollbars", { fixture: "dock" });
    const dock = await rect(page, ".app-dock");
    const track = await rect(page, '[data-scrollbar-for="list"] .ui-scrollbar-y');
    expect(track.bottom).toBeCloseTo(dock.top - 4, 0);
    const overlay = overlay_of(page, "list");
    await expect(overlay.getAttribute("data-auto-hide")).resolves.toBe("");
    await expect(overlay.evaluate((e) => getComputedStyle(e).opacity)).resolves.toBe("0");
    await page.mouse.move(100, 200);
    await expect.poll(() => overlay.evaluate((e) => getComputedStyle(e).opacity)).toBe("1");
    await page.locator(".fixture-header").evaluate((e) => ((e as HTMLElement).style.height = "600px"));
    await next_frames(page);
    await expect(overlay.isHidden()).resolves.toBe(true);
  });

  it("a dialog hides the overlays behind it and shows those inside", async () => {
    const { page } = await pages.open("scrollbars", { fixture: "dialog" });
    await expect(overlay_of(page, "behind").isVisible()).resolves.toBe(true);
    await page.evaluate(() => (document.getElementById("dialog") as HTMLDialogElement).showModal());
    await next_frames(page);
    await expect(overlay_of(page, "behind").isHidden()).resolves.toBe(true);
    const inside = overlay_of(page, "inside");
    await expect(inside.isVisible()).resolves.toBe(true);
    await expect(inside.evaluate((e) => e.parentElement!.id)).resolves.toBe("dialog");
    const body = await rect(page, "#inside");
    const track = await rect(page, '[data-scrollbar-for="inside"] .ui-scrollbar-y');
    expect(track.right).toBeCloseTo(body.right, 0);
    expect(track.top).toBeCloseTo(body.top + 4, 0);
    await page.evaluate(() => (document.getElementById("dialog") as HTMLDialogElement).close());
    await next_frames(page);
    await expect(overlay_of(page, "behind").isVisible()).resolves.toBe(true);
  });

  it("destroy removes the overlays and the added tab index; a removed element loses its overlay at the next rescan", async () => {
    const { page } = await pages.open("scrollbars", { fixture: "boxes" });
    await page.evaluate(() => document.getElementById("one-over")!.remove());
    await next_frames(page);
    await expect(overlay_of(page, "one-over").count()).resolves.toBe(0);
    await page.evaluate(() => window.__scrollbars.destroy());
    await expect(page.locator(".ui-scrollbar-overlay").count()).resolves.toBe(0);
    await expect(page.locator("#two-over").evaluate((e) => [e.getAttribute("tabindex"), e.hasAttribute("data-ui-scrollbars")])).resolves.toEqual([null, false]);
  });

  it("a suspended element triggers no update; 200 scroll events in one frame give one update", async () => {
    const { page } = await pages.open("scrollbars", { fixture: "long" });
    const updates = () => page.evaluate(() => window.__scrollbars.stats.updates);
    await next_frames(page);
    const before = await updates();
    await page.evaluate(() => {
      const long = document.getElementById("long")!;
      for (let i = 1; i <= 200; i++) long.scrollTop = i;
      for (let i = 0; i < 200; i++) long.dispatchEvent(new Event("scroll"));
    });
    await next_frames(page);
    await expect(updates()).resolves.toBe(before + 1);

    await page.evaluate(() => document.getElementById("long")!.setAttribute("data-ui-scrollbar-suspended", ""));
    await next_frames(page);
    const suspended = await updates();
    await page.evaluate(() => {
      const long = document.getElementById("long")!;
      long.scrollTop = 900;
      long.dispatchEvent(new Event("scroll"));
    });
    await next_frames(page);
    await next_frames(page);
    await expect(updates()).resolves.toBe(suspended);
  });

  it("forced colours draw the thumb in CanvasText", async () => {
    const { page } = await pages.open("scrollbars", { fixture: "boxes", theme: "dark" });
    await page.emulateMedia({ forcedColors: "active" });
    const thumb = page.locator('[data-scrollbar-for="two-over"] .ui-scrollbar-y .ui-scrollbar-thumb');
    // The thumb fades in: its opacity reaches 1 once the transition has run.
    await expect.poll(() => thumb.evaluate((element) => getComputedStyle(element).opacity), { timeout: 5000 }).toBe("1");
    const colours = await thumb.evaluate((element) => {
      const probe = document.createElement("div");
      probe.style.color = "CanvasText";
      document.body.appendChild(probe);
      const expected = getComputedStyle(probe).color;
      probe.remove();
      return { background: getComputedStyle(element).backgroundColor, expected };
    });
    await page.emulateMedia({ forcedColors: "none" });
    expect(colours.background).toBe(colours.expected);
  });
});
