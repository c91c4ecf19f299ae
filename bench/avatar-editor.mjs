#!/usr/bin/env node
// Avatar editor benchmark: on a 6000 × 4000 JPEG written with jpeg-js, the header check, the
// decode, the pick up to the first drawn crop, the median preview redraw while dragging and the
// 200 × 200 export, in the program's WebKit (build/dev/bench/avatar-editor/quorvin_avatar_editor_bench,
// or $QUORVIN_AVATAR_EDITOR_BENCH) and in Debian's Chromium through playwright-core. Targets:
// median redraw ≤ 8 ms, pick to crop view ≤ 2 s. Needs the dev build.
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { extname, join, normalize } from "node:path";
import { root, runMain, runReportingProgram } from "../tests/gui/harness.mjs";

const program = process.env.QUORVIN_AVATAR_EDITOR_BENCH ?? join(root, "build/dev/bench/avatar-editor/quorvin_avatar_editor_bench");
const pageDist = join(root, "build/dev/bench/avatar-editor/page-dist");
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
    const text = await page.waitForFunction(() => window.__avatarEditorBench, null, { timeout: 120_000 }).then((h) => h.jsonValue());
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
