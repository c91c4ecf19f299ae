#!/usr/bin/env node
// Group members benchmark: the sort and search a keystroke runs over a roster of 5,000, and
// opening the member directory of 5,000 to its first painted row, measured by one page
// (bench/group-members/page/bench.ts) in the program's WebKit and in Chromium. Targets: median
// ≤ 5 ms per keystroke; ≤ 250 ms to the first painted row. Needs the bench build:
// build/bench/bench/group-members/quorvin_group_members_bench (or $QUORVIN_GROUP_MEMBERS_BENCH) and its page-dist.
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { runPageBench } from "./page-bench.mjs";

await runPageBench(process.env.QUORVIN_GROUP_MEMBERS_BENCH ?? join(benchBuild, "bench/group-members/quorvin_group_members_bench"));
