#!/usr/bin/env node
// Interface message-cache benchmark: one new message stored into a full memory layer (20 × 200
// records of about 1 KB) with the shell's IPC faked and with the real cache commands, and the
// read of a 200-message conversation through `account_cached_messages`, conversion included;
// measured by one page (bench/interface-cache/page/bench.ts) in the program's WebKit and in
// Chromium (where no shell runs: the faked figures only). Needs the bench build: the program is
// build/bench/bench/interface-cache/quorvin_interface_cache_bench (or $QUORVIN_INTERFACE_CACHE_BENCH).
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { root } from "../tests/gui/harness.mjs";
import { runPageBench } from "./page-bench.mjs";

await runPageBench(process.env.QUORVIN_INTERFACE_CACHE_BENCH ?? join(benchBuild, "bench/interface-cache/quorvin_interface_cache_bench"));
