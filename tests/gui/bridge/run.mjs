#!/usr/bin/env node
// Runs the bridge GUI test program on a private X display and session bus and checks that
// the suite in WebKit reported "N passed, 0 failed".
import { spawn } from "node:child_process";
import { resolve } from "node:path";
import { cleanup, makeHome, programEnv, sleep, startBus, startDisplay } from "../harness.mjs";

const given = process.env.QUORVIN_BRIDGE_APP ?? process.argv[2];
const program = given && resolve(given);
if (!program) {
  console.error("usage: run.mjs <quorvin_bridge_app>");
  process.exit(2);
}

async function main() {
  const display = await startDisplay(1280, 800);
  const bus = await startBus();
  const home = makeHome();
  const child = spawn(program, [], { env: programEnv({ display, bus, home }), stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const code = await new Promise((done) => {
    child.on("exit", (exit, signal) => done(exit ?? signal));
    child.on("error", (error) => done(error.message));
  });
  await sleep(10);
  process.stdout.write(stdout);
  const summary = stdout.match(/^(\d+) passed, (\d+) failed$/m);
  if (code !== 0 || !summary || summary[2] !== "0" || Number(summary[1]) === 0) {
    process.stderr.write(stderr);
    console.error(`bridge suite failed (exit ${code})`);
    return 1;
  }
  return 0;
}

let status = 1;
try {
  status = await main();
} catch (error) {
  console.error(error);
} finally {
  await cleanup();
}
process.exit(status);
