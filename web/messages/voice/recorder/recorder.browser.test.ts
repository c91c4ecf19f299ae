// The recorder, its encoder worker and the image viewer in Chromium with a fake microphone, on a
// page served with the shell's content policy (a run fails on any policy violation): a 3 s
// click-mode recording, a 1 kHz tone through the worker, and the viewer's wheel, drag, pinch and
// double click.
import react from "@vitejs/plugin-react";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import type { Plugin } from "vite";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { CONTENT_SECURITY_POLICY } from "../../../e2e/policy";
import { requires_file } from "../../../service/client/test-requires";
import { CHROMIUM_ARGS, CHROMIUM_PATH, start_dev_server, type DevServer } from "../../../testing/dev-server";

let server: DevServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;
/** Requests the pages made to any host but the test server's. */
const outside: string[] = [];

const policy: Plugin = {
  name: "content-policy",
  configureServer(s) {
    s.middlewares.use((_req, res, next) => {
      res.setHeader("Content-Security-Policy", CONTENT_SECURITY_POLICY);
      next();
    });
  },
};

const violations = () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);

/** The viewer's image: its scale and where its centre is drawn, relative to the box's centre. */
const image_view = () =>
  page.evaluate(() => {
    const img = document.querySelector<HTMLImageElement>(".image-viewer-image")!;
    const box = document.querySelector<HTMLElement>(".image-viewer")!.getBoundingClientRect();
    const rect = img.getBoundingClientRect();
    return {
      scale: Number(img.dataset.scale),
      x: rect.left + rect.width / 2 - (box.left + box.width / 2),
      y: rect.top + rect.height / 2 - (box.top + box.height / 2),
      box: { left: box.left, top: box.top, width: box.width, height: box.height },
    };
  });

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("voice recorder and image viewer in a browser", () => {
  beforeAll(async () => {
    server = await start_dev_server({
      plugins: [react(), policy],
      define: { __QUORVIN_TEST_HOOKS__: "true" },
      optimizeDeps: { include: ["react", "react-dom/client", "lucide-react", "recorder-core", "recorder-core/src/engine/mp3-engine.js"] },
    });
    browser = await chromium.launch({
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: [...CHROMIUM_ARGS, "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required"],
    });
    context = await browser.newContext({ viewport: { width: 900, height: 700 } });
    await context.addInitScript(() => {
      (window as unknown as { __violations: string[] }).__violations = [];
      document.addEventListener("securitypolicyviolation", (e) => (window as unknown as { __violations: string[] }).__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    page = await context.newPage();
    page.on("request", (request) => {
      const url = new URL(request.url());
      if (!["127.0.0.1", ""].includes(url.hostname) && !["blob:", "data:"].includes(url.protocol)) outside.push(request.url());
    });
    await page.goto(server.url("messages/test-pages/voice/index.html"), { timeout: 110_000 });
    await page.waitForFunction(() => typeof window.__voice === "object", undefined, { timeout: 110_000 });
  }, 120_000);

  afterEach(async () => {
    expect(await violations()).toEqual([]);
    expect(outside).toEqual([]);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("records 3 s in click mode into a 24 kHz MP3 named 语音-<ms>.mp3 that decodes to its length", async () => {
    await page.evaluate(() => window.__voice.mount_composer());
    const earlier = await page.evaluate(() => window.__voice.recorded.length);
    const before = Date.now();
    // Timed in the page: 3 s from the moment the composer shows the recording to the click on 停止.
    await page.evaluate(() => {
      const composer = document.querySelector(".voice-composer")!;
      const observer = new MutationObserver(() => {
        if (composer.getAttribute("data-phase") !== "recording") return;
        observer.disconnect();
        const shown = performance.now();
        setTimeout(() => {
          // The timer may fire late on a loaded machine: the time the recording really ran is kept.
          (window as unknown as { __held: number }).__held = performance.now() - shown;
          document.querySelector<HTMLButtonElement>(".voice-stop")!.click();
        }, 3000);
      });
      observer.observe(composer, { attributes: true, attributeFilter: ["data-phase"] });
    });
    await page.click(".enter-voice");
    await page.waitForSelector(".voice-composer[data-phase='preview']", { timeout: 30_000 });
    expect(await page.locator('audio[aria-label="试听语音"]').count()).toBe(1);
    await page.click(".voice-send");
    await page.waitForFunction((n) => window.__voice.recorded.length === n + 1, earlier, { timeout: 30_000 });
    const voice = await page.evaluate((n) => window.__voice.recorded[n], earlier);
    expect(voice!.error).toBe("");
    expect(voice!.type).toBe("audio/mpeg");
    const stamp = Number(/^语音-(\d+)\.mp3$/.exec(voice!.name)?.[1]);
    expect(stamp).toBeGreaterThanOrEqual(before);
    const held = await page.evaluate(() => (window as unknown as { __held: number }).__held);
    expect(held).toBeGreaterThanOrEqual(3000);
    // The length comes from the samples, the time held from the page's clock: on a loaded machine
    // the page paints "recording" late, or the audio thread misses buffers, by a few hundred ms.
    // A fifth of the time held still catches a wrong rate or channel count (twice or half).
    expect(Math.abs(voice!.durationMs - held)).toBeLessThanOrEqual(held / 5);
    // Within 100 ms, plus the encoder's delay and last-frame padding (two 576-sample frames at 24 kHz).
    expect(Math.abs(voice!.decodedSeconds * 1000 - voice!.durationMs)).toBeLessThanOrEqual(100 + (2 * 576 * 1000) / 24_000);
  }, 90_000);

  it("resamples a 1 kHz tone given as 48 kHz PCM so that it decodes with its peak at 1 kHz", async () => {
    const result = await page.evaluate(() => window.__voice.encode_tone(1000, 48_000, 3));
    expect(result.durationMs).toBe(3000);
    const peak = result.powers["1000"]!;
    for (const [hz, power] of Object.entries(result.powers)) if (hz !== "1000") expect(power, `${hz} Hz`).toBeLessThan(peak / 20);
  }, 90_000);

  it("zooms by wheel around the pointer, pans by drag, pinches by touch and fits on double click", async () => {
    await page.evaluate(() => window.__voice.mount_viewer(1200, 800));
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".image-viewer-image")!).visibility === "visible");
    const fit = await image_view();
    expect(fit.scale).toBeCloseTo(0.5, 6);
    expect(Math.abs(fit.x)).toBeLessThan(0.5);
    const { box } = fit;
    const cx = box.left + box.width / 2;
    const cy = box.top + box.height / 2;

    // Wheel up 100 px at a point right of the centre: the image point under it stays put.
    const at = { x: cx + 120, y: cy + 40 };
    const under = { x: (120 - fit.x) / fit.scale, y: (40 - fit.y) / fit.scale };
    await page.mouse.move(at.x, at.y);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction((s) => Number(document.querySelector<HTMLImageElement>(".image-viewer-image")!.dataset.scale) > s, fit.scale);
    const zoomed = await image_view();
    expect(zoomed.scale).toBeCloseTo(0.5 * Math.exp(0.2), 6);
    expect(Math.abs(zoomed.x + under.x * zoomed.scale - 120)).toBeLessThan(0.5);
    expect(Math.abs(zoomed.y + under.y * zoomed.scale - 40)).toBeLessThan(0.5);

    // A mouse drag pans the enlarged image.
    await page.mouse.down();
    await page.mouse.move(at.x - 30, at.y - 20, { steps: 5 });
    await page.mouse.up();
    const dragged = await image_view();
    expect(dragged.x).toBeCloseTo(zoomed.x - 30, 0);
    expect(dragged.y).toBeCloseTo(zoomed.y - 20, 0);

    // Two fingers moving apart zoom in.
    const cdp = await context.newCDPSession(page);
    const touch = (type: "touchStart" | "touchMove" | "touchEnd", points: { x: number; y: number }[]) =>
      cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map((p, id) => ({ x: p.x, y: p.y, id })) });
    await touch("touchStart", [{ x: cx - 50, y: cy }, { x: cx + 50, y: cy }]);
    for (let i = 1; i <= 5; i++) await touch("touchMove", [{ x: cx - 50 - i * 10, y: cy }, { x: cx + 50 + i * 10, y: cy }]);
    await touch("touchEnd", []);
    const pinched = await image_view();
    expect(pinched.scale).toBeCloseTo(dragged.scale * 2, 1);

    // A double click fits and centres again.
    await page.mouse.dblclick(cx, cy);
    const back = await image_view();
    expect(back.scale).toBeCloseTo(0.5, 6);
    expect(Math.abs(back.x)).toBeLessThan(0.5);
    expect(Math.abs(back.y)).toBeLessThan(0.5);
    expect(await page.getAttribute(".image-viewer", "title")).toBe("滚轮或双指缩放，拖动查看，双击恢复");
  }, 90_000);
});
