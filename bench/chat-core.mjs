#!/usr/bin/env node
// Chat core benchmark: seeding the stand-in in bulk (5,000 conversations, 10,000 messages), and
// parsing and committing a 5,000-conversation snapshot, one message-overlay pass over 10,000
// entries and the deletion filter over 300 messages with 5,000 records in the page, in the program's WebKit
// (build/bench/bench/chat-core/quorvin_chat_core_bench, or $QUORVIN_CHAT_CORE_BENCH) and in
// Debian's Chromium through playwright-core. Needs the bench build.
import { benchBuild, buildHint } from "./bench-build.mjs";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { extname, join, normalize } from "node:path";
import { startStandin } from "./standin-process.mjs";
import { root, runMain, runReportingProgram } from "../tests/gui/harness.mjs";

const program = process.env.QUORVIN_CHAT_CORE_BENCH ?? join(benchBuild, "bench/chat-core/quorvin_chat_core_bench");
const pageDist = join(benchBuild, "bench/chat-core/page-dist");
const chromiumPath = process.env.QUORVIN_CHROMIUM ?? "/usr/bin/chromium";

async function post(url, body) {
  const res = await fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  const text = await res.text();
  if (!res.ok) throw new Error(`${url}: ${res.status} ${text}`);
  return JSON.parse(text);
}

async function seedFigures() {
  const standin = await startStandin();
  try {
    const users = [
      { accountNumber: "60001", displayName: "基准", password: "bench-pw-1" },
      { accountNumber: "60002", displayName: "对方", password: "bench-pw-2" },
    ];
    await post(`${standin.url}/__control/seed`, { users });
    const conversations = Array.from({ length: 5000 }, (_, i) =>
      i % 4 === 0 ? { kind: "group", name: `群 ${i}`, members: ["60001", "60002"] } : { kind: "direct", members: ["60001", "60002"] },
    );
    let start = performance.now();
    const many = await post(`${standin.url}/__control/seed`, { conversations });
    const manyMs = performance.now() - start;
    start = performance.now();
    const bulk = await post(`${standin.url}/__control/seed`, { conversations: [{ kind: "direct", members: ["60001", "60002"], generate: { count: 10000 } }] });
    const bulkMs = performance.now() - start;
    console.log("stand-in seeds (target: under 2 s each)");
    console.log(`  5,000 conversations: ${many.elapsedMs} ms in the service, ${manyMs.toFixed(0)} ms round trip`);
    console.log(`  10,000 messages:     ${bulk.elapsedMs} ms in the service, ${bulkMs.toFixed(0)} ms round trip`);
    return manyMs < 2000 && bulkMs < 2000;
  } finally {
    standin.stop();
  }
}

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
    const text = await page.waitForFunction(() => window.__chatCoreBench, null, { timeout: 120_000 }).then((h) => h.jsonValue());
    console.log(`Chromium: ${text}`);
    return !text.includes("bench failed");
  } finally {
    await browser.close();
    server.close();
  }
}

await runMain(async () => {
  if (!existsSync(program) || !existsSync(join(pageDist, "index.html"))) {
    console.error(`${program} is missing: ${buildHint}`);
    return 2;
  }
  let ok = await seedFigures();
  const { code, stdout, stderr } = await runReportingProgram(program);
  process.stdout.write(`WebKit (the program's webview): ${stdout}`);
  if (code !== 0 || stdout.includes("bench failed")) {
    process.stderr.write(stderr);
    ok = false;
  }
  ok = (await chromiumFigures()) && ok;
  return ok ? 0 : 1;
});
