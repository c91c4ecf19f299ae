/**
 * Browser test harness: builds the gallery, serves it on 127.0.0.1 with Vite's preview
 * server, and drives Debian's Chromium through playwright-core.
 */
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { build, preview, type PreviewServer } from "vite";
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from "playwright-core";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../testing/dev-server";
import { CONTENT_SECURITY_POLICY } from "./policy";

export const GALLERY_PATH = "/gallery/index.html";

// The shared config imports without file extensions, which Vite's future native loader
// warns about; the default bundling loader handles them.
process.env.VITE_CONFIG_NATIVE_IGNORE_WARNING ??= "true";
// The gallery is a test page, built and served with the test hooks (and so the stand-in's
// address) also outside Vitest, as the screenshot script does.
process.env.QUORVIN_TEST_HOOKS ??= "ON";

const config_file = fileURLToPath(new URL("./vite.gallery.config.ts", import.meta.url));

export async function build_gallery(): Promise<void> {
  await build({ configFile: config_file, logLevel: "warn" });
}

/**
 * Bundles a TypeScript module (a stand-in for the native bridge, say) into one classic script
 * for `initScripts`, so it runs in the page before any of the page's own code.
 */
export async function bundle_init_script(entry: string): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: "warn",
    build: {
      write: false,
      minify: false,
      lib: { entry, formats: ["iife"], name: "__quorvin_init", fileName: "init" },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  for (const output of outputs) {
    if (!("output" in output)) continue;
    const chunk = output.output.find((item) => item.type === "chunk");
    if (chunk && chunk.type === "chunk") return chunk.code;
  }
  throw new Error(`bundling ${entry} produced no script`);
}

export type GalleryServer = { url: string; close: () => Promise<void> };

/** Serves the built gallery; with `policy` every response carries the page's CSP header. */
export async function serve_gallery({ policy }: { policy: boolean }): Promise<GalleryServer> {
  const server: PreviewServer = await preview({
    configFile: config_file,
    logLevel: "warn",
    preview: {
      host: "127.0.0.1",
      port: 0,
      strictPort: false,
      open: false,
      headers: policy ? { "Content-Security-Policy": CONTENT_SECURITY_POLICY } : {},
    },
  });
  const address = server.httpServer.address();
  if (!address || typeof address === "string") throw new Error("preview server has no port");
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => server.close(),
  };
}

/**
 * Launches Chromium. Playwright gives every launch a fresh temporary profile directory
 * (its --user-data-dir) and removes it on close.
 */
export async function launch_browser(): Promise<Browser> {
  if (!existsSync(CHROMIUM_PATH)) {
    throw new Error(`${CHROMIUM_PATH} is missing: install Debian's chromium package (apt-get install chromium)`);
  }
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
}

export type OpenOptions = BrowserContextOptions & {
  /** Scripts that run before the page's own, e.g. a stand-in for the native bridge. */
  initScripts?: Array<string | { path: string }>;
  /** Local storage entries set before the page loads. */
  storage?: Record<string, string>;
  /** Query string of the gallery, without "?". */
  query?: string;
};

export type OpenedPage = { context: BrowserContext; page: Page; violations: () => Promise<string[]> };

/** Opens the gallery in a new context; `violations` lists the policy violations seen so far. */
export async function open_gallery(browser: Browser, base_url: string, options: OpenOptions = {}): Promise<OpenedPage> {
  const { initScripts = [], storage = {}, query, ...context_options } = options;
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, ...context_options });
  await context.addInitScript(() => {
    // Kept in sessionStorage so that violations seen before a reload still count.
    const key = "__policy_violations";
    const seen: string[] = JSON.parse(sessionStorage.getItem(key) ?? "[]");
    (window as unknown as { __policy_violations: string[] }).__policy_violations = seen;
    document.addEventListener("securitypolicyviolation", (event) => {
      seen.push(`${event.violatedDirective} ${event.blockedURI}`);
      sessionStorage.setItem(key, JSON.stringify(seen));
    });
  });
  if (Object.keys(storage).length > 0) {
    await context.addInitScript((entries: Record<string, string>) => {
      if (sessionStorage.getItem("__seeded") === null) {
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
        sessionStorage.setItem("__seeded", "1");
      }
    }, storage);
  }
  for (const script of initScripts) {
    await context.addInitScript(typeof script === "string" ? { content: script } : script);
  }
  const page = await context.newPage();
  await page.goto(`${base_url}${GALLERY_PATH}${query ? `?${query}` : ""}`);
  await page.getByTestId("gallery").waitFor();
  return {
    context,
    page,
    violations: () => page.evaluate(() => (window as unknown as { __policy_violations: string[] }).__policy_violations),
  };
}
