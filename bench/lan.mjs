#!/usr/bin/env node
// Direct-transfer benchmark, Chromium half: 64 MiB through the LAN panel's protocol (reading,
// BLAKE3 on both sides, staging writes, an acknowledgement per 64 KiB) between two Chromium
// contexts of one account, beside a bare 64 KiB send-and-ack loop between the same two contexts
// (web/files/lan/test-pages/lan-bench.ts). Runs inside a network namespace it makes (root:
// `lo` up, a veth pair with 198.18.0.1), since headless Chromium offers no loopback candidates.
// Target: the protocol at >= 80 % of its bare loop. Then the GStreamer backend's own loop (64 MiB
// in 64 KiB pieces over 127.0.0.1, one unacknowledged; bench/lan/lan_native_bench.cpp), the
// ceiling the program's loops are read against.
import { benchBuild, buildHint } from "./bench-build.mjs";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { root, runMain } from "../tests/gui/harness.mjs";

const TARGET = 0.8;
const NAMESPACE = [
  "set -e",
  "ip link set lo up",
  "ip link add qv0 type veth peer name qv1",
  "ip addr add 198.18.0.1/24 dev qv0",
  "ip link set qv0 up",
  "ip link set qv1 up",
  "ip route add default dev qv0",
  'exec "$@"',
].join("\n");

await runMain(async () => {
  if (process.getuid?.() !== 0) {
    console.error("bench/lan.mjs makes a network namespace and needs root");
    return 2;
  }
  const before = loadavg()[0].toFixed(1);
  const child = spawnSync("unshare", ["-n", "sh", "-c", NAMESPACE, "sh", process.execPath, "scripts/run-ts.mjs", "files/lan/test-pages/lan-bench.ts"], {
    cwd: join(root, "web"),
    encoding: "utf8",
    timeout: 900_000,
  });
  const after = loadavg()[0].toFixed(1);
  let result;
  try {
    result = JSON.parse(child.stdout.trim().split("\n").at(-1) ?? "");
  } catch {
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
  console.log(`  protocol >= ${TARGET * 100} % of its bare loop: ${(result.ratio * 100).toFixed(0)} % ${result.ratio >= TARGET ? "met" : "MISSED"}`);
  return native_loop();
});

/** The GStreamer backend alone, three runs. */
function native_loop() {
  const program = process.env.QUORVIN_LAN_NATIVE_BENCH ?? join(benchBuild, "bench/lan/quorvin_lan_native_bench");
  if (!existsSync(program)) {
    console.error(`${program} is missing: ${buildHint}`);
    return 2;
  }
  console.log("GStreamer backend alone (two connections of one process over 127.0.0.1):");
  const runs = Number(process.env.QUORVIN_LAN_RUNS ?? 3);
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
