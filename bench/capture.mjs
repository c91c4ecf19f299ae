#!/usr/bin/env node
// Capture helper benchmark on 1920 × 1080 and 3840 × 2160 Xvfb screens: the time from the
// program's start to the capture window's first frame (median of 10 runs), its resident memory
// with a selection and marks, and the time of render_selection of a full-screen selection with
// 50 marks; and at 1920 × 1080, the time from a press of the global shortcut (XTest) in the real
// program to the capture window's first frame (median of 10 presses). Needs the bench build (the
// helper's frame probe): ./scripts/test builds one.

import { benchBuild } from "./bench-build.mjs";
import { spawn, execFile } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import {
  captureHelpers, cleanup, driveProgram, invokeScript, makeHome, programEnv, root, sleep, startBus, startDisplay,
  startKeyring, waitFor, x11,
} from "../tests/gui/harness.mjs";

const run = promisify(execFile);
const build = benchBuild;
const helper = join(build, "capture/helper/quorvin-screenshot");
const patternClient = join(build, "capture/helper/x_test_client");
const renderBench = join(build, "bench/capture/quorvin_capture_render_bench");
const keyTool = join(build, "tests/gui/x_key_tool");
const runs = Number(process.env.QUORVIN_BENCH_RUNS ?? 10);
const targets = { firstFrameMs: 300, memoryMiB: 150, renderMs: 50, chordMs: 400 };

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function status(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith(field + ":"));
  return line ? Number(line.split(/\s+/)[1]) / 1024 : 0;
}

async function startHelper(display, bus) {
  const home = makeHome();
  const probe = join(home.home, "probe");
  const started = Date.now();
  const child = spawn(helper, [join(home.home, "out.png")], {
    env: { ...programEnv({ display, bus, home }), QUORVIN_CAPTURE_FRAME_PROBE: probe },
    stdio: ["ignore", "ignore", "pipe"],
  });
  const exited = new Promise((done) => child.on("exit", done));
  const frame = await waitFor(() => existsSync(probe) && Number(readFileSync(probe, "utf8")), 20000, "first frame");
  return { child, exited, firstFrameMs: frame - started };
}

async function stop(display, capture) {
  await x11(display, "xdotool", ["key", "Escape"]);
  await Promise.race([capture.exited, sleep(3000)]);
  if (capture.child.exitCode === null) capture.child.kill("SIGKILL");
}

async function screen(width, height) {
  const display = await startDisplay(width, height);
  const bus = await startBus();
  const pattern = spawn(patternClient, ["pattern"], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((done) => pattern.stdout.once("data", done));

  const frames = [];
  for (let i = 0; i < runs; i++) {
    const capture = await startHelper(display, bus);
    frames.push(capture.firstFrameMs);
    await stop(display, capture);
  }

  const capture = await startHelper(display, bus);
  const xdo = (...args) => x11(display, "xdotool", args.map(String));
  await xdo("mousemove", 10, 10, "mousedown", 1, "mousemove", width >> 1, height >> 1, "mousemove", width - 10, height - 10, "mouseup", 1);
  for (const key of ["r", "a", "p", "m"]) {
    await xdo("key", key);
    await xdo("mousemove", 100, 100, "mousedown", 1, "mousemove", 400, 300, "mousemove", 800, 600, "mouseup", 1);
  }
  await sleep(500);
  const rss = status(capture.child.pid, "VmRSS");
  const peak = status(capture.child.pid, "VmHWM");
  await stop(display, capture);
  pattern.kill("SIGKILL");

  const { stdout } = await run(renderBench, [String(width), String(height), "10"]);
  const render = JSON.parse(stdout);
  return { width, height, firstFrameMs: median(frames), frames, rss, peak, renderMs: render.firstMs, renderWarmMs: render.medianMs };
}

// The real program (page driven through WebDriver) with a grant and the shortcut registered;
// each press is timed from the key going down (x_key_tool press) to the helper's frame mark.
async function chordToFirstFrame() {
  const display = await startDisplay(1920, 1080);
  const bus = await startBus();
  const pattern = spawn(patternClient, ["pattern"], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((done) => pattern.stdout.once("data", done));
  const home = makeHome();
  const probe = join(home.home, "frame-probe");
  const env = programEnv({ display, bus, home, extra: { QUORVIN_AUTOMATION: "1", QUORVIN_CAPTURE_FRAME_PROBE: probe } });
  await startKeyring(env);
  const page = await driveProgram(env);
  await page.waitForElement(".login-submit", 30000);
  const invoke = async (name, args) => {
    const reply = await page.execute(invokeScript, name, args);
    if (reply.kind !== "json") throw new Error(`${name}: ${JSON.stringify(reply.value)}`);
  };
  await invoke("set_screenshot_access", { token: "bench-session", unlocked: true });
  await invoke("set_screenshot_shortcut", { enabled: true, shortcut: "Control+Alt+KeyA" });
  const times = [];
  const spawned = [];
  try {
    for (let i = 0; i < runs; i++) {
      rmSync(probe, { force: true });
      await sleep(500);
      const { stdout } = await run(keyTool, ["press", "a", "control", "alt"], { env: { ...process.env, DISPLAY: display } });
      const down = Number(stdout);
      const [helper] = await waitFor(() => captureHelpers(probe).length > 0 && captureHelpers(probe), 20000, "the helper");
      const started = processStartMs(helper);
      const frame = await waitFor(() => existsSync(probe) && Number(readFileSync(probe, "utf8")), 20000, "first frame");
      times.push(frame - down);
      spawned.push(started - down);
      await x11(display, "xdotool", ["key", "Escape"]);
      await waitFor(() => captureHelpers(probe).length === 0, 10000, "the helper to end");
    }
  } finally {
    await page.close();
    pattern.kill("SIGKILL");
  }
  return { times, spawned };
}

// When a process started, in ms since the epoch (the kernel counts in clock ticks of 10 ms).
function processStartMs(pid) {
  const boot = Date.now() - Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return boot + Number(fields[19]) * 10;
}

try {
  console.log(`load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  for (const [width, height] of [[1920, 1080], [3840, 2160]]) {
    const r = await screen(width, height);
    const mark = (value, target) => (value <= target ? "met" : "MISSED");
    console.log(`${width}×${height}:`);
    console.log(`  start to first frame: median ${r.firstFrameMs.toFixed(0)} ms over ${runs} runs ` +
      `(min ${Math.min(...r.frames)}, max ${Math.max(...r.frames)})` +
      (width === 1920 ? ` — target ≤ ${targets.firstFrameMs} ms ${mark(r.firstFrameMs, targets.firstFrameMs)}` : ""));
    console.log(`  resident memory with a selection and marks: ${r.rss.toFixed(1)} MiB (peak ${r.peak.toFixed(1)} MiB)` +
      (width === 3840 ? ` — target ≤ ${targets.memoryMiB} MiB ${mark(r.rss, targets.memoryMiB)}` : ""));
    console.log(`  render_selection, full screen, 50 marks: ${r.renderMs.toFixed(1)} ms on its first run in a process ` +
      `(warm median ${r.renderWarmMs.toFixed(1)} ms)` +
      (width === 1920 ? ` — target ≤ ${targets.renderMs} ms ${mark(r.renderMs, targets.renderMs)}` : ""));
  }
  const { times: chord, spawned } = await chordToFirstFrame();
  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`1920×1080, the real program: shortcut press to first frame: median ${median(chord).toFixed(0)} ms over ` +
    `${runs} presses (min ${Math.min(...chord)}, max ${Math.max(...chord)}, first ${chord[0]}) — target ≤ ` +
    `${targets.chordMs} ms ${median(chord) <= targets.chordMs ? "met" : "MISSED"} (load average ${load})`);
  console.log(`  of which press to the helper's process start: median ${median(spawned).toFixed(0)} ms (±10 ms)`);
} finally {
  await cleanup();
}
