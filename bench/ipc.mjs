#!/usr/bin/env node
// IPC benchmark: round trips and throughput of commands through the real GTK transport, measured
// by a page in WebKit (bench/ipc/page/bench.ts). Needs the dev build: the program is
// build/dev/bench/ipc/quorvin_ipc_bench (or $QUORVIN_IPC_BENCH).
import { existsSync } from "node:fs";
import { join } from "node:path";
import { root, runMain, runReportingProgram } from "../tests/gui/harness.mjs";

const program = process.env.QUORVIN_IPC_BENCH ?? join(root, "build/dev/bench/ipc/quorvin_ipc_bench");

await runMain(async () => {
  if (!existsSync(program)) {
    console.error(`${program} is missing: build first (cmake --preset dev && cmake --build --preset dev)`);
    return 2;
  }
  const { code, stdout, stderr } = await runReportingProgram(program);
  process.stdout.write(stdout);
  if (code !== 0 || stdout.includes("bench failed")) {
    process.stderr.write(stderr);
    return 1;
  }
  return 0;
});
