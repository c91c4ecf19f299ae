#!/usr/bin/env node
// Voice encoder benchmark: the MP3 encoder worker's time for 60 s of 48 kHz PCM, measured by one
// page (bench/voice/page/bench.ts) in the program's WebKit and in Chromium. Needs the bench build:
// the program is build/bench/bench/voice/quorvin_voice_bench (or $QUORVIN_VOICE_BENCH) and its
// page the page-dist folder beside it.
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { runPageBench } from "./page-bench.mjs";

await runPageBench(process.env.QUORVIN_VOICE_BENCH ?? join(benchBuild, "bench/voice/quorvin_voice_bench"));
