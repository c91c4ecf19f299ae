#!/usr/bin/env node
// Transfer benchmark (`node bench/transfer.mjs [download|upload]`, both halves unless one is named).
// Download half: 1 GiB seeded on a private stand-in, downloaded by
// `download_attachment` with a writer through the whole pipeline (URL requests, storage GETs
// over loopback, open_chunk, BLAKE3, checkpoints, write_download_file) in the program's WebKit
// (quorvin_transfer_bench), each stage alone beside it (bench/transfer/page/bench.ts), and dd
// writing 1 GiB in 5 MiB blocks to the same disk. The web process's resident growth is sampled during the
// pipeline. The same page then runs in Chromium against the same stand-in (a fresh file), with a
// writer that drops the bytes (no shell there) and no write stage. Targets: the pipeline at
// >= 50 % of its slowest stage, growth < 256 MiB.
// Upload half (bench/transfer/page/upload.ts), on a private stand-in of its own for each engine:
// 1 GiB sent as a file message through `UploadManager` (placeholder, chunk digests, the session,
// read, hash, seal and PUT over loopback, the stand-in's completion, the final post) from a page
// file in the program's WebKit (built in memory) and in Chromium (picked from disk), and from an
// attachment handle in WebKit; beside them reading the source alone, BLAKE3 alone, seal alone and
// a bare PUT loop with 6 in flight (the stand-in's raw PUT rate with the same 5 MiB chunks) in
// the same run. Target: the pipeline at >= 50 % of its slowest stage.
// Needs the bench build (build/bench/bench/transfer/, or $QUORVIN_TRANSFER_BENCH).
import { benchBuild, buildHint } from "./bench-build.mjs";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { promisify } from "node:util";
import { makeHome, programEnv, runMain, startBus, startDisplay } from "../tests/gui/harness.mjs";
import { in_chromium } from "./page-bench.mjs";
import { GIB, writeContentFile } from "./content-file.mjs";
import { commName, descendants, rssKiB } from "./process-memory.mjs";
import { startStandin } from "./standin-process.mjs";

const run = promisify(execFile);
const program = process.env.QUORVIN_TRANSFER_BENCH ?? join(benchBuild, "bench/transfer/quorvin_transfer_bench");
const A = { accountNumber: "77001", displayName: "周宁", password: "pw-transfer-a" };
const B = { accountNumber: "77002", displayName: "林晓雨", password: "pw-transfer-b" };

async function control(url, method, path, body) {
  const response = await fetch(`${url}/__control${path}`, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`control ${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

async function ddGiB(target) {
  const start = process.hrtime.bigint();
  await run("dd", ["if=/dev/zero", `of=${target}`, "bs=5M", "count=1024M", "iflag=count_bytes", "conv=fsync", "status=none"]);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  rmSync(target, { force: true });
  return seconds;
}

/** A private stand-in with A and B and their direct conversation; answers it and the page's upload query. */
async function uploadStandin() {
  const standin = await startStandin();
  try {
    const seeded = await control(standin.url, "POST", "/seed", {
      users: [A, B],
      contacts: [[A.accountNumber, B.accountNumber]],
      conversations: [{ kind: "direct", members: [A.accountNumber, B.accountNumber] }],
    });
    const query = new URLSearchParams({ mode: "upload", service: standin.url, account: A.accountNumber, password: A.password, conversation: seeded.conversations[0] }).toString();
    return { standin, query };
  } catch (error) {
    standin.stop();
    throw error;
  }
}

/** The upload half in WebKit and then in Chromium, each against a fresh stand-in; answers the exit code. */
async function uploadHalf(data) {
  const source = join(data, "upload-source.bin");
  writeContentFile(source);
  console.log("Upload half:");
  const webkitSide = await uploadStandin();
  try {
    const display = await startDisplay(1280, 800);
    const bus = await startBus();
    const home = makeHome();
    const env = programEnv({ display, bus, home, extra: { XDG_DATA_HOME: join(data, "upload-page"), QUORVIN_TRANSFER_BENCH_QUERY: webkitSide.query, QUORVIN_TRANSFER_BENCH_FILE: source } });
    const webkit = await inWebKit(env);
    console.log("WebKit (the program's webview):");
    console.log(webkit.stdout.split("\n").filter((l) => !l.startsWith("mark ")).join("\n").trim());
    if (webkit.code !== 0 || /bench failed/.test(webkit.stdout)) {
      process.stderr.write(webkit.stderr);
      return 1;
    }
  } finally {
    webkitSide.standin.stop();
  }
  const chromiumSide = await uploadStandin();
  try {
    const chromium = await in_chromium(dirname(program) + "/page-dist", "benchResult", {
      query: `?${chromiumSide.query}`,
      timeoutMs: 1_800_000,
      before: async (page) => {
        await page.waitForSelector("#pick", { state: "attached", timeout: 60_000 });
        await page.setInputFiles("#pick", source);
      },
    });
    console.log("Chromium (the page file picked from disk):");
    console.log(chromium);
    return /bench failed/.test(chromium) ? 1 : 0;
  } finally {
    chromiumSide.standin.stop();
  }
}

/** Runs the WebKit half; answers its output and the web process's peak growth during the pipeline. */
async function inWebKit(env) {
  const child = spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  let baseline = null;
  let peak = 0;
  let sampling = null;
  const webProcess = () => descendants(child.pid).find((pid) => commName(pid).startsWith("WebKitWebProces"));
  const sample = () => {
    const pid = webProcess();
    if (pid) peak = Math.max(peak, rssKiB(pid));
  };
  child.stdout.on("data", (chunk) => {
    stdout += chunk;
    if (!sampling && stdout.includes("mark pipeline-start")) {
      const pid = webProcess();
      baseline = pid ? rssKiB(pid) : 0;
      peak = baseline;
      sampling = setInterval(sample, 50);
    }
    if (sampling && stdout.includes("mark pipeline-end")) {
      clearInterval(sampling);
      sampling = true;
    }
  });
  const code = await new Promise((done) => child.on("close", (exit, signal) => done(exit ?? signal)));
  if (sampling && sampling !== true) clearInterval(sampling);
  return { code, stdout, stderr, growthMiB: baseline === null ? NaN : (peak - baseline) / 1024 };
}

await runMain(async () => {
  const pageDist = join(dirname(program), "page-dist");
  if (!existsSync(program) || !existsSync(pageDist)) {
    console.error(`${program} is missing: ${buildHint}`);
    return 2;
  }
  const half = process.argv[2] ?? "both";
  if (!["both", "download", "upload"].includes(half)) {
    console.error(`usage: node bench/transfer.mjs [download|upload]`);
    return 2;
  }
  const data = mkdtempSync(join(dirname(program), "data-"));
  if (half === "upload") {
    try {
      return await uploadHalf(data);
    } finally {
      rmSync(data, { recursive: true, force: true });
    }
  }
  const standin = await startStandin();
  try {
    const floor = await ddGiB(join(data, "dd.bin"));
    console.log(`dd 1 GiB in 5 MiB blocks, conv=fsync: ${(1024 / floor).toFixed(0)} MiB/s`);
    const seeded = await control(standin.url, "POST", "/seed", {
      users: [A, B],
      contacts: [[A.accountNumber, B.accountNumber]],
      conversations: [{ kind: "direct", members: [A.accountNumber, B.accountNumber] }],
    });
    const queryFor = async (seed) => {
      const file = await control(standin.url, "POST", "/files", {
        conversationId: seeded.conversations[0], uploader: A.accountNumber, filename: "一吉.bin", size: GIB, mime: "application/octet-stream", seed, complete: true,
      });
      return new URLSearchParams({ service: standin.url, account: B.accountNumber, password: B.password, file: file.id, size: String(GIB) }).toString();
    };
    const query = await queryFor("transfer-bench");

    const display = await startDisplay(1280, 800);
    const bus = await startBus();
    const home = makeHome();
    const webkit = await inWebKit(programEnv({ display, bus, home, extra: { XDG_DATA_HOME: join(data, "page"), QUORVIN_TRANSFER_BENCH_QUERY: query } }));
    const report = webkit.stdout.split("\n").filter((l) => !l.startsWith("mark ")).join("\n").trim();
    console.log("WebKit (the program's webview):");
    console.log(report);
    console.log(`web process peak resident growth during the pipeline: ${webkit.growthMiB.toFixed(0)} MiB (target < 256 MiB: ${webkit.growthMiB < 256 ? "met" : "MISSED"})`);
    if (webkit.code !== 0 || /bench failed/.test(webkit.stdout)) {
      process.stderr.write(webkit.stderr);
      return 1;
    }
    // Each storage GET seals its 5 MiB on demand in the stand-in, which bounds both halves on a busy machine.
    const chromium = await in_chromium(pageDist, "benchResult", { query: `?${await queryFor("transfer-bench-chromium")}`, timeoutMs: 1_800_000 });
    console.log("Chromium (a writer that drops the bytes):");
    console.log(chromium);
    if (/bench failed/.test(chromium)) return 1;
    if (half === "download") return 0;
    standin.stop();
    return await uploadHalf(data);
  } finally {
    standin.stop();
    rmSync(data, { recursive: true, force: true });
  }
});
