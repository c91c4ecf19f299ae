// The runner of the benchmarks whose page measures itself: the same built page in the program's
// WebKit and in Chromium (bench/web-crypto.mjs, bench/scrollbars.mjs).
import { buildHint } from "./bench-build.mjs";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { dirname, extname, join, normalize } from "node:path";
import { root, runMain, runReportingProgram } from "../tests/gui/harness.mjs";

const chromium_path = process.env.QUORVIN_CHROMIUM ?? "/usr/bin/chromium";
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

/** Serves the built page on 127.0.0.1 (a secure context, as Web Crypto needs). */
function serve(dir) {
  const server = createServer((request, response) => {
    const path = normalize(new URL(request.url, "http://127.0.0.1").pathname).replace(/^\/+/, "") || "index.html";
    const file = join(dir, path);
    if (!file.startsWith(dir) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

/**
 * Loads the built page (with `query`) in Debian's Chromium, runs `before(page)` when given, and
 * answers what the page left in `window[result_name]` within `timeoutMs`.
 */
export async function in_chromium(page_dist, result_name, { query = "", before, timeoutMs = 240_000 } = {}) {
  const { chromium } = createRequire(join(root, "web/package.json"))("playwright-core");
  const server = await serve(page_dist);
  const browser = await chromium.launch({ executablePath: chromium_path, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  try {
    const page = await browser.newPage();
    // The measurement starts as the page loads; its end is what counts.
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html${query}`, { waitUntil: "commit", timeout: 120_000 });
    if (before) await before(page);
    await page.waitForFunction((name) => window[name] !== undefined, result_name, { timeout: timeoutMs });
    return await page.evaluate((name) => window[name], result_name);
  } finally {
    await browser.close();
    server.close();
  }
}

/**
 * Runs a report-page benchmark program (its page prints its figures through `bench_report`) in
 * the program's WebKit, then the same built page in Debian's Chromium through playwright-core,
 * where the page leaves its figures in `window[resultName]` (`benchResult` unless named); prints
 * both, then the lines `targets(webkitText, chromiumText)` answers (when given), and exits.
 */
export async function runPageBench(program, { resultName = "benchResult", targets } = {}) {
  const page_dist = join(dirname(program), "page-dist");
  await runMain(async () => {
    if (!existsSync(program) || !existsSync(page_dist)) {
      console.error(`${program} is missing: ${buildHint}`);
      return 2;
    }
    const webkit = await runReportingProgram(program);
    console.log("WebKit (the program's webview):");
    console.log(webkit.stdout.trim());
    const chromium = await in_chromium(page_dist, resultName);
    console.log("Chromium:");
    console.log(chromium);
    const failed = webkit.code !== 0 || /bench failed/.test(webkit.stdout) || /bench failed/.test(chromium);
    if (failed) process.stderr.write(webkit.stderr);
    else if (targets) {
      console.log("targets:");
      for (const line of targets(webkit.stdout, chromium)) console.log(`  ${line}`);
    }
    return failed ? 1 : 0;
  });
}
