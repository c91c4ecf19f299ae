// A stand-in service of its own for a benchmark: started from tools/standin on a free port with the
// control routes and no proof-of-work cost; answers its address and a stop function.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { root } from "../tests/gui/harness.mjs";

export function startStandin() {
  const child = spawn(process.execPath, ["--import", "tsx", "src/main.ts", "--port", "0", "--quiet", "--control", "--pow-difficulty", "0"], {
    cwd: join(root, "tools/standin"),
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    let out = "";
    child.once("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => l.startsWith("{"));
      if (line) {
        child.removeAllListeners("exit");
        resolve({ url: JSON.parse(line).url, stop: () => child.kill("SIGTERM") });
      }
    });
  });
}
