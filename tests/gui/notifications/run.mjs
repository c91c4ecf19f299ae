#!/usr/bin/env node
// Runs the notification controller's GUI test program on a private X display and session bus
// with the stand-in notification server on that bus, answers the page's questions about the
// toasts ("ASK {op: calls | invoke}") and checks that the suite reported "N passed, 0 failed".
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { resolve } from "node:path";
import { makeHome, programEnv, readLines, runMain, startBus, startDisplay } from "../harness.mjs";

const app = process.env.QUORVIN_NOTIFICATIONS_GUI_APP ?? process.argv[2];
const server_script = process.env.QUORVIN_FAKE_NOTIFICATIONS ?? resolve(import.meta.dirname, "../../../shell/notifications_fake_server.py");
if (!app) {
  console.error("usage: run.mjs <quorvin_notifications_gui_app>");
  process.exit(2);
}

async function main() {
  const display = await startDisplay(1280, 800);
  const bus = await startBus();
  const env = programEnv({ display, bus, home: makeHome() });
  // Debian's interpreter: the server needs its python3-dbus and python3-gi.
  const server = spawn("/usr/bin/python3", [server_script], { env, stdio: ["pipe", "pipe", "inherit"] });
  const from_server = readLines(server);
  const server_gone = new Promise((_, fail) => server.on("exit", (code) => fail(new Error(`the notification server ended (${code})`))));
  server_gone.catch(() => {});
  try {
    if ((await Promise.race([from_server(), server_gone])) !== "ready") throw new Error("the notification server did not start");
    const request = async (text) => {
      server.stdin.write(text + "\n");
      return Promise.race([from_server(), server_gone]);
    };
    const program = spawn(resolve(app), [], { env, stdio: ["pipe", "pipe", "pipe"] });
    let stderr = "";
    program.stderr.on("data", (chunk) => (stderr += chunk));
    const exited = new Promise((done) => program.on("exit", (code, signal) => done(code ?? signal)));
    let summary = null;
    createInterface({ input: program.stdout }).on("line", async (line) => {
      if (!line.startsWith("ASK ")) {
        console.log(line);
        summary = line.match(/^(\d+) passed, (\d+) failed$/) ?? summary;
        return;
      }
      const question = JSON.parse(line.slice(4));
      const answer = await (question.op === "calls" ? request("calls") : request(`invoke ${Number(question.id)} default`)).catch(
        (error) => `error: ${error.message}`,
      );
      program.stdin.write(answer + "\n");
    });
    const code = await exited;
    if (code !== 0 || !summary || summary[2] !== "0" || Number(summary[1]) === 0) {
      process.stderr.write(stderr);
      console.error(`notification controller suite failed (exit ${code})`);
      return 1;
    }
    return 0;
  } finally {
    server.kill("SIGTERM");
  }
}

await runMain(main);
