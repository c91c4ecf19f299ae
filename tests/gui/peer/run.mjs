#!/usr/bin/env node
// Runs the peer-connection GUI test program on a private X display and session bus and checks
// that the suite in WebKit reported "N passed, 0 failed".
import { resolve } from "node:path";
import { runMain, runSuiteProgram } from "../harness.mjs";

const given = process.env.QUORVIN_PEER_APP ?? process.argv[2];
if (!given) {
  console.error("usage: run.mjs <quorvin_peer_app>");
  process.exit(2);
}

await runMain(() => runSuiteProgram(resolve(given), "peer suite"));
