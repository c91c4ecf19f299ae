// Builds test pages (testing/pages/<name>/index.html, or a folder of the web root) once, serves them with the
// interface's assets on 127.0.0.1 and opens them in Debian's Chromium; for the browser tests and
// the screenshots. A built page loads in a few requests, so each test opens a fresh page cheaply.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { chromium, type BrowserContext, type BrowserContextOptions, type Page } from "playwright-core";
import { build } from "vite";
import { CHROMIUM_PATH } from "./dev-server";

export { CHROMIUM_PATH };
const web_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".jpg": "image/jpeg",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
};

export interface TestPages {
  /** http://127.0.0.1:<port>/testing/pages/<name>/index.html (or /<name>/index.html for a name with "/") */
  url(name: string, query?: Record<string, string>): string;
  /**
   * The page, once it has set `window.__ready`: in one shared page (a fresh document each time)
   * unless context options are given, which get a context of their own.
   */
  open(
    name: string,
    query?: Record<string, string>,
    options?: BrowserContextOptions,
    /** Prepares a context of its own before the page loads: init scripts, a fake clock. */
    prepare?: (context: BrowserContext) => Promise<unknown>,
  ): Promise<{ page: Page; context: BrowserContext }>;
  close(): Promise<void>;
}

/** Files of the build first, then the interface's assets (built-in avatars, icons). */
function serve(dirs: string[]): Promise<Server> {
  const server = createServer((request, response) => {
    const pathname = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    for (const dir of dirs) {
      const file = path.join(dir, path.normalize(pathname).replace(/^(\.\.[/\\])+/, ""));
      if (!file.startsWith(dir) || !existsSync(file) || !path.extname(file)) continue;
      response.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
      response.end(readFileSync(file));
      return;
    }
    response.writeHead(404).end();
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

export interface ServeOptions {
  /** Build-time constants (the test probe's `__QUORVIN_TEST_HOOKS__`). */
  define?: Record<string, string>;
}

/** A page's folder: a plain name under testing/pages, a name with "/" relative to the web root. */
const page_dir = (name: string) => (name.includes("/") ? name : `testing/pages/${name}`);

export async function serve_test_pages(names: string[], options: ServeOptions = {}): Promise<TestPages> {
  const out_dir = mkdtempSync(path.join(tmpdir(), "quorvin-test-pages-"));
  await build({
    configFile: false,
    root: web_root,
    base: "/",
    publicDir: false,
    logLevel: "warn",
    plugins: [react()],
    define: options.define,
    build: {
      outDir: out_dir,
      emptyOutDir: true,
      minify: false,
      modulePreload: { polyfill: false },
      assetsInlineLimit: 0,
      rolldownOptions: { input: Object.fromEntries(names.map((name) => [name.replaceAll("/", "-"), path.join(web_root, page_dir(name), "index.html")])) },
    },
  });
  const server = await serve([out_dir, path.join(web_root, "assets")]);
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("no address");
  const base = `http://127.0.0.1:${address.port}`;
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const contexts: BrowserContext[] = [];
  let shared: { page: Page; context: BrowserContext } | null = null;
  const url = (name: string, query: Record<string, string> = {}) => {
    const search = new URLSearchParams(query).toString();
    return `${base}/${page_dir(name)}/index.html${search ? `?${search}` : ""}`;
  };
  return {
    url,
    async open(name, query = {}, options, prepare) {
      const own = options !== undefined || prepare !== undefined;
      let opened = own ? null : shared;
      if (!opened) {
        const context = await browser.newContext({ viewport: { width: 900, height: 700 }, ...options });
        await prepare?.(context);
        contexts.push(context);
        opened = { context, page: await context.newPage() };
        if (!own) shared = opened;
      }
      const { page, context } = opened;
      await page.goto(url(name, query), { timeout: 60_000 });
      await page.waitForFunction(() => (window as { __ready?: boolean }).__ready === true, undefined, { timeout: 60_000 });
      return { page, context };
    },
    async close() {
      await Promise.all(contexts.map((context) => context.close().catch(() => undefined)));
      await browser.close();
      await new Promise<void>((resolve) => server.close(() => resolve()));
      rmSync(out_dir, { recursive: true, force: true });
    },
  };
}
