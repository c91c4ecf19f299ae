#!/usr/bin/env node
// Start-up benchmark beside the platform's floor (bench/floor/): over 10 runs each, taken in
// turns, the median time from exec to the page's first script for the program and for the
// floor, their ratio, and the program's start-up steps (native marks of the start-up probe);
// then exec → the signed-in layout with a remembered login against a private stand-in; and
// resident memory 5 s after start. Needs the bench build (test hooks: the start-up probe).
// Targets: first script ≤ 1.15 × the floor and ≤ 450 ms; signed-in ≤ 2 × the floor's first script.
import "./bench-build.mjs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import {
  driveProgramWithStandin, launch, makeHome, programEnv, readStartupProbe, runMain, signInWithForm, sleep,
  standinProgramEnv, startBus, startDisplay, startKeyring, waitFor,
} from "../tests/gui/harness.mjs";
import { launchFloor, requireFloor } from "./floor/floor.mjs";
import { footprintText, treeFootprint } from "./process-memory.mjs";
import { importStandin } from "./standin-client.mjs";

const runs = Number(process.env.QUORVIN_BENCH_RUNS ?? 10);
const now = () => performance.timeOrigin + performance.now();
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (value) => `${value.toFixed(0)} ms`;
const spread = (values) => `median ${ms(median(values))} (min ${ms(Math.min(...values))}, max ${ms(Math.max(...values))})`;
const verdict = (ok) => (ok ? "met" : "NOT met");

/** The median time after exec of each start-up step over several starts. */
function printSteps(who, all) {
  console.log(`  ${who}: start-up steps (median ms after exec)`);
  const names = [...new Set(all.flatMap((marks) => Object.keys(marks)))];
  const steps = names.map((name) => [name, median(all.filter((m) => name in m).map((m) => m[name]))]).sort((a, b) => a[1] - b[1]);
  for (const [name, at] of steps) console.log(`    ${name.padEnd(28)} ${at.toFixed(0).padStart(5)}`);
}

async function ourStart(display) {
  const bus = await startBus();
  const home = makeHome();
  const probe = join(home.home, "probe");
  const started = now();
  const app = launch(programEnv({ display, bus, home, extra: { QUORVIN_STARTUP_PROBE: probe } }));
  const marks = await waitFor(() => {
    const found = readStartupProbe(probe);
    return found["quorvin:first-script"] ? found : undefined;
  }, 30000, "the page's first script");
  app.child.kill("SIGTERM");
  await Promise.race([app.exited, sleep(3000)]);
  return Object.fromEntries(Object.entries(marks).map(([name, at]) => [name, at - started]));
}

async function floorStart(display) {
  const bus = await startBus();
  const home = makeHome();
  const started = now();
  const floor = launchFloor(programEnv({ display, bus, home }));
  const ready = Number(await floor.line("ready"));
  await floor.stop();
  const marks = Object.fromEntries([...floor.marks].map(([name, at]) => [name, at - started]));
  return { ...marks, "first-script": ready - started };
}

async function signedInStarts(display, floorFirst) {
  const { startStandin } = await importStandin();
  const standin = await startStandin();
  try {
    const bus = await startBus();
    const home = makeHome();
    const base = standinProgramEnv({ display, bus, home, standin });
    await startKeyring(base);
    const first = await driveProgramWithStandin(base, home);
    await signInWithForm(first, { remember: true });
    await first.close();
    await sleep(1500);
    const times = [];
    const steps = [];
    for (let i = 0; i < runs; i++) {
      const probe = join(home.home, `probe-${i}`);
      const started = now();
      const app = launch({ ...base, QUORVIN_AUTOMATION: "0", QUORVIN_STARTUP_PROBE: probe });
      const mark = await waitFor(() => readStartupProbe(probe)["quorvin:signed-in"], 60000, "quorvin:signed-in");
      times.push(mark - started);
      steps.push(Object.fromEntries(Object.entries(readStartupProbe(probe)).map(([name, at]) => [name, at - started])));
      app.child.kill("SIGTERM");
      await Promise.race([app.exited, sleep(3000)]);
      await sleep(300);
    }
    const ratio = median(times) / floorFirst;
    console.log(`exec → signed-in (remembered login): ${spread(times)}; ${ratio.toFixed(2)} × the floor's first script ` +
      `(target ≤ 2: ${verdict(ratio <= 2)})`);
    printSteps("ours, signed in", steps);
  } finally {
    await standin.stop();
  }
}

await runMain(async () => {
  requireFloor();
  const display = await startDisplay(1920, 1080);
  const ours = [];
  const floor = [];
  // One untimed start of each warms the file cache.
  await ourStart(display);
  await floorStart(display);
  for (let i = 0; i < runs; i++) {
    ours.push(await ourStart(display));
    floor.push(await floorStart(display));
  }
  const first = ours.map((marks) => marks["quorvin:first-script"]);
  const floorFirst = floor.map((marks) => marks["first-script"]);
  const ratio = median(first) / median(floorFirst);
  console.log(`exec → first script: ours ${spread(first)}; floor ${spread(floorFirst)}; ratio ${ratio.toFixed(2)} ` +
    `(target ≤ 1.15 and ≤ 450 ms: ${verdict(ratio <= 1.15 && median(first) <= 450)})`);
  printSteps("ours", ours);
  printSteps("floor", floor);

  // QUORVIN_BENCH_FIRST_SCRIPT_ONLY=1: only the figures above, for a quick look at one change.
  if (process.env.QUORVIN_BENCH_FIRST_SCRIPT_ONLY === "1") return 0;
  await signedInStarts(display, median(floorFirst));

  // One at a time: shared pages of the libraries would otherwise be split between the two.
  const app = launch(programEnv({ display, bus: await startBus(), home: makeHome() }));
  await sleep(5000);
  console.log(`memory 5 s after start: ours ${footprintText(treeFootprint(app.child.pid))}`);
  app.child.kill("SIGTERM");
  await Promise.race([app.exited, sleep(3000)]);
  const base = launchFloor(programEnv({ display, bus: await startBus(), home: makeHome() }));
  await sleep(5000);
  console.log(`                        floor ${footprintText(treeFootprint(base.child.pid))}`);
  await base.stop();
  return 0;
});
