/**
 * Writes review screenshots of the kit gallery, light and dark, at 1200 × 800 and 700 × 800,
 * into test-output/screenshots/. Usage: npm run screenshots
 */
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build_gallery, launch_browser, open_gallery, serve_gallery } from "../e2e/harness";

const out_dir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../test-output/screenshots");

type Scene = { file: string; width: number; theme: "light" | "dark"; open?: string; scrolled?: boolean };

const SCENES: readonly Scene[] = [
  { file: "gallery-light.png", width: 1200, theme: "light" },
  { file: "gallery-dark.png", width: 1200, theme: "dark" },
  { file: "gallery-light-700.png", width: 700, theme: "light", open: "confirm" },
  { file: "gallery-dark-700.png", width: 700, theme: "dark", open: "basic" },
  { file: "gallery-dark-dialog.png", width: 1200, theme: "dark", open: "nested" },
  { file: "gallery-light-lower.png", width: 1200, theme: "light", scrolled: true },
];

mkdirSync(out_dir, { recursive: true });
await build_gallery();
const server = await serve_gallery({ policy: true });
const browser = await launch_browser();
try {
  for (const scene of SCENES) {
    const { page, context, violations } = await open_gallery(browser, server.url, {
      viewport: { width: scene.width, height: 800 },
      reducedMotion: "reduce",
      storage: { "quorvin-theme": scene.theme },
      query: scene.open ? `open=${scene.open}` : undefined,
    });
    await page.waitForFunction(() => Array.from(document.images).every((image) => image.complete));
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    if (scene.open) await page.locator("dialog[open]").last().waitFor();
    if (scene.scrolled) await page.getByTestId("gallery").evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await page.screenshot({ path: path.join(out_dir, scene.file) });
    const seen = await violations();
    if (seen.length > 0) throw new Error(`${scene.file}: policy violations: ${seen.join(", ")}`);
    await context.close();
    console.log(`wrote ${path.join(out_dir, scene.file)}`);
  }
} finally {
  await browser.close();
  await server.close();
}
