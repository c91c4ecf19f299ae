#!/usr/bin/env node
// Press-and-drag selection benchmark: a 3 s auto-scrolling drag over the 300-row test page, its
// script time per frame, measured by one page (bench/quick-select/page/bench.ts) in the program's
// WebKit and in Chromium. Needs the bench build: build/bench/bench/quick-select/quorvin_quick_select_bench
// (or $QUORVIN_QUICK_SELECT_BENCH) and its page the page-dist folder beside it.
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { runPageBench } from "./page-bench.mjs";

await runPageBench(process.env.QUORVIN_QUICK_SELECT_BENCH ?? join(benchBuild, "bench/quick-select/quorvin_quick_select_bench"));
