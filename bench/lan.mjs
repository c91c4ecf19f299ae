#!/usr/bin/env node
// Direct transfers between own devices. This part: the native-only loop of the GStreamer
// backend (64 MiB in 64 KiB pieces over 127.0.0.1, one unacknowledged), the ceiling that the
// program's bare loop and the protocol are read against. Needs the bench build:
// build/bench/bench/lan/quorvin_lan_native_bench (or $QUORVIN_LAN_NATIVE_BENCH). No display.
import { benchBuild, buildHint } from "./bench-build.mjs";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";

const program = process.env.QUORVIN_LAN_NATIVE_BENCH ?? join(benchBuild, "bench/lan/quorvin_lan_native_bench");
if (!existsSync(program)) {
  console.error(`${program} is missing: ${buildHint}`);
  process.exit(2);
}
const load = () => loadavg().map((value) => value.toFixed(1)).join(" ");
const runs = Number(process.env.QUORVIN_LAN_RUNS ?? 3);
for (let run = 1; run <= runs; run++) {
  const before = load();
  const result = spawnSync(program, [], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 300_000 });
  const line = (result.stdout ?? "").trim();
  if (result.status !== 0 || line.includes("bench failed")) {
    process.stderr.write(`${line}\n${result.stderr ?? result.error?.message ?? ""}`);
    process.exit(1);
  }
  console.log(`${line}  (run ${run}, load ${before} → ${load()})`);
}
