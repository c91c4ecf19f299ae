// The intake's previews and digests in Chromium, on a page served with the shell's content policy
// (a run fails on any policy violation): a picture's 20-pixel preview, a recorded WebM, an MP4
// known only by its cover, an unreadable video, and hashing that never holds the page.
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import type { Plugin } from "vite";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { CONTENT_SECURITY_POLICY } from "../../e2e/policy";
import { requires_file } from "../../service/client/test-requires";
import { CHROMIUM_ARGS, CHROMIUM_PATH, start_dev_server, type DevServer } from "../../testing/dev-server";

let server: DevServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;

const policy: Plugin = {
  name: "content-policy",
  configureServer(s) {
    s.middlewares.use((_req, res, next) => {
      res.setHeader("Content-Security-Policy", CONTENT_SECURITY_POLICY);
      next();
    });
  },
};

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("attachment intake in a browser", () => {
  beforeAll(async () => {
    server = await start_dev_server({ plugins: [policy], define: { __QUORVIN_TEST_HOOKS__: "true" } });
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: [...CHROMIUM_ARGS, "--autoplay-policy=no-user-gesture-required"] });
    context = await browser.newContext();
    await context.addInitScript(() => {
      (window as unknown as { __violations: string[] }).__violations = [];
      document.addEventListener("securitypolicyviolation", (e) => (window as unknown as { __violations: string[] }).__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    page = await context.newPage();
    await page.goto(server.url("files/test-pages/intake/index.html"));
    await page.waitForFunction(() => typeof window.__intake === "object", undefined, { timeout: 110_000 });
  }, 120_000);

  afterEach(async () => {
    expect(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it("gives a 4000 × 3000 PNG a preview of at most 2,048 characters that decodes to 20 × 15", async () => {
    const { info, decoded } = await page.evaluate(() => window.__intake.image_preview(4000, 3000));
    expect(info).toMatchObject({ imageWidth: 4000, imageHeight: 3000 });
    expect(info!.imagePreview.length).toBeGreaterThan(0);
    expect(info!.imagePreview.length).toBeLessThanOrEqual(2_048);
    expect(decoded).toEqual([20, 15]);
  }, 60_000);

  it("gives a recorded WebM both previews within their limits and its real size", async () => {
    const { info, error, decoded } = await page.evaluate(() => window.__intake.video("webm"));
    expect(error).toBeNull();
    expect(info).toMatchObject({ imageWidth: 320, imageHeight: 240, video: true });
    expect(info!.imagePreview.length).toBeGreaterThan(0);
    expect(info!.imagePreview.length).toBeLessThanOrEqual(24_576);
    expect(info!.compactPreview!.length).toBeGreaterThan(0);
    expect(info!.compactPreview!.length).toBeLessThanOrEqual(4_096);
    expect(decoded).toEqual([384, 288]);
  }, 60_000);

  it("takes an MP4's preview from its PNG cover when the track cannot be decoded", async () => {
    const { info, error } = await page.evaluate(() => window.__intake.video("mp4-cover"));
    expect(error).toBeNull();
    expect(info).toMatchObject({ imageWidth: 640, imageHeight: 360, video: true });
    expect(info!.imagePreview.length).toBeGreaterThan(0);
    expect(info!.compactPreview!.length).toBeGreaterThan(0);
  }, 60_000);

  it("ends random bytes named .mp4 with 无法读取视频封面, leaving the placeholder", async () => {
    const { info, error } = await page.evaluate(() => window.__intake.video("random"));
    expect(error).toBe("无法读取视频封面");
    expect(info).toEqual({ imageWidth: 320, imageHeight: 180, imagePreview: "", compactPreview: "", video: true });
  }, 60_000);

  it("hashes an empty file, one byte and a chunk and a byte as BLAKE3 does", async () => {
    const results = await page.evaluate(() => window.__intake.digests([0, 1, 5 * 1024 * 1024 + 1]));
    for (const { digest, expected } of results) expect(digest).toBe(expected);
  }, 60_000);

  it("hashes 100 MiB without holding the page for more than 50 ms at a time", async () => {
    const { digest, expected, long } = await page.evaluate(() => window.__intake.hash(100));
    expect(digest).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(digest).toBe(expected);
    expect(long).toEqual([]);
  }, 120_000);
});
