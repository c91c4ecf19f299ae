#!/usr/bin/env node
// Composer benchmark: a keystroke with 16,000 characters in the field (to the next frame, and the
// work before it) and the mention filter over a 5,000-member roster, measured by one page
// (bench/composer/page/bench.ts) in the program's WebKit and in Chromium. Targets: ≤ 16 ms to
// the next frame; ≤ 4 ms for the filter. Needs the bench build:
// build/bench/bench/composer/quorvin_composer_bench (or $QUORVIN_COMPOSER_BENCH) and its page-dist.
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { root } from "../tests/gui/harness.mjs";
import { runPageBench } from "./page-bench.mjs";

await runPageBench(process.env.QUORVIN_COMPOSER_BENCH ?? join(benchBuild, "bench/composer/quorvin_composer_bench"));
