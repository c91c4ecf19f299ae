// The avatar editor's drawing and export and the reaction order's pointer drag, in Chromium.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { requires_file } from "../../service/client/test-requires";
import { CHROMIUM_PATH, serve_test_pages, type TestPages } from "../../testing/serve";

const EDITOR = "shell/profile/test-pages/avatar-editor";
const REACTION_ORDER = "shell/profile/test-pages/reaction-order";

const ready = requires_file("Chromium", CHROMIUM_PATH);
let pages: TestPages;

/** RGB of the preview canvas at canvas pixel (x, y). */
const probe = (page: Page, x: number, y: number) =>
  page.locator("canvas.settings-avatar-crop").evaluate((canvas, [px, py]) => {
    const data = (canvas as HTMLCanvasElement).getContext("2d")!.getImageData(px!, py!, 1, 1).data;
    return [data[0]!, data[1]!, data[2]!];
  }, [x, y]);

/** The last confirmed JPEG decoded: its size and the RGB of its centre. */
const exported = (page: Page) =>
  page.evaluate(async () => {
    const data = window.__confirmed.at(-1);
    if (typeof data !== "string") throw new Error(`no JPEG was confirmed: ${String(data)}`);
    const image = new Image();
    image.src = `data:image/jpeg;base64,${data}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext("2d")!;
    context.drawImage(image, 0, 0);
    const pixel = context.getImageData(100, 100, 1, 1).data;
    return { width: image.naturalWidth, height: image.naturalHeight, centre: [pixel[0]!, pixel[1]!, pixel[2]!] };
  });

async function editor(kind: "user" | "group", fill: string): Promise<Page> {
  const { page } = await pages.open(EDITOR, { kind, avatar: "3" });
  await page.evaluate((spec) => window.__pick(spec), { width: 400, height: 400, fill });
  await page.locator("canvas.settings-avatar-crop").waitFor();
  return page;
}

const near = (actual: number[], expected: number[]) => actual.every((value, i) => Math.abs(value - expected[i]!) <= 3);

describe.skipIf(!ready)("profile views in a browser", () => {
  beforeAll(async () => {
    pages = await serve_test_pages([EDITOR, REACTION_ORDER]);
  }, 120_000);
  afterAll(async () => {
    await pages?.close();
  });

  it("exports a 200 × 200 JPEG, a transparent picture coming out white", async () => {
    const page = await editor("user", "transparent");
    await page.getByRole("button", { name: "确定" }).click();
    await expect.poll(() => page.evaluate(() => window.__confirmed.length)).toBe(1);
    const shot = await exported(page);
    expect([shot.width, shot.height]).toEqual([200, 200]);
    expect(near(shot.centre, [255, 255, 255]), String(shot.centre)).toBe(true);
  });

  it.each([
    // (35, 184) lies outside the circle but inside the rounded square; (30, 30) outside both.
    ["user", [true, true]],
    ["group", [false, true]],
  ] as const)("darkens the preview outside the %s shape", async (kind, [edge_dark, corner_dark]) => {
    const page = await editor(kind, "rgb(200 160 120)");
    const plain = [200, 160, 120];
    const dark = plain.map((value) => Math.round(value * 0.45));
    expect(near(await probe(page, 124, 60), plain)).toBe(true);
    expect(near(await probe(page, 35, 184), edge_dark ? dark : plain)).toBe(true);
    expect(near(await probe(page, 30, 30), corner_dark ? dark : plain)).toBe(true);
  });

  it("drags the picture by the pointer, scaled to canvas pixels, within the crop's limits", async () => {
    const { page } = await pages.open(EDITOR, { kind: "user", avatar: "3" });
    await page.evaluate((spec) => window.__pick(spec), { width: 800, height: 400, fill: "rgb(90 140 200)", right: "rgb(200 60 40)" });
    const canvas = page.locator("canvas.settings-avatar-crop");
    await canvas.waitFor();
    const box = (await canvas.boundingBox())!;
    await page.mouse.move(box.x + 124, box.y + 124);
    await page.mouse.down();
    await page.mouse.move(box.x + 500, box.y + 124, { steps: 5 });
    await page.mouse.up();
    await page.getByRole("button", { name: "确定" }).click();
    await expect.poll(() => page.evaluate(() => window.__confirmed.length)).toBe(1);
    // Dragged right to the limit: the crop shows the picture's left half, never the white box.
    const shot = await exported(page);
    expect(near(shot.centre, [90, 140, 200]), String(shot.centre)).toBe(true);
    expect(near(await probe(page, 26, 124), [90, 140, 200])).toBe(true);
  });

  describe("reaction order by pointer", () => {
    const handle = (page: Page, n: number) => page.locator(".reaction-order-handle").nth(n);
    async function press(page: Page, n: number): Promise<{ x: number; y: number }> {
      const box = (await handle(page, n).boundingBox())!;
      const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      return at;
    }

    it("moves nothing after 3 px and starts a move at 4 px, dropping before the item under the pointer", async () => {
      const { page } = await pages.open(REACTION_ORDER, {}, { viewport: { width: 700, height: 900 } });
      const before = await page.evaluate(() => window.__order());
      let at = await press(page, 0);
      await page.mouse.move(at.x, at.y + 3);
      expect(await page.locator(".reaction-preference-item.is-moving").count()).toBe(0);
      await page.mouse.up();
      expect(await page.evaluate(() => window.__order())).toEqual(before);

      at = await press(page, 0);
      await page.mouse.move(at.x, at.y + 4);
      await page.locator(".reaction-preference-item.is-moving").waitFor();
      const third = (await page.locator(".reaction-preference-item").nth(3).boundingBox())!;
      await page.mouse.move(at.x, third.y + third.height / 2 - 2, { steps: 4 });
      await page.locator(".reaction-preference-item.is-drop-before").nth(0).waitFor();
      await page.mouse.up();
      await expect.poll(() => page.evaluate(() => window.__order())).toEqual([before[1], before[2], before[0], ...before.slice(3)]);
    });

    it("scrolls the list while a moving item is held near its bottom edge", async () => {
      const { page } = await pages.open(REACTION_ORDER, {}, { viewport: { width: 700, height: 520 } });
      const list = page.locator(".reaction-preference-list");
      const box = (await list.boundingBox())!;
      const at = await press(page, 0);
      await page.mouse.move(at.x, at.y + 10);
      await page.mouse.move(at.x, box.y + box.height - 10, { steps: 4 });
      await expect.poll(() => list.evaluate((element) => element.scrollTop)).toBeGreaterThan(20);
      await page.mouse.up();
    });
  });
});
