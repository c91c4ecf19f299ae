#!/usr/bin/env node
// Message-cache benchmark: batches, loads and deletions on a full cache, directly and through
// the dispatcher on the headless platform. Needs the dev build: the program is
// build/dev/bench/cache/quorvin_cache_bench (or $QUORVIN_CACHE_BENCH). No display is needed.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const program = process.env.QUORVIN_CACHE_BENCH ?? join(root, "build/dev/bench/cache/quorvin_cache_bench");

if (!existsSync(program)) {
  console.error(`${program} is missing: build first (cmake --preset dev && cmake --build --preset dev)`);
  process.exit(2);
}
const run = spawnSync(program, [], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 600_000 });
process.stdout.write(run.stdout ?? "");
if (run.status !== 0 || (run.stdout ?? "").includes("bench failed")) {
  process.stderr.write(run.stderr ?? run.error?.message ?? "");
  process.exit(1);
}
