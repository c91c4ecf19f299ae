#!/usr/bin/env node
// App-lock benchmark: the median time of one PIN hash (`derive_pin_hash`, PBKDF2-HMAC-SHA-256
// with 210,000 rounds through Web Crypto) measured by one page (bench/app-lock/page/bench.ts) in
// the program's WebKit and in Chromium. Target: at most 500 ms in WebKit, so an unlock feels
// immediate. Needs the bench build: build/bench/bench/app-lock/quorvin_app_lock_bench (or
// $QUORVIN_APP_LOCK_BENCH) and the page-dist folder beside it.
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { root } from "../tests/gui/harness.mjs";
import { runPageBench } from "./page-bench.mjs";

await runPageBench(process.env.QUORVIN_APP_LOCK_BENCH ?? join(benchBuild, "bench/app-lock/quorvin_app_lock_bench"));
