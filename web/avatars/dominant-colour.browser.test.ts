// The dominant colour of real pictures in Chromium: a built-in group picture, and a picture of
// another origin served without CORS, which gets no colour and raises nothing.
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requires_file } from "../service/client/test-requires";
import { CHROMIUM_PATH, serve_test_pages, type TestPages } from "../testing/serve";

const ready = requires_file("Chromium", CHROMIUM_PATH);
const jpeg = readFileSync(fileURLToPath(new URL("../assets/group-avatars/3.jpg", import.meta.url)));

describe.skipIf(!ready)("dominant colour in a browser", () => {
  let pages: TestPages;
  let other: Server;
  let other_url = "";

  beforeAll(async () => {
    pages = await serve_test_pages(["group-colour"]);
    // Another origin that sends the picture without any CORS header.
    other = createServer((_req, res) => {
      res.writeHead(200, { "Content-Type": "image/jpeg", "Content-Length": jpeg.length });
      res.end(jpeg);
    });
    await new Promise<void>((resolve) => other.listen(0, "127.0.0.1", resolve));
    const address = other.address();
    if (!address || typeof address === "string") throw new Error("no address");
    other_url = `http://127.0.0.1:${address.port}/3.jpg`;
  }, 120_000);
  afterAll(async () => {
    await pages?.close();
    await new Promise<void>((resolve) => (other ? other.close(() => resolve()) : resolve()));
  });

  it("reads group picture 3 as one colour, the same on a second read", async () => {
    const { page } = await pages.open("group-colour");
    const colour = await page.evaluate(() => window.__colour("/group-avatars/3.jpg"));
    expect(colour).toMatch(/^rgb\(\d{1,3}, \d{1,3}, \d{1,3}\)$/);
    // The picture is a teal ground with lighter shapes: the ground wins.
    const [r, g] = colour!.match(/\d+/g)!.map(Number) as [number, number];
    expect(g).toBeGreaterThan(r);
    expect(await page.evaluate(() => window.__colour("/group-avatars/3.jpg"))).toBe(colour);
  }, 60_000);

  it("gives a cross-origin picture without CORS no colour and no exception", async () => {
    const { page } = await pages.open("group-colour");
    expect(await page.evaluate((src) => window.__colour(src), other_url)).toBeNull();
    expect(await page.evaluate(() => window.__errors)).toEqual([]);
  }, 60_000);
});
