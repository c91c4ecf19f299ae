#!/usr/bin/env node
// Start-up benchmark: the median time from exec to the page's first script over 10 runs, and
// the resident memory of the program and its web processes 5 s after start.
// Needs a test build (the start-up probe): ./scripts/test builds one into build/dev.

import { join } from "node:path";
import { performance } from "node:perf_hooks";
import {
  cleanup, launch, makeHome, programEnv, readStartupProbe, sleep, startBus, startDisplay, waitFor,
} from "../tests/gui/harness.mjs";
import { treeMemory } from "./process-memory.mjs";

const runs = Number(process.env.QUORVIN_BENCH_RUNS ?? 10);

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
  console.log(`resident memory 5 s after start: ${treeMemory(app.child.pid)}`);
}

try {
  await main();
} finally {
  await cleanup();
}
