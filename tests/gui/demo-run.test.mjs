// The demo as the README starts it: ./scripts/run (the dev build as it is, QUORVIN_RUN_NO_BUILD)
// under a private display, bus and home. Its own update server answers "已是最新版本" to
// "版本信息"; with --offer-update the program offers the newer bundle at its start, downloads it
// with progress, applies it and the new page confirms itself.

import { after, afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { cleanup, freePort, makeHome, programEnv, root, screenshot, sleep, startBus, startDisplay, startKeyring, x11 } from "./harness.mjs";

// This file's own clean-ups (the demo's process group, its folder), before the harness's.
const ours = [];
const cleanAll = async () => {
  while (ours.length) await ours.pop()().catch(() => undefined);
  await cleanup();
};
afterEach(cleanAll);
after(cleanAll);

const OFFER_TEXT = "发现新版本，请立即更新以获得最佳体验。";
// The running build's interface version, and the one the demo offers with --offer-update.
const current = readFileSync(join(root, "updater/versions.hpp"), "utf8").match(/BUILTIN_RES_VERSION = "(\d+)\.(\d+)\.(\d+)"/);
const offered = `${current[1]}.${current[2]}.${Number(current[3]) + 1}`;

// Run by the program in window "main" at every load; reports go to its standard output.
const PAGE_HELPERS = `
  const report = (value) => window.webkit.messageHandlers.quorvinTestReport.postMessage(JSON.stringify(value));
  const until = async (what, probe, ms = 120000) => {
    for (const end = Date.now() + ms; ; ) {
      const value = probe();
      if (value) return value;
      if (Date.now() > end) throw new Error("timed out waiting for " + what);
      await new Promise((done) => setTimeout(done, 100));
    }
  };
  const notice = () => document.querySelector("dialog.update-notice");
  const status = () => notice()?.querySelector(".update-notice-status")?.textContent ?? null;
  const button = (text) => [...(notice()?.querySelectorAll(".update-notice-actions button") ?? [])].find((b) => b.textContent === text && !b.disabled);
`;

// Signs in with a demo account and asks "版本信息" on the settings page.
const VERSION_INFO = `(async () => {
  ${PAGE_HELPERS}
  try {
    const type = (selector, value) => {
      const input = document.querySelector(selector);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    };
    await until("the login form", () => document.querySelector(".pow-line.ready"));
    type("input[name=account]", "10001");
    type("input[name=password]", "demo-password-1");
    document.querySelector(".login-submit").click();
    (await until("the settings in the dock", () => document.querySelector('.app-shell.authenticated .app-dock .dock-item[data-page="settings"]'))).click();
    const row = await until("版本信息", () => [...document.querySelectorAll(".settings-version-row")].find((b) => !b.disabled && b.textContent.includes("版本信息")));
    row.click();
    report({ status: await until("the check's answer", () => { const text = status(); return text && text !== "正在检查更新…" ? text : null; }) });
  } catch (error) {
    report({ error: String(error) });
  }
})();`;

// At every load which interface is served; on the built-in one the offer at the start, then
// "立即更新" and the progress seen.
const TAKE_OFFER = `(async () => {
  ${PAGE_HELPERS}
  try {
    const release = await fetch("/release.json").then((r) => (r.ok ? r.json() : null), () => null);
    report({ served: release ? release.resVersion : "built-in" });
    if (release) return;
    const offer = await until("the offer", () => status() === ${JSON.stringify(OFFER_TEXT)} && status());
    // Shown and settled, for the screenshot.
    await until("the notice shown", () => notice().open && notice().getAnimations({ subtree: true }).every((a) => a.playState !== "running"));
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    // The test moves the pointer once it has taken its screenshot.
    const moved = new Promise((done) => document.addEventListener("pointermove", done, { once: true }));
    report({ offer });
    await moved;
    (await until("立即更新", () => button("立即更新"))).click();
    let last = "";
    for (;;) {
      const text = notice()?.querySelector(".update-notice-progress span")?.textContent ?? "";
      if (text && text !== last) report({ progress: (last = text) });
      await new Promise((done) => setTimeout(done, 50));
    }
  } catch (error) {
    report({ error: String(error) });
  }
})();`;

// ./scripts/run with `args`, its program reporting through `script`; answers its reports one by
// one. The whole process group (the script, both stand-ins, the program) ends with the test.
async function startDemo(args, script) {
  const work = mkdtempSync(join(tmpdir(), "quorvin-demo-run-"));
  ours.push(async () => rmSync(work, { recursive: true, force: true }));
  const scriptFile = join(work, "page.js");
  writeFileSync(scriptFile, script);
  const home = makeHome();
  const display = await startDisplay(1280, 800);
  const env = programEnv({
    display,
    bus: await startBus(),
    home,
    extra: {
      QUORVIN_RUN_NO_BUILD: "1",
      QUORVIN_STANDIN_PORT: String(await freePort()),
      QUORVIN_TEST_PAGE_SCRIPT: scriptFile,
      QUORVIN_EPHEMERAL: "0",
      TMPDIR: work,
    },
  });
  await startKeyring(env);
  const child = spawn(join(root, "scripts/run"), args, { cwd: root, env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let output = "";
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((done) => child.on("exit", (code, signal) => done(code ?? signal)));
  ours.push(async () => {
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      return; // already gone
    }
    await Promise.race([exited, sleep(5000)]);
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // gone
    }
  });
  const reports = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    output += line + "\n";
    if (!line.startsWith("test-report: ")) return;
    const value = JSON.parse(line.slice("test-report: ".length));
    if (waiting.length) waiting.shift()(value);
    else reports.push(value);
  });
  const next = (what, ms) => {
    let timer;
    return Promise.race([
      new Promise((done) => (reports.length ? done(reports.shift()) : waiting.push(done))),
      exited.then((code) => Promise.reject(new Error(`./scripts/run ended (${code}) before ${what}:\n${output}`))),
      new Promise((_, fail) => (timer = setTimeout(() => fail(new Error(`no ${what} within ${ms} ms:\n${output}`)), ms))),
    ]).finally(() => clearTimeout(timer));
  };
  return { next, home, display, output: () => output };
}

/** The updater's state file under the private home, once there is one. */
function updateState(home) {
  const dir = join(home.data, "app.quorvin.desktop", "updates");
  if (!existsSync(dir)) return null;
  for (const environment of readdirSync(dir)) {
    const file = join(dir, environment, "state.json");
    if (existsSync(file)) return JSON.parse(readFileSync(file, "utf8"));
  }
  return null;
}

test("./scripts/run: 版本信息 answers 已是最新版本 from the demo's own update server", { timeout: 300_000 }, async () => {
  const demo = await startDemo([], VERSION_INFO);
  assert.deepEqual(await demo.next("the answer to 版本信息", 240_000), { status: "已是最新版本" });
});

// The offer at the start, "立即更新", the download's progress and the reload into the new bundle.
async function takeOffer(demo) {
  assert.deepEqual(await demo.next("the built-in page", 240_000), { served: "built-in" });
  assert.deepEqual(await demo.next("the offer", 120_000), { offer: OFFER_TEXT });
  await screenshot(demo.display, "demo-run-update-offer.png");
  // Over the window, at two places, so the page sees the pointer move wherever it was.
  await x11(demo.display, "xdotool", ["mousemove", "600", "420"]);
  await x11(demo.display, "xdotool", ["mousemove", "640", "440"]);
  const progress = [];
  let report;
  let shot = null;
  while ((report = await demo.next("the new bundle's page", 120_000)).progress) {
    const percent = Number.parseInt(report.progress, 10);
    if (!shot && percent >= 20 && percent < 100) shot = await screenshot(demo.display, "demo-run-update-progress.png");
    progress.push(report.progress);
  }
  assert.deepEqual(report, { served: offered });
  // Several steps of the download were shown on the way.
  assert.ok(progress.length >= 2 && progress.some((text) => !text.startsWith("100%")), `progress seen: ${progress.join(" | ")}`);
}

test("./scripts/run --offer-update: the offer, the download with progress, the apply and the confirmation", { timeout: 600_000 }, async () => {
  // The offered bundle is built first.
  const demo = await startDemo(["--offer-update"], TAKE_OFFER);
  await takeOffer(demo);
  // The page confirms itself within the program's 45 s.
  const started = Date.now();
  for (;;) {
    const state = updateState(demo.home);
    if (state && state.current === offered && state.pending === false) break;
    assert.ok(Date.now() - started < 45_000, `not confirmed within 45 s: ${JSON.stringify(state)}\n${demo.output()}`);
    await sleep(250);
  }
});

test("./scripts/run --offer-update=unconfirmed: the applied bundle is rolled back after 45 s", { timeout: 600_000 }, async () => {
  const demo = await startDemo(["--offer-update=unconfirmed"], TAKE_OFFER);
  await takeOffer(demo);
  const applied = Date.now();
  assert.deepEqual(await demo.next("the built-in page after the rollback", 90_000), { served: "built-in" });
  assert.ok(Date.now() - applied > 40_000, "rolled back only after the watchdog's time");
  const state = updateState(demo.home);
  assert.equal(state.current, null, JSON.stringify(state));
  assert.deepEqual(state.failed, [offered]);
});
