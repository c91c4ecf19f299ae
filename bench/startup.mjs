#!/usr/bin/env node
// Start-up benchmark: the median time from exec to the page's first script over 10 runs, and
// the resident memory of the program and its web processes 5 s after start.
// Needs a test build (the start-up probe): ./scripts/test builds one into build/dev.

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import {
  cleanup, launch, makeHome, programEnv, readStartupProbe, sleep, startBus, startDisplay, waitFor,
} from "../tests/gui/harness.mjs";

const runs = Number(process.env.QUORVIN_BENCH_RUNS ?? 10);

function descendants(pid) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      parents.set(Number(name), ppid);
    } catch {
      // the process ended meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

function rssKiB(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

function commName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

async function main() {
  const display = await startDisplay(1920, 1080);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const bus = await startBus();
    const home = makeHome();
    const probe = join(home.home, "first-script");
    const env = programEnv({ display, bus, home, extra: { QUORVIN_STARTUP_PROBE: probe } });
    const started = performance.timeOrigin + performance.now();
    const app = launch(env);
    const firstScript = await waitFor(() => readStartupProbe(probe)["quorvin:first-script"], 30000,
      "the page's first script");
    times.push(firstScript - started);
    app.child.kill("SIGTERM");
    await Promise.race([app.exited, sleep(3000)]);
  }
  times.sort((a, b) => a - b);
  const median = runs % 2 ? times[(runs - 1) / 2] : (times[runs / 2 - 1] + times[runs / 2]) / 2;
  console.log(`start-up to first page script: median ${median.toFixed(0)} ms over ${runs} runs ` +
    `(min ${times[0].toFixed(0)}, max ${times[runs - 1].toFixed(0)})`);

  const bus = await startBus();
  const home = makeHome();
  const app = launch(programEnv({ display, bus, home }));
  await sleep(5000);
  const tree = descendants(app.child.pid);
  let total = 0;
  const parts = [];
  for (const pid of tree) {
    const kib = rssKiB(pid);
    total += kib;
    parts.push(`${commName(pid)} ${(kib / 1024).toFixed(1)} MiB`);
  }
  console.log(`resident memory 5 s after start: ${(total / 1024).toFixed(1)} MiB (${parts.join(", ")})`);
}

try {
  await main();
} finally {
  await cleanup();
}
