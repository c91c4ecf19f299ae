#!/usr/bin/env node
// IPC benchmark: round trips and throughput of commands through the real GTK transport, measured
// by a page in WebKit (bench/ipc/page/bench.ts; the bridge's path, and the plain scheme request
// beside it), beside the platform's floor (bench/floor/: a
// custom-scheme echo handler measured the same way). Needs the bench build: the programs are
// build/bench/bench/ipc/quorvin_ipc_bench (or $QUORVIN_IPC_BENCH) and build/bench/bench/floor/quorvin_floor.
// Targets: small round trip ≤ 1.5 × the floor's echo and ≤ 0.5 ms median; page → native 5 MiB
// bodies ≥ 200 MB/s.
import { benchBuild, buildHint } from "./bench-build.mjs";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { makeHome, programEnv, root, runMain, runReportingProgram, startBus, startDisplay } from "../tests/gui/harness.mjs";
import { launchFloor, requireFloor } from "./floor/floor.mjs";

const program = process.env.QUORVIN_IPC_BENCH ?? join(benchBuild, "bench/ipc/quorvin_ipc_bench");
const verdict = (ok) => (ok ? "met" : "NOT met");

async function floorFigures() {
  const display = await startDisplay(1280, 800);
  const floor = launchFloor(programEnv({ display, bus: await startBus(), home: makeHome() }), ["--ipc"]);
  const text = await floor.report();
  await floor.stop();
  const value = (key) => Number(text.match(new RegExp(`^${key} ([\\d.]+)$`, "m"))?.[1]);
  const figures = { trip: value("round-trip"), inFlight: value("in-flight"), upload: value("upload") };
  if (!Object.values(figures).every(Number.isFinite)) throw new Error(`the floor reported: ${text}`);
  return figures;
}

await runMain(async () => {
  if (!existsSync(program)) {
    console.error(`${program} is missing: ${buildHint}`);
    return 2;
  }
  requireFloor();
  const { code, stdout, stderr } = await runReportingProgram(program);
  process.stdout.write(stdout);
  if (code !== 0 || stdout.includes("bench failed")) {
    process.stderr.write(stderr);
    return 1;
  }
  const floor = await floorFigures();
  const trip = Number(stdout.match(/round trip: median ([\d.]+) ms/)?.[1]);
  const inFlight = Number(stdout.match(/64 in flight: (\d+) calls\/s/)?.[1]);
  const upload = Number(stdout.match(/page -> native 5 MiB raw bodies: median (\d+) MB\/s/)?.[1]) * 1e6;
  const path = stdout.match(/path measured: ([^(\n]+)/)?.[1]?.trim() ?? "unknown";
  const tripRatio = trip / floor.trip;
  console.log(`floor (custom-scheme echo): round trip median ${floor.trip.toFixed(3)} ms; 64 in flight ` +
    `${floor.inFlight.toFixed(0)} calls/s; page -> native 5 MiB bodies ${(floor.upload / 1e6).toFixed(0)} MB/s`);
  console.log(`ours measured over: ${path}`);
  console.log(`small round trip: ${tripRatio.toFixed(2)} × the floor's echo ` +
    `(target ≤ 1.5 × and ≤ 0.5 ms: ${verdict(tripRatio <= 1.5 && trip <= 0.5)})`);
  console.log(`64 in flight: ${(inFlight / floor.inFlight).toFixed(2)} × the floor's`);
  console.log(`page -> native 5 MiB bodies: ${(upload / floor.upload).toFixed(2)} × the floor's ` +
    `(target ≥ 200 MB/s: ${verdict(upload >= 200e6)})`);
  return 0;
});
