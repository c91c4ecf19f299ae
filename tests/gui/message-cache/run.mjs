#!/usr/bin/env node
// Runs the message-cache GUI test program twice on a private X display and session bus over one
// cache directory: the first run stores and deletes, the second reads what the first left in
// SQLite. Each run must report "N passed, 0 failed".
import { join, resolve } from "node:path";
import { makeHome, programEnv, runMain, runToExit, startBus, startDisplay, suitePassed } from "../harness.mjs";

const given = process.env.QUORVIN_MESSAGE_CACHE_GUI_APP ?? process.argv[2];
if (!given) {
  console.error("usage: run.mjs <quorvin_message_cache_gui_app>");
  process.exit(2);
}
const program = resolve(given);

await runMain(async () => {
  const display = await startDisplay(1280, 800);
  const bus = await startBus();
  const home = makeHome();
  const dir = join(home.home, "app-data");
  for (const run of ["1", "2"]) {
    const env = programEnv({ display, bus, home, extra: { QUORVIN_MESSAGE_CACHE_DIR: dir, QUORVIN_MESSAGE_CACHE_RUN: run } });
    const result = await runToExit(program, env);
    process.stdout.write(`run ${run}:\n${result.stdout}`);
    if (!suitePassed(result, `message-cache suite in run ${run}`)) return 1;
  }
  return 0;
});
