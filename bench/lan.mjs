#!/usr/bin/env node
// Direct-transfer benchmark: 64 MiB through the LAN panel's protocol (reading, BLAKE3 on both
// sides, staging writes, an acknowledgement per 64 KiB) beside a bare 64 KiB send-and-ack loop
// between the same two pages, first in the program (two instances of one user over loopback,
// bench/lan/program-half.mjs), then between two Chromium contexts of one account
// (web/files/lan/test-pages/lan-bench.ts), run inside a network namespace it makes (root: `lo`
// up, a veth pair with 198.18.0.1), since headless Chromium offers no loopback candidates.
// Targets: the protocol at >= 80 % of its bare loop in each; the program's bare loop at least
// Chromium's. Then the GStreamer backend's own loop (64 MiB in 64 KiB pieces over 127.0.0.1, one
// unacknowledged; bench/lan/lan_native_bench.cpp), the ceiling the program's loops are read
// against. QUORVIN_LAN_RUNS sets the program's rounds and the native loop's runs (3).
import { benchBuild, buildHint } from "./bench-build.mjs";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { cleanup, program, root, runMain } from "../tests/gui/harness.mjs";
import { canMakeNamespace, runInNamespace } from "../tests/netns/lan-namespace.mjs";
import { programHalf } from "./lan/program-half.mjs";

const TARGET = 0.8;

await runMain(async () => {
  if (!canMakeNamespace()) {
    console.error("bench/lan.mjs makes a network namespace and needs root");
    return 2;
  }
  const runs = Number(process.env.QUORVIN_LAN_RUNS ?? 3);
  if (!existsSync(program)) {
    console.error(`${program} is missing: ${buildHint}`);
    return 2;
  }
  const programBefore = loadavg()[0].toFixed(1);
  const rounds = await programHalf(runs).finally(cleanup);
  console.log(`load average ${programBefore} before, ${loadavg()[0].toFixed(1)} after`);
  console.log("program (two instances of one user over loopback):");
  for (const [index, round] of rounds.entries())
    console.log(`  run ${index + 1}: protocol ${round.protocolMiBs.toFixed(1)} MiB/s, bare 64 KiB send-and-ack loop ${round.bareMiBs.toFixed(1)} MiB/s, ${((round.protocolMiBs / round.bareMiBs) * 100).toFixed(0)} %`);
  const median = (values) => [...values].sort((x, y) => x - y)[values.length >> 1];
  const programProtocol = median(rounds.map((r) => r.protocolMiBs));
  const programBare = median(rounds.map((r) => r.bareMiBs));
  const programRatio = median(rounds.map((r) => r.protocolMiBs / r.bareMiBs));
  console.log(`  medians: protocol ${programProtocol.toFixed(1)} MiB/s, bare ${programBare.toFixed(1)} MiB/s`);

  const before = loadavg()[0].toFixed(1);
  const child = await runInNamespace(process.execPath, ["scripts/run-ts.mjs", "files/lan/test-pages/lan-bench.ts"], {
    cwd: join(root, "web"),
    timeout: 900_000,
  });
  const after = loadavg()[0].toFixed(1);
  const { result } = child;
  if (result === null) {
    console.error(`the Chromium run gave no result (status ${child.status})\n${child.stderr}`);
    return 1;
  }
  if (!result.ok) {
    console.error(result.error);
    return 1;
  }
  console.log(`load average ${before} before, ${after} after`);
  console.log("Chromium (two contexts in a network namespace):");
  console.log(`  protocol, 64 MiB: ${result.protocolMiBs.toFixed(1)} MiB/s`);
  console.log(`  bare 64 KiB send-and-ack loop, 64 MiB: ${result.bareMiBs.toFixed(1)} MiB/s`);
  console.log("targets:");
  console.log(`  program: protocol >= ${TARGET * 100} % of its bare loop: ${(programRatio * 100).toFixed(0)} % ${programRatio >= TARGET ? "met" : "MISSED"}`);
  console.log(`  Chromium: protocol >= ${TARGET * 100} % of its bare loop: ${(result.ratio * 100).toFixed(0)} % ${result.ratio >= TARGET ? "met" : "MISSED"}`);
  console.log(`  program's bare loop >= Chromium's: ${programBare.toFixed(1)} vs ${result.bareMiBs.toFixed(1)} MiB/s ${programBare >= result.bareMiBs ? "met" : "MISSED"}`);
  return native_loop(runs);
});

/** The GStreamer backend alone, three runs. */
function native_loop(runs) {
  const program = process.env.QUORVIN_LAN_NATIVE_BENCH ?? join(benchBuild, "bench/lan/quorvin_lan_native_bench");
  if (!existsSync(program)) {
    console.error(`${program} is missing: ${buildHint}`);
    return 2;
  }
  console.log("GStreamer backend alone (two connections of one process over 127.0.0.1):");
  for (let run = 1; run <= runs; run++) {
    const before = loadavg()[0].toFixed(1);
    const native = spawnSync(program, [], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 300_000 });
    const line = (native.stdout ?? "").trim();
    if (native.status !== 0 || line.includes("bench failed")) {
      console.error(`${line}\n${native.stderr ?? native.error?.message ?? ""}`);
      return 1;
    }
    console.log(`  ${line}  (run ${run}, load ${before} → ${loadavg()[0].toFixed(1)})`);
  }
  return 0;
}
