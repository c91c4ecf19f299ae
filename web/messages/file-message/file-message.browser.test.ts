// Auto-loading in Chromium: an image of at most 100 MiB starts loading once it scrolls within
// 300 px of the message list; one byte more never does and offers saving instead.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { standin_pages } from "../../testing/standin-pages";
import { attachment } from "../model/test-records";

const PAGE = "messages/file-message/test-pages/file-message";
const env = standin_pages([PAGE]);
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
const LIMIT = 100 * 1024 * 1024;
let page: Page;

describe.skipIf(!env.ready)("file messages in a browser", () => {
  beforeAll(async () => {
    await env.start();
    ({ page } = await env.pages.open(PAGE, { service: env.standin.url }));
    const b = await env.standin.signIn("10002", "demo-password-2");
    await page.evaluate(([token, session]) => window.file_message.sign_in(token, session), [
      b.accessToken,
      { userId: b.user.id, sessionId: b.sessionId, deviceId: b.deviceId },
    ] as const);
  }, 180_000);
  afterAll(() => env.stop());

  const image = async (size: number) => {
    const file = await env.standin.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: "大图.png", size, mime: "image/png", seed: `big-${size}`, complete: true });
    // Storage refuses the chunks: the test needs only the start of the load, not 100 MiB.
    await env.standin.control.storageFault({ fileId: file.id, op: "get", fromChunk: 0, status: 404, count: -1 });
    return attachment({ id: file.id, conversationId: DIRECT_AB, filename: "大图.png", mime: "image/png", size: String(size), chunkCount: Math.ceil(size / (5 * 1024 * 1024)), imageWidth: 800, imageHeight: 600 });
  };
  const descriptor_gets = async (id: string) => (await env.standin.control.counters())[`GET /files/${id}`] ?? 0;

  it("loads an image of exactly 100 MiB once it is within 300 px, not before", async () => {
    const file = await image(LIMIT);
    // The list is 400 px high; the frame starts 1,000 px down, then 350 px below the visible
    // bottom (still outside the margin), then 250 px below it (inside).
    await page.evaluate(([f]) => window.file_message.show(f, 1_000), [file] as const);
    await page.waitForSelector(".file-frame");
    await page.evaluate(() => window.file_message.scroll_to(0));
    await page.evaluate(() => window.file_message.scroll_to(250));
    const inside = await page.evaluate(() => window.file_message.scroll_to(350));
    await expect.poll(() => descriptor_gets(file.id), { timeout: 20_000 }).toBe(1);
    // Its one request started only after the scroll that brought it within the margin.
    const started = () => page.evaluate((path) => window.file_message.request_started(path), `/files/${file.id}`);
    await expect.poll(started, { timeout: 20_000 }).not.toBeNull();
    expect((await started())!).toBeGreaterThanOrEqual(inside);
  }, 60_000);

  it("never loads one of 100 MiB + 1 byte, which offers 点击保存文件", async () => {
    const file = await image(LIMIT + 1);
    // Beside one of exactly 100 MiB: once that one's load has reached the service, the larger
    // one had its chance in the same look of the observers.
    const beside = await image(LIMIT);
    await page.evaluate(([f, g]) => window.file_message.show(f, 0, g), [file, beside] as const);
    await page.waitForSelector(".file-card");
    await expect.poll(() => descriptor_gets(beside.id), { timeout: 20_000 }).toBe(1);
    expect(await descriptor_gets(file.id)).toBe(0);
    expect(await page.evaluate((path) => window.file_message.request_started(path), `/files/${file.id}`)).toBeNull();
    expect(await page.evaluate(() => window.file_message.text())).toContain("点击保存文件");
    expect(await page.locator(`.file-frame[data-message-file="${file.id}"]`).count()).toBe(0);
  }, 60_000);
});
