#!/usr/bin/env node
// Runs the message-cache GUI test program twice on a private X display and session bus over one
// cache directory: the first run stores and deletes, the second reads what the first left in
// SQLite. Each run must report "N passed, 0 failed".
import { spawn } from "node:child_process";
import { join, resolve } from "node:path";
import { makeHome, programEnv, runMain, sleep, startBus, startDisplay } from "../harness.mjs";

const given = process.env.QUORVIN_MESSAGE_CACHE_GUI_APP ?? process.argv[2];
if (!given) {
  console.error("usage: run.mjs <quorvin_message_cache_gui_app>");
  process.exit(2);
}
const program = resolve(given);

async function runOnce(env) {
  const child = spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const code = await new Promise((done) => {
    child.on("exit", (exit, signal) => done(exit ?? signal));
    child.on("error", (error) => done(error.message));
  });
  await sleep(10);
  return { code, stdout, stderr };
}

await runMain(async () => {
  const display = await startDisplay(1280, 800);
  const bus = await startBus();
  const home = makeHome();
  const dir = join(home.home, "app-data");
  for (const run of ["1", "2"]) {
    const env = programEnv({ display, bus, home, extra: { QUORVIN_MESSAGE_CACHE_DIR: dir, QUORVIN_MESSAGE_CACHE_RUN: run } });
    const { code, stdout, stderr } = await runOnce(env);
    process.stdout.write(`run ${run}:\n${stdout}`);
    const summary = stdout.match(/^(\d+) passed, (\d+) failed$/m);
    if (code !== 0 || !summary || summary[2] !== "0" || Number(summary[1]) === 0) {
      process.stderr.write(stderr);
      console.error(`message-cache suite failed in run ${run} (exit ${code})`);
      return 1;
    }
  }
  return 0;
});
