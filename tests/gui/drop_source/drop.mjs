// Dropping files on a window from another program: drop_source.py offers the paths as
// text/uri-list and xdotool presses on it, moves onto the target point and releases, as a user
// dragging from a file manager would.

import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";

const script = join(import.meta.dirname, "drop_source.py");

function run(display, args) {
  return new Promise((done, fail) => {
    const child = spawn("xdotool", args, { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    child.on("error", fail);
    child.on("exit", (code) => (code === 0 ? done() : fail(new Error(`xdotool ${args.join(" ")}: ${code} ${stderr}`))));
  });
}

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

/**
 * Drags `paths` from a drop source at `from` ([x, y], the top left of its small window) to the
 * root point `to` ([x, y]) and releases there. Answers "dropped" when the target took the drop,
 * else "failed <reason>" (no-target, cancelled, …). The source window must not cover `to`.
 */
export async function dropPaths(display, paths, to, { from = [0, 0], timeoutMs = 20000 } = {}) {
  const child = spawn("/usr/bin/python3", [script, "--at", `${from[0]},${from[1]}`, ...paths], {
    env: { ...process.env, DISPLAY: display, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const lines = createInterface({ input: child.stdout });
  const queue = [];
  const waiting = [];
  lines.on("line", (line) => (waiting.length ? waiting.shift()(line) : queue.push(line)));
  const exited = new Promise((done) => child.on("exit", (code, signal) => done(code ?? signal)));
  const nextLine = (what) =>
    Promise.race([
      queue.length ? Promise.resolve(queue.shift()) : new Promise((done) => waiting.push(done)),
      exited.then((code) => Promise.reject(new Error(`drop source exited (${code}) before ${what}: ${stderr}`))),
      pause(timeoutMs).then(() => Promise.reject(new Error(`drop source: no ${what} in ${timeoutMs} ms: ${stderr}`))),
    ]);
  try {
    const ready = await nextLine("its window");
    if (!ready.startsWith("ready ")) throw new Error(`drop source: ${ready}`);
    const [x, y] = [from[0] + 40, from[1] + 40];
    await run(display, ["mousemove", "--sync", String(x), String(y)]);
    await run(display, ["mousedown", "1"]);
    // Past GTK's drag threshold inside the source, then onto the target in steps, so both sides
    // see motion (the target answers each position before the drop).
    for (let i = 1; i <= 3; i++) {
      await run(display, ["mousemove", String(x + 8 * i), String(y + 8 * i)]);
      await pause(30);
    }
    const steps = 12;
    for (let i = 1; i <= steps; i++) {
      const px = Math.round(x + 24 + ((to[0] - x - 24) * i) / steps);
      const py = Math.round(y + 24 + ((to[1] - y - 24) * i) / steps);
      await run(display, ["mousemove", String(px), String(py)]);
      await pause(40);
    }
    // Rest on the target until it has answered the last position.
    await pause(300);
    await run(display, ["mouseup", "1"]);
    return await nextLine("the drag's end");
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await Promise.race([exited, pause(2000)]);
  }
}
