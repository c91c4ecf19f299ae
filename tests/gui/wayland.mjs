// Helpers for tests in a Wayland session without an X server: weston's headless compositor with
// a private runtime folder, the fake desktop portal on the test's bus, a trap that counts X
// connection attempts, and a pattern image for the portal to hand out.

import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { outputDir, programEnv, readLines, root, sleep, waitFor } from "./harness.mjs";

const run = promisify(execFile);
const cleanups = [];

/** Ends what these helpers started, last first. */
export async function cleanupWayland() {
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch {
      // best effort
    }
  }
}

/**
 * Starts weston's headless back end (pixman renderer, so screenshots have pixels) with one output
 * of the given size, its socket in `runtime` (a folder of its own when not given); answers
 * {runtime, display (the socket's absolute path), screenshot(name), log()}. No Xwayland.
 */
export async function startWayland(width = 1920, height = 1080, { runtime: given } = {}) {
  const runtime = given ?? mkdtempSync(join(tmpdir(), "quorvin-weston-"));
  const config = join(runtime, "weston.ini");
  writeFileSync(config, [
    "[core]", "idle-time=0",
    "[shell]", "panel-position=none", "background-color=0xff336699", "locking=false", "animation=none",
    "startup-animation=none",
    "[keyboard]", "vt-switching=false",
  ].join("\n") + "\n");
  // --debug lets any client take a screenshot (weston-screenshooter).
  const child = spawn("weston", [
    "--backend=headless-backend.so", "--use-pixman", `--width=${width}`, `--height=${height}`,
    "--socket=wayland-quorvin", `--config=${config}`, "--debug",
  ], { env: { PATH: process.env.PATH, XDG_RUNTIME_DIR: runtime, HOME: runtime }, cwd: runtime, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  child.stdout.on("data", (chunk) => (log += chunk));
  child.stderr.on("data", (chunk) => (log += chunk));
  const exited = new Promise((done) => child.on("exit", (code) => done(code)));
  cleanups.push(async () => {
    child.kill("SIGTERM");
    await Promise.race([exited, sleep(3000)]);
    if (!given) rmSync(runtime, { recursive: true, force: true });
  });
  const display = join(runtime, "wayland-quorvin");
  await Promise.race([
    waitFor(() => existsSync(display) && log.includes("launching"), 15000, "weston's socket"),
    exited.then((code) => { throw new Error(`weston exited (${code}):\n${log}`); }),
  ]);
  const screenshot = async (name) => {
    const shots = mkdtempSync(join(runtime, "shot-"));
    await run("weston-screenshooter", [], {
      cwd: shots, env: { PATH: process.env.PATH, XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: "wayland-quorvin" }, timeout: 10000,
    });
    mkdirSync(outputDir, { recursive: true });
    const file = join(outputDir, name);
    renameSync(join(shots, readdirSync(shots)[0]), file);
    return file;
  };
  return { runtime, display, screenshot, log: () => log };
}

/**
 * A listener on the abstract socket an X client of display ":n" connects to first (Xlib and xcb
 * on Linux): answers {display, attempts()} — how many connections it took. Nothing answers them,
 * so a client that tried gets no display.
 */
export async function startXTrap() {
  for (let number = 600 + Math.floor(Math.random() * 300); ; number++) {
    const server = createServer((socket) => {
      attempts++;
      socket.destroy();
    });
    let attempts = 0;
    const listening = await new Promise((done) => {
      server.once("error", () => done(false));
      server.listen(`\0/tmp/.X11-unix/X${number}`, () => done(true));
    });
    if (!listening) continue;
    cleanups.push(async () => server.close());
    return { display: `:${number}`, attempts: () => attempts };
  }
}

/**
 * The program's environment in the Wayland session `wayland`, with DISPLAY at `xTrap` when given.
 * The socket is named as a desktop names it, inside the runtime folder, when `home`'s runtime
 * folder is the compositor's (WebKit's sandbox lets its processes reach the socket only so).
 */
export function waylandProgramEnv({ wayland, bus, home, xTrap, extra = {} }) {
  const socket = home.runtime === wayland.runtime ? "wayland-quorvin" : wayland.display;
  const env = programEnv({ display: xTrap?.display ?? "", bus, home, extra: {
    WAYLAND_DISPLAY: socket, XDG_SESSION_TYPE: "wayland", GDK_BACKEND: "wayland", ...extra,
  } });
  if (!xTrap) delete env.DISPLAY;
  return env;
}

/** The pattern a portal image of this test holds at (x, y). */
export const patternAt = (x, y) => [x & 255, y & 255, (7 * x + 13 * y) & 255];

/** Writes a PNG of `width` × `height` with patternAt's pixels; answers its path. */
export async function writePatternPng(dir, width, height) {
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) rgb.set(patternAt(x, y), (y * width + x) * 3);
  const file = join(dir, "portal-screen.png");
  await new Promise((done, fail) => {
    const child = spawn("convert", ["-size", `${width}x${height}`, "-depth", "8", "rgb:-", `png24:${file}`], { stdio: ["pipe", "ignore", "inherit"] });
    child.on("error", fail);
    child.on("exit", (code) => (code === 0 ? done() : fail(new Error(`convert exited ${code}`))));
    child.stdin.end(rgb);
  });
  return file;
}

/**
 * The fake portal (tests/gui/fake_portal.py) on the bus of `env`, handing out `image`;
 * `shortcuts: false` leaves the GlobalShortcuts interface out. Answers {answer(mode), calls(),
 * activate(id)}.
 */
export async function startPortal(env, { image, shortcuts = true }) {
  const args = [join(root, "tests/gui/fake_portal.py"), `--image=${image}`];
  if (!shortcuts) args.push("--no-shortcuts");
  const child = spawn("/usr/bin/python3", args, { env, stdio: ["pipe", "pipe", "inherit"] });
  cleanups.push(async () => child.kill("SIGTERM"));
  const next = readLines(child);
  const ready = await Promise.race([next(), sleep(10000).then(() => "timed out")]);
  if (ready !== "ready") throw new Error(`fake portal: ${ready}`);
  const request = async (text) => {
    child.stdin.write(text + "\n");
    return next();
  };
  return {
    answer: async (mode) => {
      if ((await request(`answer ${mode}`)) !== "ok") throw new Error("fake portal refused the mode");
    },
    calls: async () => JSON.parse(await request("calls")),
    activate: (id) => request(`activate ${id}`),
    stop: () => child.kill("SIGTERM"),
  };
}

/** A FIFO for the capture helper's test input ($QUORVIN_CAPTURE_INPUT); answers {path, send(...lines)}. */
export async function captureInput(dir) {
  const path = join(dir, "capture-input");
  await run("mkfifo", ["-m", "600", path]);
  return {
    path,
    // Opening a FIFO for writing waits for its reader: the helper holds it open while it runs.
    send: (...lines) => new Promise((done, fail) => {
      const writer = spawn("/bin/sh", ["-c", 'printf "%s\\n" "$@" > "$0"', path, ...lines], { stdio: "ignore" });
      const timer = setTimeout(() => writer.kill("SIGKILL"), 10000);
      writer.on("exit", (code) => {
        clearTimeout(timer);
        code === 0 ? done() : fail(new Error(`capture input not taken (${code})`));
      });
    }),
  };
}
