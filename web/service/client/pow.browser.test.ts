// The proof-of-work search in Chromium: the bundled worker answers the same first nonce as the
// page's own search (and as node:crypto), is kept for the next search once it answered or warmed
// up, ends when the search is cancelled, and the page takes over where its script never loads.
import { createHash } from "node:crypto";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CHROMIUM_PATH, launch_chromium_profile, start_dev_server, without_packages, type ChromiumProfile, type DevServer } from "../../testing/dev-server";
import { requires_file } from "./test-requires";

let server: DevServer;
let context: BrowserContext;
let profile: ChromiumProfile;
let page: Page;

function reference_nonce(payload: string, difficulty: number): number {
  for (let n = 0; ; n++) {
    const digest = createHash("sha256").update(`${payload}:${n}`, "utf8").digest();
    if (Math.clz32(digest.readUInt32BE(0)) >= difficulty) return n;
  }
}

const workers = () => page.evaluate(() => ({ ...window.pow.workers }));

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("proof of work in a browser", () => {
  beforeAll(async () => {
    profile = await launch_chromium_profile("quorvin-pow-");
    server = await start_dev_server(without_packages(profile.dir));
    context = profile.context;
  }, 60_000);

  afterAll(async () => {
    await server?.close();
    await profile?.close();
  });

  beforeEach(async () => {
    page = context.pages()[0] ?? (await context.newPage());
    await page.goto(server.url("service/test-pages/pow/index.html"));
    await page.waitForFunction(() => document.title === "ready");
  });

  const cases = [
    { payload: "quorvin-payload", difficulty: 0 },
    { payload: "讯岚·挑战 ✓", difficulty: 12 },
    { payload: "x".repeat(4096), difficulty: 14 },
    { payload: "worker-16", difficulty: 16 },
  ];

  it.each(cases)("the worker finds node:crypto's first nonce ($difficulty bits, $payload.length chars)", async ({ payload, difficulty }) => {
    const expected = reference_nonce(payload, difficulty);
    const [in_worker, again, in_page] = await page.evaluate(
      async ([p, d]) => [await window.pow.solve(p, d), await window.pow.solve(p, d), await window.pow.solve_in_page(p, d)],
      [payload, difficulty] as const,
    );
    expect({ in_worker, again, in_page }).toEqual({ in_worker: expected, again: expected, in_page: expected });
    // One worker for both default searches, kept for the next once it answered; none for the page's own.
    await expect(workers()).resolves.toEqual({ started: 1, answered: 2, failed: 0, ended: 0 });
  });

  it.each([
    ["during the warm-up", 0],
    ["after it", 500],
  ])("a search %s uses the warmed worker and answers its own nonce", async (_, wait_ms) => {
    const expected = reference_nonce("warmed-12", 12);
    await expect(page.evaluate(([w]) => window.pow.warm_then_solve("warmed-12", 12, w), [wait_ms] as const)).resolves.toBe(expected);
    // One worker for the two warm-ups and the search; the warm-up's answer and the search's.
    await expect(workers()).resolves.toEqual({ started: 1, answered: 2, failed: 0, ended: 0 });
  });

  it("the page searches itself when the worker's script never loads", async () => {
    const expected = reference_nonce("broken-worker", 14);
    await expect(page.evaluate(() => window.pow.solve_with_broken_worker("broken-worker", 14))).resolves.toBe(expected);
    await expect(workers()).resolves.toEqual({ started: 1, answered: 0, failed: 1, ended: 1 });
  });

  it("a cancellation ends the worker and rejects with its reason", async () => {
    const outcome = await page.evaluate(() => window.pow.cancel_after(300));
    expect(outcome.message).toBe("newer solve");
    await expect(workers()).resolves.toEqual({ started: 1, answered: 0, failed: 0, ended: 1 });
  });
});
