// The upload manager in Chromium against a private stand-in and its storage (another origin):
// the XMLHttpRequest progress path and the wrapping key in the browser's own IndexedDB.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { standin_pages } from "../../shell/test-pages/standin-pages";
import { CHUNK_SIZE } from "../../files/transfers/chunk-layout";

const PAGE = "messages/uploads/test-pages/uploads";
const env = standin_pages([PAGE]);
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
let page: Page;

describe.skipIf(!env.ready)("uploads in a browser", () => {
  beforeAll(async () => {
    await env.start();
    ({ page } = await env.pages.open(PAGE, { service: env.standin.url }));
    const a = await env.standin.signIn("10001", "demo-password-1");
    await page.evaluate(([token, session]) => window.uploads.sign_in(token, session), [a.accessToken, { userId: a.user.id, sessionId: a.sessionId }] as const);
  }, 180_000);
  afterAll(() => env.stop());

  it("the XMLHttpRequest path moves transferred monotonically up to the size", async () => {
    const size = 3 * CHUNK_SIZE + 12_345;
    const result = await page.evaluate(([id, n]) => window.uploads.send(id, n), [DIRECT_AB, size] as const);
    expect(result.sent).toBe(2);
    expect(result.seen.length).toBeGreaterThan(4);
    expect(result.seen).toEqual([...result.seen].sort((x, y) => x - y));
    expect(result.seen.at(-1)).toBe(size);
    // Every chunk went through XMLHttpRequest, whose progress events feed the record.
    expect(result.xhr_puts).toBe(4);
  }, 90_000);

  it("the wrapping key lives in the real IndexedDB, not extractable, and opens only for its user and file", async () => {
    const key = Buffer.from(Array.from({ length: 32 }, (_, i) => i)).toString("base64url");
    const result = await page.evaluate(([k]) => window.uploads.seal_round_trip("file-1", k!), [key] as const);
    expect(result).toMatchObject({ sealed_holds_key: false, opened: true, other: true, kind: "CryptoKey", extractable: false });
    expect([...(result.usages ?? [])].sort()).toEqual(["decrypt", "encrypt"]);
  }, 60_000);
});
