// Serves the shell's test pages (shell/test-pages/<name>/index.html) from a Vite dev server on
// 127.0.0.1 and opens them in Debian's Chromium; for the browser tests and the screenshots.
import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { chromium, type BrowserContext, type BrowserContextOptions, type Page } from "playwright-core";
import { createServer, type ViteDevServer } from "vite";

export const CHROMIUM_PATH = process.env.QUORVIN_CHROMIUM ?? "/usr/bin/chromium";
const web_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export interface TestPages {
  /** http://127.0.0.1:<port>/shell/test-pages/<name>/index.html */
  url(name: string, query?: Record<string, string>): string;
  open(name: string, query?: Record<string, string>, options?: BrowserContextOptions): Promise<{ page: Page; context: BrowserContext }>;
  /** Loads the pages once, so that the dev server has transformed their modules before a test times them. */
  warm(...names: string[]): Promise<void>;
  close(): Promise<void>;
}

export async function serve_test_pages(): Promise<TestPages> {
  const server: ViteDevServer = await createServer({
    configFile: false,
    root: web_root,
    publicDir: path.join(web_root, "assets"),
    logLevel: "silent",
    plugins: [react()],
    define: { __QUORVIN_TEST_HOOKS__: "false" },
    server: { host: "127.0.0.1", port: 0, hmr: false, watch: null },
  });
  await server.listen();
  const address = server.httpServer!.address();
  if (!address || typeof address === "string") throw new Error("no address");
  const base = `http://127.0.0.1:${address.port}`;
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const contexts: BrowserContext[] = [];
  const url = (name: string, query: Record<string, string> = {}) => {
    const search = new URLSearchParams(query).toString();
    return `${base}/shell/test-pages/${name}/index.html${search ? `?${search}` : ""}`;
  };
  const pages: TestPages = {
    url,
    async open(name, query = {}, options = {}) {
      const context = await browser.newContext({ viewport: { width: 900, height: 700 }, ...options });
      contexts.push(context);
      const page = await context.newPage();
      await page.goto(url(name, query));
      await page.waitForFunction(() => (window as { __ready?: boolean }).__ready === true, undefined, { timeout: 60_000 });
      return { page, context };
    },
    async warm(...names) {
      for (const name of names) {
        const { context } = await pages.open(name);
        await context.close();
      }
    },
    async close() {
      await Promise.all(contexts.map((context) => context.close().catch(() => undefined)));
      await browser.close();
      await server.close();
    },
  };
  return pages;
}
