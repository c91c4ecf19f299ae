#!/usr/bin/env node
// Avatar editor benchmark: on a 6000 × 4000 JPEG written with jpeg-js, the header check, the
// decode, the pick up to the first drawn crop, the median preview redraw while dragging and the
// 200 × 200 export, in the program's WebKit (build/bench/bench/avatar-editor/quorvin_avatar_editor_bench,
// or $QUORVIN_AVATAR_EDITOR_BENCH) and in Debian's Chromium through playwright-core. Targets:
// median redraw ≤ 8 ms, pick to crop view ≤ 2 s. Needs the bench build.
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { root } from "../tests/gui/harness.mjs";
import { runPageBench } from "./page-bench.mjs";

await runPageBench(process.env.QUORVIN_AVATAR_EDITOR_BENCH ?? join(benchBuild, "bench/avatar-editor/quorvin_avatar_editor_bench"), { resultName: "__avatarEditorBench" });
