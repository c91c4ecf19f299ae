#!/usr/bin/env node
// Updater benchmark: a 200 MiB bundle of 20,000 entries downloaded and verified from the
// stand-in update server over loopback, then unpacked, against curl fetching the same file and
// unzip unpacking it (the floors); the peak resident memory growth of the download and
// unpacking; the resource hook's median time for a 100 KiB bundle file.
// Needs the bench build (build/bench/bench/update/quorvin_update_bench, or $QUORVIN_UPDATE_BENCH).
// Run: node bench/update.mjs (it runs itself again under tsx for the stand-in's client).
import { benchBuild, buildHint } from "./bench-build.mjs";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const program = process.env.QUORVIN_UPDATE_BENCH ?? join(benchBuild, "bench/update/quorvin_update_bench");

if (!process.env.QUORVIN_UPDATE_BENCH_TSX) {
  const child = spawn(process.execPath, ["--import", "tsx", fileURLToPath(import.meta.url)], {
    cwd: join(root, "tools/standin"),
    stdio: "inherit",
    env: { ...process.env, QUORVIN_UPDATE_BENCH_TSX: "1" },
  });
  child.on("exit", (code) => process.exit(code ?? 1));
} else {
  await main();
}

function timed(command, args) {
  const started = process.hrtime.bigint();
  const run = spawnSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 600_000 });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (run.status !== 0) throw new Error(`${command} failed: ${run.stderr}`);
  return { ms, stdout: run.stdout };
}

async function main() {
  if (!existsSync(program)) {
    console.error(`${program} is missing: ${buildHint}`);
    process.exit(2);
  }
  const { makeTestCertificates, startUpdateServer } = await import("../tools/standin/client.ts");
  const dir = mkdtempSync(join(os.tmpdir(), "quorvin-update-bench-"));
  const server = await startUpdateServer(await makeTestCertificates(join(dir, "tls")));
  try {
    const archive = join(dir, "bundle.zip");
    timed(program, ["make", archive]);
    const size = statSync(archive).size;
    const sha256 = timed("sha256sum", [archive]).stdout.split(" ")[0];
    await server.route({ path: "/files/bundle.zip", file: archive });
    await server.route({
      path: "/updates/latest.json",
      body: JSON.stringify({ schemaVersion: 1, resVersion: "26.9.0", resources: { desktop: { url: `${server.origin}/files/bundle.zip`, sha256, size } } }),
    });

    // Warm the page cache and the server once, then take the best of three for each.
    // curl to /dev/null is the network floor (the target); curl writing the file to the same
    // disk and flushing it, as the download does, is shown beside it.
    const curlNull = () => timed("curl", ["-sS", "--cacert", server.certificates.caFile, "-o", "/dev/null", `${server.origin}/files/bundle.zip`]).ms;
    const curl = () => {
      const out = join(dir, "curl.zip");
      const { ms } = timed("sh", ["-c", `curl -sS --cacert "$0" -o "$1" "$2" && sync "$1"`, server.certificates.caFile, out, `${server.origin}/files/bundle.zip`]);
      rmSync(out, { force: true });
      return ms;
    };
    const unzip = () => {
      const out = join(dir, `unzip-${Math.random().toString(36).slice(2)}`);
      const { ms } = timed("unzip", ["-q", archive, "-d", out]);
      rmSync(out, { recursive: true, force: true });
      return ms;
    };
    const ours = () => {
      const work = join(dir, `run-${Math.random().toString(36).slice(2)}`);
      const result = JSON.parse(timed(program, ["download", server.origin, server.certificates.caFile, work]).stdout);
      rmSync(work, { recursive: true, force: true });
      return result;
    };
    curlNull();
    const curlMs = Math.min(curlNull(), curlNull(), curlNull());
    const curlFileMs = Math.min(curl(), curl(), curl());
    const unzipMs = Math.min(unzip(), unzip(), unzip());
    const runs = [ours(), ours(), ours()];
    const best = (key) => Math.min(...runs.map((r) => r[key]));
    const downloadMs = best("downloadMs");
    const unpackMs = best("unpackMs");
    const rssGrowthMiB = Math.max(...runs.map((r) => r.rssGrowthKiB)) / 1024;
    const hookMs = best("hookMedianMs");

    const mib = size / 1048576;
    const line = (name, value, target, ok) => console.log(`${name.padEnd(44)} ${value.padEnd(28)} ${target.padEnd(18)} ${ok ? "met" : "MISSED"}`);
    console.log(`bundle: ${mib.toFixed(1)} MiB, 20,000 entries (stored), loopback HTTPS`);
    line("download + verification", `${downloadMs.toFixed(0)} ms (${(mib / (downloadMs / 1000)).toFixed(0)} MiB/s)`, "", true);
    line("curl floor (to /dev/null)", `${curlMs.toFixed(0)} ms (${(mib / (curlMs / 1000)).toFixed(0)} MiB/s)`, "", true);
    line("curl to a file, flushed", `${curlFileMs.toFixed(0)} ms (${(mib / (curlFileMs / 1000)).toFixed(0)} MiB/s)`, "", true);
    line("download speed vs curl to /dev/null", `${((curlMs / downloadMs) * 100).toFixed(0)} %`, ">= 70 %", curlMs / downloadMs >= 0.7);
    line("unpacking", `${unpackMs.toFixed(0)} ms`, "", true);
    line("unzip floor", `${unzipMs.toFixed(0)} ms`, "", true);
    line("unpacking vs unzip", `${(unpackMs / unzipMs).toFixed(2)} x`, "<= 1.5 x", unpackMs / unzipMs <= 1.5);
    line("peak resident memory growth", `${rssGrowthMiB.toFixed(1)} MiB`, "< 32 MiB", rssGrowthMiB < 32);
    line("resource hook median, 100 KiB file", `${hookMs.toFixed(3)} ms`, "<= 1 ms", hookMs <= 1);
  } finally {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
