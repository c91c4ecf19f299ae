#!/usr/bin/env node
// Conversation list benchmark: `visible_conversations` over 2,000 conversations and 20,000 held
// messages, without and with a two-character query, in the program's WebKit
// (build/dev/bench/conversation-list/quorvin_conversation_list_bench, or $QUORVIN_CONVERSATION_LIST_BENCH)
// and in Debian's Chromium through playwright-core. Targets: median ≤ 2 ms without and ≤ 16 ms
// with the query. Needs the dev build.
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { extname, join, normalize } from "node:path";
import { root, runMain, runReportingProgram } from "../tests/gui/harness.mjs";

const program = process.env.QUORVIN_CONVERSATION_LIST_BENCH ?? join(root, "build/dev/bench/conversation-list/quorvin_conversation_list_bench");
const pageDist = join(root, "build/dev/bench/conversation-list/page-dist");
const chromiumPath = process.env.QUORVIN_CHROMIUM ?? "/usr/bin/chromium";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

async function chromiumFigures() {
  if (!existsSync(chromiumPath)) {
    console.error(`${chromiumPath} is missing: install Debian's chromium package`);
    return false;
  }
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const file = join(pageDist, path === "/" ? "index.html" : path);
    if (!file.startsWith(pageDist) || !existsSync(file)) return void res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { chromium } = createRequire(join(root, "web/package.json"))("playwright-core");
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const text = await page.waitForFunction(() => window.__conversationListBench, null, { timeout: 120_000 }).then((h) => h.jsonValue());
    console.log(`Chromium: ${text}`);
    return !text.includes("bench failed");
  } finally {
    await browser.close();
    server.close();
  }
}

await runMain(async () => {
  if (!existsSync(program) || !existsSync(join(pageDist, "index.html"))) {
    console.error(`${program} is missing: build first (cmake --preset dev && cmake --build --preset dev)`);
    return 2;
  }
  let ok = true;
  const { code, stdout, stderr } = await runReportingProgram(program);
  process.stdout.write(`WebKit (the program's webview): ${stdout}`);
  if (code !== 0 || stdout.includes("bench failed")) {
    process.stderr.write(stderr);
    ok = false;
  }
  ok = (await chromiumFigures()) && ok;
  return ok ? 0 : 1;
});
