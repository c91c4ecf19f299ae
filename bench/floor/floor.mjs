// The platform's floor (bench/floor/floor.cpp) started beside the program: its first script's
// time and, with "--ipc", its command figures.
import { benchBuild, buildHint } from "../bench-build.mjs";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { root, sleep } from "../../tests/gui/harness.mjs";

export const floorProgram = process.env.QUORVIN_FLOOR ?? join(benchBuild, "bench/floor/quorvin_floor");

export function requireFloor() {
  if (!existsSync(floorProgram)) throw new Error(`${floorProgram} is missing: ${buildHint}`);
}

/**
 * Starts the floor; answers {child, exited, marks, line(key), report(), stop()}. `line` waits
 * for the first output line starting with `key`; `report` for the "--ipc" figures.
 */
export function launchFloor(env, args = []) {
  const child = spawn(floorProgram, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stderr.on("data", () => {});
  const waiting = new Map();
  const seen = new Map();
  const marks = new Map();
  let report = [];
  let reporting = false;
  createInterface({ input: child.stdout }).on("line", (text) => {
    // A report runs over several lines until the program exits.
    if (reporting) return void report.push(text);
    const [key, ...rest] = text.split(" ");
    if (key === "report") {
      reporting = true;
      report = [rest.join(" ")];
      return;
    }
    if (key === "mark") return void marks.set(rest[0], Number(rest[1]));
    if (!seen.has(key)) seen.set(key, rest.join(" "));
    waiting.get(key)?.(rest.join(" "));
  });
  const exited = new Promise((done) => child.on("exit", (code, signal) => done(code ?? signal)));
  return {
    child,
    exited,
    /** The floor's start-up steps so far: name → ms since the epoch. */
    marks,
    line: (key, ms = 30000) =>
      new Promise((done, fail) => {
        if (seen.has(key)) return done(seen.get(key));
        const timer = setTimeout(() => fail(new Error(`the floor printed no "${key}" in ${ms} ms`)), ms);
        waiting.set(key, (value) => {
          clearTimeout(timer);
          done(value);
        });
      }),
    report: async (ms = 120000) => {
      await Promise.race([exited, sleep(ms)]);
      return report.join("\n");
    },
    stop: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill("SIGTERM");
      await Promise.race([exited, sleep(3000)]);
      child.kill("SIGKILL");
    },
  };
}
