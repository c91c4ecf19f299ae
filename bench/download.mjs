#!/usr/bin/env node
// Download benchmark: 1 GiB through the download commands natively (build/bench/bench/download/
// quorvin_download_bench) and from a page in WebKit under Xvfb (quorvin_download_page_bench, whose
// save dialog is answered with xdotool), against dd writing 1 GiB in 5 MiB blocks with
// conv=fsync to the same disk. Needs the bench build. Prints the figures and the targets.
import { benchBuild, buildHint } from "./bench-build.mjs";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { basename, join } from "node:path";
import { promisify } from "node:util";
import { makeHome, programEnv, root, runMain, sleep, startBus, startDisplay } from "../tests/gui/harness.mjs";

const run = promisify(execFile);
const dir = join(benchBuild, "bench/download");
const nativeBench = process.env.QUORVIN_DOWNLOAD_BENCH ?? join(dir, "quorvin_download_bench");
const pageBench = process.env.QUORVIN_DOWNLOAD_PAGE_BENCH ?? join(dir, "quorvin_download_page_bench");

async function ddGiB(target) {
  const start = process.hrtime.bigint();
  await run("dd", ["if=/dev/zero", `of=${target}`, "bs=5M", "count=1024M", "iflag=count_bytes", "conv=fsync", "status=none"]);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  rmSync(target, { force: true });
  return seconds;
}

async function answerDialog(display, program, path, stop) {
  const env = { ...process.env, DISPLAY: display };
  while (!stop.done) {
    let ids = [];
    try {
      ids = (await run("xdotool", ["search", "--onlyvisible", "--classname", program], { env })).stdout.trim().split("\n");
    } catch {
      ids = [];
    }
    for (const id of ids.filter(Boolean)) {
      const name = (await run("xdotool", ["getwindowname", id], { env })).stdout.trim();
      if (name === "quorvin-test-main") continue;
      await run("xdotool", ["windowfocus", "--sync", id], { env });
      await run("xdotool", ["key", "--window", id, "ctrl+a"], { env });
      await run("xdotool", ["type", "--window", id, "--delay", "5", path], { env });
      await run("xdotool", ["key", "--window", id, "Return"], { env });
      return;
    }
    await sleep(200);
  }
}

await runMain(async () => {
  for (const program of [nativeBench, pageBench]) {
    if (!existsSync(program)) {
      console.error(`${program} is missing: ${buildHint}`);
      return 2;
    }
  }
  // All on the disk of the build tree, which dd measures too.
  const data = mkdtempSync(join(dir, "data-"));
  try {
    const floor = await ddGiB(join(data, "dd.bin"));
    console.log(`dd 1 GiB in 5 MiB blocks, conv=fsync: ${floor.toFixed(2)} s, ${(1024 / floor).toFixed(0)} MiB/s`);

    const native = await run(nativeBench, [join(data, "native")], { timeout: 600_000, maxBuffer: 1 << 20 });
    process.stdout.write(native.stdout);
    if (native.stdout.includes("bench failed")) return 1;
    rmSync(join(data, "native"), { recursive: true, force: true });

    const display = await startDisplay(1280, 800);
    const bus = await startBus();
    const home = makeHome();
    const env = programEnv({ display, bus, home, extra: { XDG_DATA_HOME: join(data, "page") } });
    const child = spawn(pageBench, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const stop = { done: false };
    const exited = new Promise((done) => child.on("exit", (code, signal) => done(code ?? signal)));
    const answered = answerDialog(display, basename(pageBench), join(data, "page-saved.bin"), stop);
    const code = await exited;
    stop.done = true;
    await answered;
    process.stdout.write(stdout);
    if (code !== 0 || stdout.includes("bench failed")) {
      process.stderr.write(stderr);
      return 1;
    }

    const figure = (text, pattern) => Number((text.match(pattern) ?? [])[1]);
    const nativeTotal = figure(native.stdout, /native write \+ finish: ([\d.]+) s/);
    const growth = figure(native.stdout, /peak resident growth: ([\d.]+) MiB/);
    const save = figure(native.stdout, /save_downloaded_file \(1 GiB\): ([\d.]+) s/);
    const finishStall = figure(stdout, /page finish: .*stall ([\d.]+) ms/);
    const saveStall = figure(stdout, /page save_downloaded_file.*stall ([\d.]+) ms/);
    const pageTotal = figure(stdout, /page write \+ finish: ([\d.]+) s/);
    console.log("targets:");
    console.log(`  native write + finish >= 80 % of dd: ${((floor / nativeTotal) * 100).toFixed(0)} % ${floor / nativeTotal >= 0.8 ? "met" : "MISSED"}`);
    console.log(`  page write + finish (WebKit, through the commands) >= 80 % of dd: ${((floor / pageTotal) * 100).toFixed(0)} % ${floor / pageTotal >= 0.8 ? "met" : "MISSED"}`);
    console.log(`  peak resident growth < 32 MiB natively: ${growth} MiB ${growth < 32 ? "met" : "MISSED"}`);
    console.log(`  no main-loop stall over 100 ms during a finish or a save copy: ${finishStall} / ${saveStall} ms ${Math.max(finishStall, saveStall) <= 100 ? "met" : "MISSED"}`);
    console.log(`  save_downloaded_file <= 3 x dd: ${(save / floor).toFixed(2)} x ${save <= 3 * floor ? "met" : "MISSED"}`);
    return 0;
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
});
