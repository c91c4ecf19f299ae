// Avatar pictures in Chromium against a private stand-in: lazy loading, the fallback first, and
// the ids that never ask the service.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { standin_pages } from "../testing/standin-pages";

const env = standin_pages(["avatars"]);

const picture = (n: number) => readFileSync(fileURLToPath(new URL(`../assets/user-avatars/${n}.jpg`, import.meta.url)));
const G = 2 ** 30;

/** The avatar ids the service was asked about (the URL step), from the stand-in's counters. */
async function asked(): Promise<number[]> {
  const counters = await env.standin.control.counters();
  return Object.keys(counters)
    .flatMap((key) => /^GET \/avatars\/(\d+)$/.exec(key)?.[1] ?? [])
    .map(Number)
    .sort((a, b) => a - b);
}

const shown = (page: Page, avatar: string) =>
  page.locator(`[data-avatar="${avatar}"] img`).evaluateAll((images) =>
    images.map((image) => ({ src: (image as HTMLImageElement).src.startsWith("data:") ? "data" : new URL((image as HTMLImageElement).src).pathname, visible: getComputedStyle(image).display !== "none", alt: (image as HTMLImageElement).alt })),
  );

describe.skipIf(!env.ready)("avatar pictures in a browser", () => {
  beforeAll(async () => {
    await env.start();
    for (let i = 0; i < 60; i++) await env.standin.control.putAvatar(2000 + i, picture((i % 31) + 1));
    await env.standin.control.putAvatar(G + 1_033, picture(12));
    await env.standin.control.putAvatar(G + 40, Buffer.from("not a picture"));
  }, 120_000);
  afterAll(() => env.stop());

  it("of 60 lazy avatars in a scroller only those within 160 px of view are asked for, more after scrolling", async () => {
    await env.standin.control.resetCounters();
    const { page } = await env.pages.open("avatars", { service: env.standin.url, scene: "lazy" });
    // 48-pixel lines in a 300-pixel scroller: lines 0 to 9 lie within 460 px of its top.
    await expect.poll(asked).toEqual(Array.from({ length: 10 }, (_, i) => 2000 + i));
    await expect.poll(() => page.locator("img[src^='data:']").count()).toBe(10);
    await page.locator("#scroller").evaluate((scroller) => (scroller.scrollTop = 1_200));
    // Now 1,040 to 1,660 px: lines 21 to 34 join.
    const expected = [...Array.from({ length: 10 }, (_, i) => 2000 + i), ...Array.from({ length: 14 }, (_, i) => 2021 + i)];
    await expect.poll(asked).toEqual(expected);
    const counters = await env.standin.control.counters();
    expect(counters["GET /avatars/2000/image.jpg"]).toBe(1);
  });

  it("shows the fallback first and hides it once the service picture has loaded", async () => {
    await env.standin.control.avatarFault(1001, "delay", 1_500);
    try {
      const { page } = await env.pages.open("avatars", { service: env.standin.url });
      await expect(shown(page, "1001")).resolves.toEqual([{ src: "/user-avatars/1.jpg", visible: true, alt: "林晓雨" }]);
      await expect.poll(() => shown(page, "1001"), { timeout: 10_000 }).toEqual([
        { src: "/user-avatars/1.jpg", visible: false, alt: "" },
        { src: "data", visible: true, alt: "林晓雨" },
      ]);
      // A picture the service has not got, and one that does not decode, keep their fallbacks.
      await expect.poll(() => shown(page, String(G + 40))).toEqual([{ src: "/user-avatars/8.jpg", visible: true, alt: "无法解码" }]);
      await expect(shown(page, String(G + 37))).resolves.toEqual([{ src: "/user-avatars/5.jpg", visible: true, alt: "无图片" }]);
      await expect(shown(page, "0")).resolves.toEqual([{ src: "/user-avatars/1.jpg", visible: true, alt: "编号 0" }]);
    } finally {
      await env.standin.control.clearAvatarFault(1001);
    }
  });

  it("group id 5 and a group id of index 10 never ask the service; index 9 does", async () => {
    await env.standin.control.resetCounters();
    const { page } = await env.pages.open("avatars", { service: env.standin.url });
    await expect.poll(() => shown(page, `group-${G + 1_033}`)).toEqual([
      { src: "/group-avatars/9.jpg", visible: false, alt: "" },
      { src: "data", visible: true, alt: "群图片" },
    ]);
    await expect(shown(page, "group-5")).resolves.toEqual([{ src: "/group-avatars/5.jpg", visible: true, alt: "内置群 5" }]);
    await expect(shown(page, `group-${G + 1_034}`)).resolves.toEqual([{ src: "/group-avatars/1.jpg", visible: true, alt: "序号 10" }]);
    expect(await asked()).toEqual([1001, 1002, G + 37, G + 40, G + 1_033]);
  });
});
