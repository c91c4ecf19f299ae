#!/usr/bin/env node
// Catch-up benchmark: the periodic (60 s) deletion pass over 200 conversations with 1,000
// deletions each, through the chat core's `apply_deletions` with the service and the cache faked,
// measured by one page (bench/catch-up/page/bench.ts) in the program's WebKit and in Chromium:
// the pass's time, the longest task while it runs and the cache calls. Target: no task over
// 50 ms. Needs the bench build: build/bench/bench/catch-up/quorvin_catch_up_bench (or
// $QUORVIN_CATCH_UP_BENCH).
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { runPageBench } from "./page-bench.mjs";

await runPageBench(process.env.QUORVIN_CATCH_UP_BENCH ?? join(benchBuild, "bench/catch-up/quorvin_catch_up_bench"));
