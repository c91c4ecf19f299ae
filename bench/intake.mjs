#!/usr/bin/env node
// Intake benchmark: `picked_file_digest` (the duplicate check's BLAKE3) over a 1 GiB page file
// in the program's WebKit (built in memory) and in Chromium (picked from disk through the page's
// file input), and over the same 1 GiB behind an attachment handle in
// WebKit (read through the shell 5 MiB at a time), each beside bare BLAKE3 over the same bytes in
// the same page (bench/intake/page/bench.ts). Target: the page file at >= 80 % of bare BLAKE3.
// Needs the bench build (build/bench/bench/intake/quorvin_intake_bench, or
// $QUORVIN_INTAKE_BENCH, with page-dist beside it).
import { benchBuild, buildHint } from "./bench-build.mjs";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { makeHome, programEnv, runMain, runToExit, startBus, startDisplay } from "../tests/gui/harness.mjs";
import { in_chromium } from "./page-bench.mjs";
import { GIB, writeContentFile } from "./content-file.mjs";

const program = process.env.QUORVIN_INTAKE_BENCH ?? join(benchBuild, "bench/intake/quorvin_intake_bench");

await runMain(async () => {
  const pageDist = join(dirname(program), "page-dist");
  if (!existsSync(program) || !existsSync(pageDist)) {
    console.error(`${program} is missing: ${buildHint}`);
    return 2;
  }
  const data = mkdtempSync(join(dirname(program), "data-"));
  try {
    const file = join(data, "big.bin");
    writeContentFile(file);
    const display = await startDisplay(1280, 800);
    const bus = await startBus();
    const home = makeHome();
    const webkit = await runToExit(program, programEnv({ display, bus, home, extra: { QUORVIN_INTAKE_BENCH_FILE: file } }));
    console.log("WebKit (the program's webview):");
    console.log(webkit.stdout.trim());
    const chromium = await in_chromium(pageDist, "benchResult", {
      before: async (page) => {
        await page.waitForSelector("#pick", { state: "attached", timeout: 60_000 });
        await page.setInputFiles("#pick", file);
      },
    });
    console.log("Chromium:");
    console.log(chromium);
    const failed = webkit.code !== 0 || /bench failed/.test(webkit.stdout) || /bench failed/.test(chromium);
    if (failed) process.stderr.write(webkit.stderr);
    console.log("bounds of the handle figure: bare BLAKE3 in this WebKit (above); 5 MiB byte replies through the extension run at about 749 MB/s (bench/ipc)");
    return failed ? 1 : 0;
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
});
