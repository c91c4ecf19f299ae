#!/usr/bin/env node
// Runs the cached-files GUI test program on a private X display and session bus, with a fake
// file manager on that bus and test handlers for folders and text files registered through
// mimeapps.list in the test's own XDG folders; checks that the suite reported "N passed, 0 failed".
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { basename, join, resolve } from "node:path";
import { makeHome, programEnv, runMain, runToExit, startBus, startDisplay, suitePassed } from "../harness.mjs";

const given = process.env.QUORVIN_FILES_GUI_APP ?? process.argv[2];
const program = given && resolve(given);
if (!program) {
  console.error("usage: run.mjs <quorvin_files_gui_app>");
  process.exit(2);
}

function desktopFolders(dir) {
  // The system's MIME database, but none of its applications.
  mkdirSync(join(dir, "share"), { recursive: true });
  for (const name of ["mime", "icons", "glib-2.0"]) symlinkSync(join("/usr/share", name), join(dir, "share", name));
  mkdirSync(join(dir, "empty"));
  mkdirSync(join(dir, "saved"));
  let mimeapps = "[Default Applications]\n";
  for (const [kind, type] of [["folder", "inode/directory"], ["text", "text/plain"]]) {
    const handler = join(dir, `${kind}.sh`);
    const received = join(dir, `${kind}.received`);
    writeFileSync(handler, `#!/bin/sh\nprintf '%s' "$1" > '${received}.part'\nmv '${received}.part' '${received}'\n`);
    chmodSync(handler, 0o700);
    mkdirSync(join(dir, "data/applications"), { recursive: true });
    writeFileSync(join(dir, "data/applications", `quorvin-test-${kind}.desktop`),
      `[Desktop Entry]\nType=Application\nName=Test\nExec=${handler} %u\nMimeType=${type};\nNoDisplay=true\n`);
    mimeapps += `${type}=quorvin-test-${kind}.desktop\n`;
  }
  mkdirSync(join(dir, "config"), { recursive: true });
  writeFileSync(join(dir, "config/mimeapps.list"), mimeapps);
}

async function startFileManager(env, record) {
  const child = spawn("/usr/bin/python3", [join(import.meta.dirname, "fake_file_manager.py"), record], {
    env, stdio: ["ignore", "pipe", "inherit"],
  });
  await new Promise((done, fail) => {
    child.stdout.on("data", (text) => String(text).includes("ready") && done());
    child.on("exit", (code) => fail(new Error(`the fake file manager ended (${code})`)));
  });
  return child;
}

await runMain(async () => {
  const display = await startDisplay(1280, 800);
  const bus = await startBus();
  const home = makeHome();
  desktopFolders(home.home);
  const env = programEnv({
    display, bus, home,
    extra: {
      XDG_DATA_HOME: join(home.home, "data"),
      XDG_CONFIG_HOME: join(home.home, "config"),
      XDG_DATA_DIRS: join(home.home, "share"),
      XDG_CONFIG_DIRS: join(home.home, "empty"),
      GSETTINGS_BACKEND: "memory",
      QUORVIN_FILES_TEST_DIR: home.home,
      QUORVIN_FILES_TEST_PROGRAM: basename(program),
      QUORVIN_FILES_TEST_STALL: process.env.QUORVIN_FILES_TEST_STALL ?? "",
    },
  });
  const manager = await startFileManager(env, join(home.home, "shown-items"));
  const run = await runToExit(program, env);
  if (manager.exitCode === null) manager.kill("SIGTERM");
  process.stdout.write(run.stdout);
  return suitePassed(run, "cached-files suite") ? 0 : 1;
});
