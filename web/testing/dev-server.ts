// A Vite dev server over the interface's sources on 127.0.0.1, for browser tests whose test page
// is served unbuilt (web/<subsystem>/test-pages/<name>/index.html), and the Chromium those tests
// launch: its path, its flags, and a profile of its own.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext } from "playwright-core";
import { createServer, type InlineConfig } from "vite";

export const CHROMIUM_PATH = process.env.QUORVIN_CHROMIUM ?? "/usr/bin/chromium";

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const web_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export interface DevServer {
  /** http://127.0.0.1:<port>/<page>, `page` relative to web/. */
  url(page: string): string;
  close(): Promise<void>;
}

/**
 * `config` adds to the base (plugins, define, resolve). Unless `config` names one, the server's
 * dependency cache is a fresh folder of its own: suites run side by side, and two servers sharing
 * one cache re-bundle it under each other, so a page's later import can fail as an outdated
 * bundle (and with no reload to recover, the page never starts).
 */
export async function start_dev_server(config: InlineConfig = {}): Promise<DevServer> {
  const own_cache = config.cacheDir ? null : mkdtempSync(path.join(tmpdir(), "quorvin-vite-"));
  const remove_cache = () => own_cache && rmSync(own_cache, { recursive: true, force: true });
  try {
    const server = await createServer({
      configFile: false,
      root: web_root,
      logLevel: "silent",
      ...(own_cache ? { cacheDir: own_cache } : {}),
      ...config,
      server: { host: "127.0.0.1", port: 0, hmr: false, watch: null, fs: { allow: [path.resolve(web_root, "..")] } },
    });
    await server.listen();
    const address = server.httpServer!.address();
    if (!address || typeof address === "string") throw new Error("no address");
    return {
      url: (page) => `http://127.0.0.1:${address.port}/${page}`,
      close: async () => {
        await server.close();
        remove_cache();
      },
    };
  } catch (error) {
    remove_cache();
    throw error;
  }
}

/** For a page that imports no packages: a cache of its own keeps other suites' dev servers undisturbed. */
export const without_packages = (dir: string): InlineConfig => ({
  cacheDir: path.join(dir, "vite-cache"),
  optimizeDeps: { noDiscovery: true, include: [] },
});

export interface ChromiumProfile {
  /** The throw-away folder: Chromium's profile is its "browser" folder; the rest is the suite's. */
  dir: string;
  context: BrowserContext;
  /** Closes Chromium and removes the folder. */
  close(): Promise<void>;
}

/**
 * Headless Chromium on a profile of its own in a fresh temporary folder named from `prefix`, for
 * pages whose storage (IndexedDB, local storage) is kept from one visit to the next.
 */
export async function launch_chromium_profile(prefix: string): Promise<ChromiumProfile> {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  const remove = () => rmSync(dir, { recursive: true, force: true });
  try {
    const context = await chromium.launchPersistentContext(path.join(dir, "browser"), { executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
    return {
      dir,
      context,
      close: async () => {
        await context.close().catch(() => undefined);
        remove();
      },
    };
  } catch (error) {
    remove();
    throw error;
  }
}
