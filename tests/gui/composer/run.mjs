#!/usr/bin/env node
// Runs the composer GUI test program on a private X display and session bus: puts a text on the
// X clipboard with xclip, presses Ctrl+V on the program's window with xdotool until the suite
// ends, and checks that the suite reported "N passed, 0 failed".
import { spawn } from "node:child_process";
import { resolve } from "node:path";
import { findWindows, makeHome, programEnv, runMain, sleep, startBus, startDisplay, x11 } from "../harness.mjs";

const given = process.env.QUORVIN_COMPOSER_GUI_APP ?? process.argv[2];
const program = given && resolve(given);
if (!program) {
  console.error("usage: run.mjs <quorvin_composer_gui_app>");
  process.exit(2);
}

const TEXT = "剪贴板里的文字 😀 ok";

await runMain(async () => {
  const display = await startDisplay(1280, 800);
  const bus = await startBus();
  const home = makeHome();
  const env = programEnv({ display, bus, home, extra: { GSETTINGS_BACKEND: "memory" } });
  // xclip keeps serving the selection from a process of its own once its input ends.
  const clip = spawn("xclip", ["-i", "-selection", "clipboard"], { env, stdio: ["pipe", "ignore", "inherit"] });
  clip.stdin.end(Buffer.from(TEXT, "utf8"));
  await new Promise((done) => clip.on("exit", done));

  const child = spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((done) => {
    child.on("exit", (exit, signal) => done(exit ?? signal));
    child.on("error", (error) => done(error.message));
  });
  let code;
  let pressed = 0;
  for (;;) {
    const over = await Promise.race([exited, sleep(500).then(() => undefined)]);
    if (over !== undefined) {
      code = over;
      break;
    }
    const [id] = await findWindows(display, "quorvin-test-main");
    if (!id) continue;
    try {
      await x11(display, "xdotool", ["windowfocus", "--sync", id]);
      await x11(display, "xdotool", ["key", "--clearmodifiers", "ctrl+v"]);
      pressed += 1;
    } catch {
      // The window may be going away as the suite ends.
    }
  }
  process.stdout.write(stdout);
  const summary = stdout.match(/^(\d+) passed, (\d+) failed$/m);
  if (code !== 0 || !summary || summary[2] !== "0" || Number(summary[1]) === 0) {
    process.stderr.write(stderr);
    console.error(`composer suite failed (exit ${code}, ${pressed} presses)`);
    return 1;
  }
  return 0;
});
