// The reaction strip, the chips' burst and the pinned bar in Chromium: the strip's keys, wheel,
// drag and fades, no burst under reduced motion, and a deleted pinned message fading out.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requires_file } from "../../service/client/test-requires";
import { CHROMIUM_PATH, serve_test_pages, type TestPages } from "../../testing/serve";

const NAME = "messages/test-pages/reactions";
let pages: TestPages;

const scroll_left = (page: Page) => page.locator(".reaction-strip").evaluate((el) => el.scrollLeft);
const fades = (page: Page) =>
  page.locator(".reaction-strip").evaluate((el) => [el.style.getPropertyValue("--strip-fade-start"), el.style.getPropertyValue("--strip-fade-end"), el.scrollWidth - el.clientWidth - el.scrollLeft]);

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("reactions in a browser", () => {
  beforeAll(async () => {
    pages = await serve_test_pages([NAME]);
  }, 180_000);
  afterAll(async () => pages?.close());

  it("arrows cycle the strip's focus", async () => {
    const { page } = await pages.open(NAME);
    const items = page.locator(".reaction-strip-item");
    await items.first().focus();
    await page.keyboard.press("ArrowLeft");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("满分");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("赞");
  });

  it("a wheel line moves it 16 px, and the fades follow the hidden width", async () => {
    const { page } = await pages.open(NAME);
    expect(await fades(page)).toEqual(["0px", "22px", expect.any(Number)]);
    await page.locator(".reaction-strip").evaluate((el) => el.dispatchEvent(new WheelEvent("wheel", { deltaY: 1, deltaMode: 1, bubbles: true, cancelable: true })));
    expect(await scroll_left(page)).toBe(16);
    expect((await fades(page)).slice(0, 2)).toEqual(["16px", "22px"]);
    // Near the end the fade is only the width still hidden.
    await page.locator(".reaction-strip").evaluate((el) => {
      el.scrollLeft = el.scrollWidth - el.clientWidth - 9;
      el.dispatchEvent(new Event("scroll"));
    });
    await expect.poll(async () => (await fades(page)).slice(0, 2)).toEqual(["22px", "9px"]);
  });

  it("a 5 px drag scrolls and swallows its click; a click without a drag picks", async () => {
    const { page } = await pages.open(NAME);
    const box = (await page.locator(".reaction-strip-item").nth(2).boundingBox())!;
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 5, y);
    await page.mouse.move(x - 30, y);
    await page.mouse.up();
    expect(await scroll_left(page)).toBe(30);
    expect(await page.evaluate(() => window.__reactions.chosen)).toEqual([]);
    const still = (await page.locator(".reaction-strip-item").nth(3).boundingBox())!;
    await page.mouse.click(still.x + still.width / 2, still.y + still.height / 2);
    expect(await page.evaluate(() => window.__reactions.chosen)).toEqual(["\u{1F525}"]);
  });

  it("plays the burst when adding, but not under reduced motion", async () => {
    // Every burst the page adds is counted as it is added: one lasts well under a second, and a
    // loaded machine may read the page after it has gone.
    const count_bursts = (target: Page) =>
      target.evaluate(() => {
        const w = window as unknown as { __bursts: number };
        w.__bursts = 0;
        new MutationObserver((records) => {
          for (const record of records)
            for (const node of record.addedNodes) if (node instanceof Element && node.matches(".reaction-burst, :has(.reaction-burst)")) w.__bursts += 1;
        }).observe(document.body, { childList: true, subtree: true });
      });
    const bursts = (target: Page) => target.evaluate(() => (window as unknown as { __bursts: number }).__bursts);
    const { page } = await pages.open(NAME);
    await count_bursts(page);
    await page.locator(".reaction-chip").click();
    await expect.poll(() => page.locator(".reaction-chip").getAttribute("aria-label")).toBe("赞，2 人");
    expect(await bursts(page)).toBe(1);
    const reduced = await pages.open(NAME, {}, { reducedMotion: "reduce" });
    await count_bursts(reduced.page);
    await reduced.page.locator(".reaction-chip").click();
    await expect.poll(() => reduced.page.locator(".reaction-chip").getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => reduced.page.evaluate(() => window.__reactions.puts)).toBe(1);
    expect(await bursts(reduced.page)).toBe(0);
  });

  it("deleting a pinned message fades it out of the bar", async () => {
    const { page } = await pages.open(NAME);
    await expect.poll(() => page.locator(".pinned-message").count()).toBe(3);
    // The row stays a moment, inert, while its opacity falls (watched frame by frame in the page).
    const seen = await page.evaluate(async () => {
      window.__reactions.deletePinned("m2");
      const out: { opacity: number; inert: boolean }[] = [];

      for (let i = 0; i < 60; i++) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const row = document.querySelector<HTMLElement>('.pinned-message[data-pin-id="p-m2"]');
        if (!row) break;
        out.push({ opacity: Number(getComputedStyle(row).opacity), inert: row.inert });
      }
      return out;
    });
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.some((s) => s.opacity < 1 && s.inert)).toBe(true);
    await expect.poll(() => page.locator(".pinned-message").count()).toBe(2);
  });
});
