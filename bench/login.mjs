#!/usr/bin/env node
// Login benchmark (after the bench build), under a private display and bus of the GUI harness:
// medians over 10 runs of exec → "quorvin:login-ready" at the demo difficulty 16, and of exec →
// "quorvin:signed-in" and first script → signed-in with a remembered login; proof-of-work
// candidates per second and median solves at difficulty 16 and 20 in the program's WebKit (in the
// program's own worker, target ≥ 1,000,000 /s, and on the page as where no worker starts) and in
// Chromium (on the page); resident memory 5 s after signing in.
// Run from the repository root: node bench/login.mjs (the stand-in's client, TypeScript, loads through its tsx).
import { benchBuild } from "./bench-build.mjs";
import { readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { pathToFileURL } from "node:url";
import {
  cleanup, driveProgramWithStandin, launch, makeHome, readStartupProbe, root, sleep, standinProgramEnv, startBus,
  startDisplay, startKeyring, waitFor,
} from "../tests/gui/harness.mjs";
import { treeMemory } from "./process-memory.mjs";
import { importStandin } from "./standin-client.mjs";

const runs = Number(process.env.QUORVIN_BENCH_RUNS ?? 10);
const web = createRequire(join(root, "web/package.json"));
const { build } = await import(pathToFileURL(web.resolve("vite")).href);
const { chromium } = web("playwright-core");

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (value) => `${value.toFixed(0)} ms`;

async function powScript() {
  const result = await build({
    configFile: false,
    logLevel: "silent",
    root: join(root, "web"),
    build: { write: false, minify: true, lib: { entry: join(root, "bench/login/pow-entry.ts"), formats: ["iife"], name: "__pow", fileName: "pow" } },
  });
  const outputs = Array.isArray(result) ? result : [result];
  for (const output of outputs) for (const item of output.output) if (item.type === "chunk") return item.code;
  throw new Error("no pow bundle");
}

/** The program's proof-of-work worker in the bench build's interface bundle. */
function powWorkerFile() {
  const assets = join(benchBuild, "web-dist/assets");
  const found = readdirSync(assets).find((name) => /^pow-worker-.*\.js$/.test(name));
  if (!found) throw new Error(`no pow-worker-*.js in ${assets}`);
  return found;
}

function powLine(where, figures) {
  return figures
    .map((f) => `${where} difficulty ${f.difficulty} (${f.search}): ${Math.round(f.candidates_per_second).toLocaleString("en")} candidates/s, median solve ${ms(f.median_ms)} over ${f.runs}${f.search === "worker" ? `, target ≥ 1,000,000 /s ${f.candidates_per_second >= 1e6 ? "met" : "NOT met"}` : ""}`)
    .join("\n");
}

async function main() {
  const { startStandin } = await importStandin();
  const standin = await startStandin({ powDifficulty: 16 });
  try {
    const display = await startDisplay(1920, 1080);

    // exec → login-ready, each run with a fresh home, bus and keyring (nothing remembered).
    // QUORVIN_BENCH_POW_ONLY=1: only the proof-of-work figures, for a quick look at one change.
    const powOnly = process.env.QUORVIN_BENCH_POW_ONLY === "1";
    const ready = [];
    for (let i = 0; !powOnly && i < runs; i++) {
      const bus = await startBus();
      const home = makeHome();
      const probe = join(home.home, "probe");
      const env = standinProgramEnv({ display, bus, home, standin, extra: { QUORVIN_AUTOMATION: "0", QUORVIN_STARTUP_PROBE: probe } });
      await startKeyring(env);
      const started = performance.timeOrigin + performance.now();
      const app = launch(env);
      const mark = await waitFor(() => readStartupProbe(probe)["quorvin:login-ready"], 60000, "quorvin:login-ready");
      ready.push(mark - started);
      app.child.kill("SIGTERM");
      await Promise.race([app.exited, sleep(3000)]);
    }

    // A remembered login: signed in once through the form, then restarted `runs` times.
    const bus = await startBus();
    const home = makeHome();
    const base = standinProgramEnv({ display, bus, home, standin });
    await startKeyring(base);
    const first = await driveProgramWithStandin(base, home);
    await first.waitForElement(".pow-line.ready", 60000);
    await first.type("input[name=account]", "10001");
    await first.type("input[name=password]", "demo-password-1");
    await first.click(".login-submit");
    await first.waitForElement(".chat-shell", 30000);
    const pow = await powScript();
    await first.execute(pow);
    await first.setScriptTimeout(600000); // ten solves at difficulty 20 take long on a slow machine
    const webkit = [];
    const worker = `/assets/${powWorkerFile()}`;
    for (const difficulty of [16, 20]) {
      webkit.push(await first.execute(`return await globalThis.__pow_bench(${difficulty}, 10, ${JSON.stringify(worker)});`));
      webkit.push(await first.execute(`return await globalThis.__pow_bench(${difficulty}, 10);`));
    }
    await first.close();
    await sleep(1500);

    const signedIn = [];
    const fromScript = [];
    let memory = "";
    for (let i = 0; !powOnly && i < runs; i++) {
      const probe = join(home.home, `probe-${i}`);
      const env = { ...base, QUORVIN_AUTOMATION: "0", QUORVIN_STARTUP_PROBE: probe };
      const started = performance.timeOrigin + performance.now();
      const app = launch(env);
      const marks = await waitFor(() => {
        const m = readStartupProbe(probe);
        return m["quorvin:signed-in"] ? m : undefined;
      }, 60000, "quorvin:signed-in");
      signedIn.push(marks["quorvin:signed-in"] - started);
      fromScript.push(marks["quorvin:signed-in"] - marks["quorvin:first-script"]);
      if (i === runs - 1) {
        await sleep(5000);
        memory = treeMemory(app.child.pid);
      }
      app.child.kill("SIGTERM");
      await Promise.race([app.exited, sleep(3000)]);
      await sleep(300);
    }

    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--headless", "--no-sandbox", "--disable-gpu"] });
    const page = await browser.newPage();
    await page.addScriptTag({ content: pow });
    const chrome = [];
    for (const difficulty of [16, 20]) chrome.push(await page.evaluate((d) => globalThis.__pow_bench(d, 10), difficulty));
    await browser.close();

    if (powOnly) {
      console.log(powLine("WebKit", webkit));
      console.log(powLine("Chromium", chrome));
      return;
    }
    console.log(`exec → login-ready (difficulty 16): median ${ms(median(ready))} over ${runs} runs (min ${ms(Math.min(...ready))}, max ${ms(Math.max(...ready))})`);
    console.log(`exec → signed-in (remembered login): median ${ms(median(signedIn))} over ${runs} runs (min ${ms(Math.min(...signedIn))}, max ${ms(Math.max(...signedIn))})`);
    console.log(`first script → signed-in (remembered login): median ${ms(median(fromScript))}`);
    console.log(powLine("WebKit", webkit));
    console.log(powLine("Chromium", chrome));
    console.log(`resident memory 5 s after signing in: ${memory}`);
  } finally {
    await standin.stop();
  }
}

try {
  await main();
} finally {
  await cleanup();
}
