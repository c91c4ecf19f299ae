// A network namespace for the direct-transfer tests and benchmark. Headless Chromium connects
// only through a non-loopback host candidate, so a command runs inside a namespace of its own
// (`unshare -n`, root): `lo` up and a veth pair with 198.18.0.1 and a default route on it.
// Everything the run starts (display, bus, stand-in, browsers, programs) lives in there and
// nothing leaves. The command prints its result as one JSON line, its last.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";

/** The namespace's one non-loopback address. */
export const NAMESPACE_ADDRESS = "198.18.0.1";

const SET_UP = [
  "set -e",
  "ip link set lo up",
  "ip link add qv0 type veth peer name qv1",
  `ip addr add ${NAMESPACE_ADDRESS}/24 dev qv0`,
  "ip link set qv0 up",
  "ip link set qv1 up",
  "ip route add default dev qv0",
  'exec "$@"',
].join("\n");

/** Whether this process can make the namespace (root, with unshare and iproute2). */
export function canMakeNamespace() {
  return process.getuid?.() === 0 && existsSync("/usr/bin/unshare") && existsSync("/usr/sbin/ip");
}

/**
 * Runs `command` with `args` inside a fresh namespace and answers {status, stdout, stderr,
 * result}: `result` is the last line of its output read as JSON, or null. The command runs in a
 * process group of its own; after `timeout` ms the whole group is ended, so nothing it started
 * keeps the namespace alive.
 */
export function runInNamespace(command, args, { cwd, env = process.env, timeout = 600_000 } = {}) {
  return new Promise((done, fail) => {
    const child = spawn("unshare", ["-n", "sh", "-c", SET_UP, "sh", command, ...args], {
      cwd,
      env,
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      stderr += `\n(ended after ${timeout} ms)`;
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        // already gone
      }
    }, timeout);
    child.on("error", (error) => {
      clearTimeout(timer);
      fail(error);
    });
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      let result = null;
      try {
        result = JSON.parse(stdout.trim().split("\n").at(-1) ?? "");
      } catch {
        // no result line
      }
      done({ status: code ?? signal, stdout, stderr, result });
    });
  });
}

/** runInNamespace's result line, or an error that shows what the run printed. */
export async function namespaceResult(command, args, options) {
  const run = await runInNamespace(command, args, options);
  if (run.result === null || typeof run.result !== "object")
    throw new Error(`the namespace run gave no result (status ${run.status}):\n${run.stdout}\n${run.stderr}`);
  return run.result;
}
