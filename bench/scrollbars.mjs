#!/usr/bin/env node
// Overlay-scrollbar benchmark: the controller's work per animation frame while a page with 20
// served scrollers and a 2,000-row list scrolls, measured by one page (bench/scrollbars/page/bench.ts)
// in the program's WebKit and in Chromium. Needs the bench build: build/bench/bench/scrollbars/quorvin_scrollbar_bench
// (or $QUORVIN_SCROLLBAR_BENCH) and its page the page-dist folder beside it.
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { root } from "../tests/gui/harness.mjs";
import { runPageBench } from "./page-bench.mjs";

await runPageBench(process.env.QUORVIN_SCROLLBAR_BENCH ?? join(benchBuild, "bench/scrollbars/quorvin_scrollbar_bench"));
