#!/usr/bin/env node
// IPC benchmark: round trips and throughput of commands through the real GTK transport, measured
// by a page in WebKit (bench/ipc/page/bench.ts). Needs the dev build: the program is
// build/dev/bench/ipc/quorvin_ipc_bench (or $QUORVIN_IPC_BENCH).
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { cleanup, makeHome, programEnv, root, startBus, startDisplay } from "../tests/gui/harness.mjs";

const program = process.env.QUORVIN_IPC_BENCH ?? join(root, "build/dev/bench/ipc/quorvin_ipc_bench");

async function main() {
  if (!existsSync(program)) {
    console.error(`${program} is missing: build first (cmake --preset dev && cmake --build --preset dev)`);
    return 2;
  }
  const display = await startDisplay(1280, 800);
  const bus = await startBus();
  const home = makeHome();
  const child = spawn(program, [], { env: programEnv({ display, bus, home }), stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const code = await new Promise((done) => {
    child.on("exit", (exit, signal) => done(exit ?? signal));
    child.on("error", (error) => done(error.message));
  });
  process.stdout.write(stdout);
  if (code !== 0 || stdout.includes("bench failed")) {
    process.stderr.write(stderr);
    return 1;
  }
  return 0;
}

let status = 1;
try {
  status = await main();
} catch (error) {
  console.error(error);
} finally {
  await cleanup();
}
process.exit(status);
