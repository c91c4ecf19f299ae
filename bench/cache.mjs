#!/usr/bin/env node
// Message-cache benchmark: batches, loads and deletions on a full cache, directly and through
// the dispatcher on the headless platform. Needs the bench build: the program is
// build/bench/bench/cache/quorvin_cache_bench (or $QUORVIN_CACHE_BENCH). No display is needed.
import { benchBuild, buildHint } from "./bench-build.mjs";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const program = process.env.QUORVIN_CACHE_BENCH ?? join(benchBuild, "bench/cache/quorvin_cache_bench");

if (!existsSync(program)) {
  console.error(`${program} is missing: ${buildHint}`);
  process.exit(2);
}
const run = spawnSync(program, [], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 600_000 });
process.stdout.write(run.stdout ?? "");
if (run.status !== 0 || (run.stdout ?? "").includes("bench failed")) {
  process.stderr.write(run.stderr ?? run.error?.message ?? "");
  process.exit(1);
}
