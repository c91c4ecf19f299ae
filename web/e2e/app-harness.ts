/**
 * The real interface build for the browser tests: built with test hooks into test-output/,
 * served on 127.0.0.1 by Vite's preview server (plain or under the shell's policy), with the
 * fake shell as an init script and a private stand-in service.
 */
import { fileURLToPath } from "node:url";
import { build, preview, type PreviewServer } from "vite";
import type { Browser, BrowserContextOptions, Page } from "playwright-core";
import { bundle_init_script } from "./harness";
import { CONTENT_SECURITY_POLICY } from "./policy";

const web_root = fileURLToPath(new URL("..", import.meta.url));
const out_dir = `${web_root}test-output/app-dist`;

export async function build_app(): Promise<void> {
  const saved = process.env.QUORVIN_TEST_HOOKS;
  process.env.QUORVIN_TEST_HOOKS = "ON";
  try {
    await build({ configFile: `${web_root}vite.config.ts`, root: web_root, logLevel: "warn", build: { outDir: out_dir, emptyOutDir: true } });
  } finally {
    if (saved === undefined) delete process.env.QUORVIN_TEST_HOOKS;
    else process.env.QUORVIN_TEST_HOOKS = saved;
  }
}

export type AppServer = { url: string; close: () => Promise<void> };

export async function serve_app({ policy }: { policy: boolean }): Promise<AppServer> {
  const server: PreviewServer = await preview({
    configFile: false,
    root: web_root,
    logLevel: "warn",
    build: { outDir: out_dir },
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
  return { url: `http://127.0.0.1:${address.port}`, close: () => server.close() };
}

let fake_shell_script: Promise<string> | null = null;

export type OpenAppOptions = BrowserContextOptions & {
  /** Query string of the page, without "?". */
  query?: string;
  /** Local storage entries set before the page loads. */
  storage?: Record<string, string>;
};

/** Opens the interface in a new context with the fake shell and the stand-in's address. */
export async function open_app(browser: Browser, app_url: string, standin_url: string, options: OpenAppOptions = {}) {
  const { query, storage = {}, ...context_options } = options;
  fake_shell_script ??= bundle_init_script(fileURLToPath(new URL("./fixtures/fake-shell-init.ts", import.meta.url)));
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, ...context_options });
  await context.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __policy_violations: string[] }).__policy_violations = seen;
    document.addEventListener("securitypolicyviolation", (event) => seen.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
  await context.addInitScript(
    ({ url, entries }) => {
      (globalThis as { __quorvin_test_service_url?: string }).__quorvin_test_service_url = url;
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    },
    { url: standin_url, entries: storage },
  );
  await context.addInitScript({ content: await fake_shell_script });
  const page = await context.newPage();
  await page.goto(`${app_url}/${query ? `?${query}` : ""}`);
  return {
    context,
    page,
    violations: () => page.evaluate(() => (window as unknown as { __policy_violations: string[] }).__policy_violations),
  };
}

/** Waits for the proof line to be ready, fills the form and signs in. */
export async function sign_in_through_form(page: Page, account = "10001", password = "demo-password-1"): Promise<void> {
  await page.locator(".pow-line.ready").waitFor();
  await page.getByLabel("号码或登录账号").fill(account);
  await page.getByLabel("密码", { exact: true }).fill(password);
  await page.locator(".login-submit").click();
}
