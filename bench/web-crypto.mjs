#!/usr/bin/env node
// File-crypto benchmark: sealing and opening 5 MiB chunks, BLAKE3 over 64 MiB and one backup-key
// derivation, measured by one page (bench/web-crypto/page/bench.ts) in the program's WebKit and
// in Chromium. Needs the bench build: the program is build/bench/bench/web-crypto/quorvin_web_crypto_bench
// (or $QUORVIN_WEB_CRYPTO_BENCH) and its page the page-dist folder beside it.
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { root } from "../tests/gui/harness.mjs";
import { runPageBench } from "./page-bench.mjs";

// Sealing and opening in the program's WebKit, with the file key imported once per file.
const FLOOR_MBS = 150;
const targets = (webkit) =>
  ["seal_chunk", "open_chunk"].map((name) => {
    const mbs = Number((webkit.match(new RegExp(`${name}, 5 MiB chunks: median (\\d+) MB/s`)) ?? [])[1]);
    return `${name} in WebKit >= ${FLOOR_MBS} MB/s: ${mbs} MB/s ${mbs >= FLOOR_MBS ? "met" : "MISSED"}`;
  });

await runPageBench(process.env.QUORVIN_WEB_CRYPTO_BENCH ?? join(benchBuild, "bench/web-crypto/quorvin_web_crypto_bench"), { targets });
