// Helpers for tests that run the real program: a private X display and session bus per
// test, the program in a throw-away home, and X11 queries through xdotool and xprop.

import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, chmodSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
export const root = resolve(import.meta.dirname, "../..");
export const program = process.env.QUORVIN_BIN ?? join(root, "build/dev/shell/quorvin");
export const outputDir = process.env.QUORVIN_TEST_OUTPUT ?? join(root, "test-output");

const cleanups = [];
export async function cleanup() {
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch {
      // best effort
    }
  }
}

export function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

/** Polls `probe` until it answers a value other than undefined/false, or fails after `ms`. */
export async function waitFor(probe, ms = 10000, what = "condition") {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last !== undefined && last !== false && last !== null) return last;
    } catch (error) {
      last = error;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : String(last)}`);
}

function readLine(stream) {
  return new Promise((done, fail) => {
    let text = "";
    stream.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) done(text.slice(0, end).trim());
    });
    stream.on("error", fail);
    stream.on("end", () => fail(new Error("stream ended before a line")));
  });
}

/** Starts Xvfb with one screen of the given size; answers the DISPLAY value. */
export async function startDisplay(width = 1920, height = 1080) {
  const child = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  cleanups.push(async () => child.kill("SIGTERM"));
  const number = await readLine(child.stdout);
  return `:${number}`;
}

/** Starts a private session bus with nothing activatable; answers its address. */
export async function startBus() {
  const child = spawn(
    "dbus-daemon",
    ["--config-file", join(root, "tests/dbus/session.conf"), "--print-address=1", "--nofork"],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  cleanups.push(async () => child.kill("SIGTERM"));
  return readLine(child.stdout);
}

/** A throw-away home with private data and runtime folders. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "quorvin-gui-"));
  const runtime = join(home, "run");
  mkdirSync(runtime, { mode: 0o700 });
  chmodSync(runtime, 0o700);
  cleanups.push(async () => rmSync(home, { recursive: true, force: true }));
  return { home, runtime, data: join(home, "data") };
}

export function programEnv({ display, bus, home, lang = "zh_CN.UTF-8", extra = {} }) {
  const env = {
    PATH: process.env.PATH,
    HOME: home.home,
    XDG_DATA_HOME: home.data,
    XDG_RUNTIME_DIR: home.runtime,
    XDG_CONFIG_HOME: join(home.home, "config"),
    XDG_CACHE_HOME: join(home.home, "cache"),
    DISPLAY: display,
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    LANG: lang,
    QUORVIN_EPHEMERAL: "1",
    ...extra,
  };
  if (bus) env.DBUS_SESSION_BUS_ADDRESS = bus;
  return env;
}

/** Starts the program; answers {child, exited (promise of the exit code), stderr()}. */
export function launch(env, args = []) {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  child.stdout.on("data", () => {});
  const exited = new Promise((done) => child.on("exit", (code, signal) => done(code ?? signal)));
  cleanups.push(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await Promise.race([exited, sleep(2000)]);
      child.kill("SIGKILL");
    }
  });
  return { child, exited, stderr: () => stderr };
}

export async function x11(display, command, args) {
  const { stdout } = await run(command, args, { env: { ...process.env, DISPLAY: display }, timeout: 10000 });
  return stdout.trim();
}

/** The ids of the program's visible top-level windows whose title is `title`. */
export async function findWindows(display, title, { onlyVisible = true } = {}) {
  try {
    const args = ["search"];
    if (onlyVisible) args.push("--onlyvisible");
    args.push("--name", `^${title}$`);
    const out = await x11(display, "xdotool", args);
    return out ? out.split("\n") : [];
  } catch {
    return [];
  }
}

export async function geometry(display, id) {
  const out = await x11(display, "xdotool", ["getwindowgeometry", "--shell", id]);
  const values = Object.fromEntries(out.split("\n").map((line) => line.split("=")));
  return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}

export async function property(display, id, name) {
  return x11(display, "xprop", ["-id", id, name]);
}

export async function screenshot(display, name) {
  mkdirSync(outputDir, { recursive: true });
  const file = join(outputDir, name);
  await x11(display, "import", ["-window", "root", file]);
  return file;
}

export { writeFileSync };
