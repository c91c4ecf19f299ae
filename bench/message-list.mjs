#!/usr/bin/env node
// Message list benchmark: wheel-scrolling a 10,000-message conversation from the newest message
// to the oldest while its older pages load from a stand-in (the longest frame and the 95th
// percentile of the frame intervals), and the time from selecting the conversation to its first
// rows painted from the cached first page (the page request held back, so only the cache can
// paint). In the program's WebKit (the bench build's program under WebDriver, signed in through its
// login form) and in Debian's Chromium (the conversation view's test page over the real chat
// core). Targets: no frame over 50 ms, the 95th percentile at most 20 ms, first rows within 100 ms.
import { buildHint } from "./bench-build.mjs";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { startStandin } from "./standin-process.mjs";
import { driveProgramWithStandin, program, root, runMain, signInWithForm, startStandinScene, waitFor } from "../tests/gui/harness.mjs";

const chromiumPath = process.env.QUORVIN_CHROMIUM ?? "/usr/bin/chromium";
const TOTAL = 10_000;
const ME = { account: "73001", password: "bench-list-1" };
const WHEEL_PX = 160;

async function control(standin, method, path, body) {
  const res = await fetch(`${standin.url}/__control${path}`, { method, headers: { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  if (!res.ok) throw new Error(`${path}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

async function seed(standin) {
  const seeded = await control(standin, "POST", "/seed", {
    users: [
      { accountNumber: ME.account, displayName: "基准", password: ME.password },
      { accountNumber: "73002", displayName: "对方", password: "bench-list-2" },
    ],
    contacts: [[ME.account, "73002"]],
    conversations: [
      { kind: "direct", members: [{ account: ME.account, lastReadSeq: String(TOTAL) }, "73002"], generate: { count: TOTAL, from: ["73002", ME.account] } },
    ],
  });
  return seeded.conversations[0];
}

// In the page (as a function's source, for both browsers): scrolls the open list upward one
// wheel turn per frame until the first message is at the top; answers the frame intervals.
const scroll_source = `async (wheel, timeout) => {
  const list = () => document.querySelector(".message-list");
  const intervals = [];
  let loads = 0;
  let loading = false;
  return await new Promise((resolve, reject) => {
    const started = performance.now();
    let last = null;
    const step = (t) => {
      if (last !== null) intervals.push(t - last);
      last = t;
      const l = list();
      const status = document.body.textContent.includes("正在加载更早消息");
      if (status && !loading) loads += 1;
      loading = status;
      if (l.scrollTop <= 0 && l.querySelector('[data-message-seq="1"]')) return resolve({ intervals, loads });
      if (performance.now() - started > timeout) return reject(new Error("the first message never came into view (at " + l.querySelector("[data-message-seq]")?.dataset.messageSeq + ")"));
      l.dispatchEvent(new WheelEvent("wheel", { deltaY: -wheel, bubbles: true, cancelable: true }));
      l.scrollTop -= wheel;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
}`;

// Selects the conversation and answers the time until its first rows were painted, and whether
// the page window was still loading then (the rows came from the cache).
const first_rows_source = `async (select, id) => {
  const start = performance.now();
  const seen = new Promise((resolve) => {
    const check = () => {
      const row = document.querySelector(".message-list [data-message-id]");
      if (!row) return false;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - start));
      return true;
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true });
    check();
  });
  select(id);
  const ms = await seen;
  const page = window.__quorvinProbe.page(id);
  return { ms, cached: !page.ready };
}`;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function report(name, scroll, first) {
  const longest = Math.max(...scroll.intervals);
  const p95 = percentile(scroll.intervals, 0.95);
  const ok = longest <= 50 && p95 <= 20 && first.ms <= 100 && first.cached;
  console.log(`${name}:`);
  console.log(`  wheel scroll over ${TOTAL} messages, ${scroll.intervals.length} frames, ${scroll.loads} older pages: longest frame ${longest.toFixed(1)} ms (target ≤ 50), p95 interval ${p95.toFixed(1)} ms (target ≤ 20), median ${percentile(scroll.intervals, 0.5).toFixed(1)} ms`);
  console.log(`  first rows after selection: ${first.ms.toFixed(1)} ms (target ≤ 100)${first.cached ? " from the cached first page" : " — NOT from the cache"}`);
  return ok;
}

/** Holds the conversation's page requests back, so a first paint can only come from the cache. */
const hold_pages = (standin, id) => control(standin, "POST", "/failures", { path: `/conversations/${id}/messages`, method: "GET", delayMs: 3_000, count: 2 });

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".jpg": "image/jpeg", ".png": "image/png", ".ico": "image/x-icon", ".woff2": "font/woff2" };

async function chromiumFigures(standin, id) {
  if (!existsSync(chromiumPath)) throw new Error(`${chromiumPath} is missing: install Debian's chromium package`);
  const web = join(root, "web");
  const require = createRequire(join(web, "package.json"));
  const { build } = require("vite");
  const react = require("@vitejs/plugin-react").default;
  const out = mkdtempSync(join(tmpdir(), "quorvin-bench-list-"));
  const entry = "messages/test-pages/conversation-view";
  await build({
    configFile: false, root: web, base: "/", publicDir: false, logLevel: "warn", plugins: [react()],
    define: { __QUORVIN_TEST_HOOKS__: "true" },
    build: { outDir: out, emptyOutDir: true, modulePreload: { polyfill: false }, assetsInlineLimit: 0, rolldownOptions: { input: { view: join(web, entry, "index.html") } } },
  });
  const dirs = [out, join(web, "assets")];
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    for (const dir of dirs) {
      const file = join(dir, path);
      if (!file.startsWith(dir) || !existsSync(file) || !extname(file)) continue;
      return void res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { chromium } = require("playwright-core");
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  try {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    const page = await context.newPage();
    const url = `http://127.0.0.1:${server.address().port}/${entry}/index.html?service=${encodeURIComponent(standin.url)}&account=${ME.account}&password=${ME.password}&cache`;
    const open = async () => {
      await page.goto(url);
      await page.waitForFunction(() => window.__ready === true && window.__quorvinProbe?.chat().conversationLoad === "ready", null, { timeout: 60_000 });
    };
    await open();
    await page.evaluate((c) => window.__view.select(c), id);
    await page.waitForFunction((c) => window.__quorvinProbe.page(c).ready && document.querySelector('.message-list [data-message-seq="10000"]'), id, { timeout: 60_000 });
    const scroll = await page.evaluate(`(${scroll_source})(${WHEEL_PX}, 300000)`);
    // A fresh document of the same browser profile: the first page comes from its cache.
    await open();
    await hold_pages(standin, id);
    const first = await page.evaluate(`(${first_rows_source})((c) => window.__view.select(c), ${JSON.stringify(id)})`);
    await control(standin, "DELETE", "/failures");
    return report("Chromium (the conversation view's test page)", scroll, first);
  } finally {
    await browser.close();
    server.close();
    rmSync(out, { recursive: true, force: true });
  }
}

async function webkitFigures(standin, id) {
  const scene = await startStandinScene(standin, { screen: [2000, 1112] });
  const page = await driveProgramWithStandin(scene.env, scene.home);
  await page.setScriptTimeout(320_000);
  await signInWithForm(page, { ...ME, remember: true });
  // The probe's members come with the chat core, after the signed-in layout's module loaded:
  // wait for all those used here (not only `chat`) and for a loaded list.
  const ready = () => waitFor(() => page.execute(`const p = window.__quorvinProbe;
    return typeof p?.chat === "function" && typeof p.select === "function" && typeof p.page === "function" &&
      p.chat().conversationLoad === "ready";`), 60_000, "the conversation list and the page's probe");
  await ready();
  await page.execute(`window.__quorvinProbe.select(arguments[0]);`, id);
  await waitFor(() => page.execute(`return window.__quorvinProbe.page(arguments[0]).ready && !!document.querySelector('.message-list [data-message-seq="10000"]');`, id), 60_000, "the newest page");
  const scroll = await page.execute(`return await (${scroll_source})(${WHEEL_PX}, 300000);`);
  // Reloaded, the remembered login comes back and the first page comes from the shell's cache.
  // The old document is marked: until the marker is gone, a script may still run in the document
  // being unloaded (and WebDriver fails it with "Callback was not called before the unload event").
  await page.execute(`window.__benchBeforeReload = true; setTimeout(() => location.reload(), 50);`);
  await waitFor(async () => (await page.execute(`return !window.__benchBeforeReload && document.readyState === "complete" && !!document.querySelector(".chat-shell");`).catch(() => false)), 60_000, "the reloaded layout");
  await ready();
  await hold_pages(standin, id);
  const first = await page.execute(`return await (${first_rows_source})((c) => window.__quorvinProbe.select(c), arguments[0]);`, id);
  await control(standin, "DELETE", "/failures");
  await scene.quit(page);
  return report("WebKit (the program's webview)", scroll, first);
}

// `--only chromium` or `--only webkit` runs one of the two.
const only = process.argv.includes("--only") ? process.argv[process.argv.indexOf("--only") + 1] : null;

await runMain(async () => {
  if (only !== "chromium" && !existsSync(program)) {
    console.error(`${program} is missing: ${buildHint}`);
    return 2;
  }
  const standin = await startStandin();
  // A failure that ends the process at once (a tool that cannot start) still stops the stand-in.
  process.once("exit", () => standin.stop());
  try {
    const id = await seed(standin);
    const webkit = only === "chromium" ? true : await webkitFigures(standin, id);
    const chrome = only === "webkit" ? true : await chromiumFigures(standin, id);
    return webkit && chrome ? 0 : 1;
  } finally {
    standin.stop();
  }
});
