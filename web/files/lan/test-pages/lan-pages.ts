// Chromium contexts signed in as one account with the real interface's LAN panel open, over a
// private stand-in; for the namespace runs (lan-pair.ts, lan-bench.ts, and the program's interop
// test tests/gui/lan-interop-scene.mjs).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { startStandin, type Standin } from "../../../../tools/standin/client";
import { build_app, open_app, serve_app, sign_in_through_form, type AppServer } from "../../../e2e/app-harness";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../../../testing/dev-server";

const SIGNED_IN = '.app-shell.authenticated .chat-shell[data-page="chat"]';

export interface LanPair {
  a: Page;
  b: Page;
  standin: Standin;
  /** Offers a file from disk on A (a path reaches the page much faster than a buffer). */
  offer(name: string, bytes: Uint8Array): Promise<void>;
  close(): Promise<void>;
}

export const record = (page: Page, name: string) => page.locator(".lan-transfer").filter({ has: page.locator(".lan-transfer-name", { hasText: name }) });

async function open_panel(page: Page): Promise<void> {
  await page.getByRole("button", { name: "更多功能" }).click();
  await page.getByRole("menuitem", { name: "局域网传输" }).click();
  await page.locator(".lan-panel").waitFor();
}

/** Headless Chromium whose host candidates go out under mDNS names (`mdns`) or as addresses. */
export function launch_browser(mdns: boolean): Promise<Browser> {
  const args = mdns ? CHROMIUM_ARGS : [...CHROMIUM_ARGS, "--disable-features=WebRtcHideLocalIpsWithMdns"];
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args });
}

/** A new context of `browser` on the interface, signed in as 10001, its LAN panel open. */
export async function open_lan_page(browser: Browser, app_url: string, standin_url: string): Promise<Page> {
  const { page } = await open_app(browser, app_url, standin_url, { acceptDownloads: true });
  await sign_in_through_form(page);
  await page.locator(SIGNED_IN).waitFor({ timeout: 60_000 });
  await open_panel(page);
  return page;
}

/** Offers the file at `file` (named `name`) through the panel of `page`; waits for its record. */
export async function offer_file(page: Page, file: string, name: string): Promise<void> {
  await page.locator("input[type=file]").setInputFiles(file);
  await record(page, name).waitFor();
}

/** Both contexts signed in, panels open, each listing the other, A's device choice made. */
export async function open_pair(mdns: boolean): Promise<LanPair> {
  const files = mkdtempSync(path.join(tmpdir(), "quorvin-lan-"));
  const standin = await startStandin({ powDifficulty: 8 });
  let app: AppServer | null = null;
  let browser: Browser | null = null;
  const close = async () => {
    await browser?.close();
    await app?.close();
    await standin.stop();
    rmSync(files, { recursive: true, force: true });
  };
  try {
    await build_app();
    app = await serve_app({ policy: true });
    browser = await launch_browser(mdns);
    const [a, b] = await Promise.all([0, 1].map(() => open_lan_page(browser!, app!.url, standin.url)));
    await Promise.all([a!, b!].map((p) => p.locator(".lan-devices button").first().waitFor({ timeout: 30_000 })));
    await a!.locator(".lan-devices button").first().click();
    const offer = async (name: string, bytes: Uint8Array) => {
      const file = path.join(files, name);
      writeFileSync(file, bytes);
      await offer_file(a!, file, name);
    };
    return { a: a!, b: b!, standin, offer, close };
  } catch (error) {
    await close();
    throw error;
  }
}
