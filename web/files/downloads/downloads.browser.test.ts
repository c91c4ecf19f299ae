// Downloads and chunk uploads in Chromium against a private stand-in and its storage (another
// origin): the browser's own fetch, XMLHttpRequest, CORS and IndexedDB.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { standin_pages } from "../../testing/standin-pages";
import { CHUNK_SIZE } from "../transfers/chunk-layout";

const PAGE = "files/downloads/test-pages/downloads";
const env = standin_pages([PAGE]);
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
let page: Page;

describe.skipIf(!env.ready)("downloads in a browser", () => {
  beforeAll(async () => {
    await env.start();
    ({ page } = await env.pages.open(PAGE, { service: env.standin.url }));
    const b = await env.standin.signIn("10002", "demo-password-2");
    await page.evaluate(([token, session]) => window.downloads.sign_in(token, session), [
      b.accessToken,
      { userId: b.user.id, sessionId: b.sessionId, deviceId: b.deviceId },
    ] as const);
  }, 180_000);
  afterAll(() => env.stop());

  it("12 MiB arrive through storage and the real IndexedDB, checkpoints cleared at the end", async () => {
    const size = 12 * 1024 * 1024;
    const file = await env.standin.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: "十二.bin", size, seed: "browser", complete: true });
    const result = await page.evaluate(([id, n]) => window.downloads.download(id, n), [file.id, size] as const);
    expect(result).toEqual({
      size,
      digest: file.blake3,
      cached: file.blake3,
      writes: [CHUNK_SIZE, CHUNK_SIZE, size - 2 * CHUNK_SIZE],
      checkpoint_puts: 3,
      left: 0,
      rising: true,
    });
    const stats = await env.standin.control.storageStats();
    expect([0, 1, 2].map((i) => stats.requests[`GET ${file.id}/${i}`])).toEqual([1, 1, 1]);
  }, 90_000);

  it("an upload through XMLHttpRequest reports its progress; an injected time-out gives 分片上传超时", async () => {
    const b = await env.standin.signIn("10002", "demo-password-2");
    const file = await env.standin.control.createFile({ conversationId: DIRECT_AB, uploader: b.user.id, filename: "up.bin", size: CHUNK_SIZE + 1, complete: false });
    await page.evaluate(([token, session]) => window.downloads.sign_in(token, session), [b.accessToken, { userId: b.user.id, sessionId: b.sessionId, deviceId: b.deviceId }] as const);
    // Storage takes the body and never answers: each of the three attempts times out.
    await env.standin.control.storageFault({ fileId: file.id, op: "put", chunk: 0, stallAfterBytes: 0, count: 3 });
    const slow = await page.evaluate(([id]) => window.downloads.upload(id!, 0, 5 * 1024 * 1024 + 16, 1_500), [file.id] as const);
    expect(slow.error).toBe("分片上传超时");
    const done = await page.evaluate(([id]) => window.downloads.upload(id!, 0, 5 * 1024 * 1024 + 16), [file.id] as const);
    expect(done.status).toBe(200);
    expect(done.sent.length).toBeGreaterThan(0);
    expect(done.sent.at(-1)).toBe(5 * 1024 * 1024 + 16);
    expect(done.sent).toEqual([...done.sent].sort((x, y) => x - y));
    const stats = await env.standin.control.storageStats();
    expect(stats.requests[`PUT ${file.id}/0`]).toBe(4);
    // Three time-outs of 1.5 s and two 5 MiB uploads through a page on a loaded machine.
  }, 90_000);
});
