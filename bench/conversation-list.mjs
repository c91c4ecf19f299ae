#!/usr/bin/env node
// Conversation list benchmark: `visible_conversations` over 2,000 conversations and 20,000 held
// messages, without and with a two-character query, in the program's WebKit
// (build/bench/bench/conversation-list/quorvin_conversation_list_bench, or $QUORVIN_CONVERSATION_LIST_BENCH)
// and in Debian's Chromium through playwright-core. Targets: median ≤ 2 ms without and ≤ 16 ms
// with the query. Needs the bench build.
import { benchBuild } from "./bench-build.mjs";
import { join } from "node:path";
import { root } from "../tests/gui/harness.mjs";
import { runPageBench } from "./page-bench.mjs";

await runPageBench(process.env.QUORVIN_CONVERSATION_LIST_BENCH ?? join(benchBuild, "bench/conversation-list/quorvin_conversation_list_bench"), { resultName: "__conversationListBench" });
