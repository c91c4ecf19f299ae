// The update notice in the real program against a private stand-in update server (HTTPS with a
// test CA): a real interface bundle built as 26.3.0 offered, downloaded with visible progress,
// applied, confirmed by its own page and still served after a restart; an offer that changes
// between the check and the click; an installer handed to a test .desktop handler.

import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeTestCertificates, startUpdateServer } from "../../tools/standin/client.ts";
import { cleanup, driveProgramWithStandin, makeHome, programEnv, quitThroughTray, root, startBus, startDisplay, startTrayHost, waitFor } from "./harness.mjs";

afterEach(cleanup);
after(cleanup);

const watchdogMs = 8000;
let dir;
let bundle;

const digest = (file) => execFileSync("sha256sum", [file], { encoding: "utf8" }).split(" ")[0];
const sizeOf = (file) => Number(execFileSync("stat", ["-c", "%s", file], { encoding: "utf8" }));

// The interface as the program's own build makes it, but as version 26.3.0, zipped as a bundle.
function buildInterfaceBundle(version) {
  const out = join(dir, `web-${version}`);
  execFileSync(join(root, "web/node_modules/.bin/vite"), ["build", "--outDir", out, "--emptyOutDir", "--logLevel", "warn"], {
    cwd: join(root, "web"),
    env: {
      ...process.env,
      QUORVIN_RES_VERSION: version,
      QUORVIN_BUILD_MODE: "development",
      QUORVIN_TEST_HOOKS: "ON",
      QUORVIN_SERVICE_URL: "http://127.0.0.1:8787",
      QUORVIN_UPDATE_ORIGIN: "https://updates.quorvin.invalid",
      VITE_CONFIG_NATIVE_IGNORE_WARNING: "true",
    },
    stdio: ["ignore", "ignore", "inherit"],
  });
  writeFileSync(join(out, "release.json"), JSON.stringify({ schemaVersion: 1, resVersion: version }));
  const archive = join(dir, `bundle-${version}.zip`);
  execFileSync("zip", ["-q", "-r", "-X", archive, "."], { cwd: out });
  return { archive, sha256: digest(archive), size: sizeOf(archive) };
}

before(() => {
  dir = mkdtempSync(join(tmpdir(), "quorvin-gui-update-notice-"));
  bundle = buildInterfaceBundle("26.3.0");
});
after(() => dir && rmSync(dir, { recursive: true, force: true }));

const manifest = (server, resVersion, extra = {}) =>
  JSON.stringify({
    schemaVersion: 1,
    resVersion,
    resources: { desktop: { url: `${server.origin}/files/${resVersion}.zip`, sha256: bundle.sha256, size: bundle.size } },
    ...extra,
  });

// A program on its own display, bus and home, updating from `server`; `quit()` ends it through the
// tray and checks its exit status.
async function startProgram(server, { home = makeHome(), extra = {} } = {}) {
  const display = await startDisplay();
  const bus = await startBus();
  const env = programEnv({
    display, bus, home,
    extra: {
      QUORVIN_TEST_UPDATE_ORIGIN: server.origin,
      QUORVIN_TEST_UPDATE_CA: server.certificates.caFile,
      QUORVIN_TEST_UPDATE_WATCHDOG_MS: String(watchdogMs),
      QUORVIN_AUTOMATION: "1",
      ...extra,
    },
  });
  const tray = await startTrayHost(env);
  const page = await driveProgramWithStandin(env, home);
  return { env, home, page, quit: () => quitThroughTray(tray, page) };
}

// What the notice shows, read in the page.
const noticeScript = `
  const dialog = document.querySelector("dialog.update-notice");
  if (!dialog) return null;
  const text = (selector) => dialog.querySelector(selector)?.textContent ?? null;
  return {
    heading: document.getElementById("update-notice-title")?.textContent ?? null,
    focused: document.activeElement?.id ?? null,
    role: dialog.querySelector(".update-notice-status")?.getAttribute("role") ?? null,
    status: text(".update-notice-status"),
    versions: [...dialog.querySelectorAll(".update-notice-versions > div")].map((line) => line.textContent),
    progress: text(".update-notice-progress span"),
    buttons: [...dialog.querySelectorAll(".update-notice-actions button")].map((b) => ({ text: b.textContent, disabled: b.disabled })),
  };`;
const clickScript = `return [...document.querySelectorAll("dialog.update-notice .update-notice-actions button")].find((b) => b.textContent === arguments[0]) ?? null;`;
// The bundle's release file is served only by a downloaded bundle.
const servedReleaseScript = `
  const response = await fetch("/release.json");
  return response.ok ? (await response.json()).resVersion : "built-in";`;
const statusScript = `
  const response = await fetch("/__ipc/update_status", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
  return response.json();`;

const notice = (page) => page.execute(noticeScript);
const click = (page, text) => page.clickFound(clickScript, [text], 5000, `the button ${text}`);
const setTheme = (page, theme) =>
  page.execute(`localStorage.setItem("quorvin-theme", arguments[0]);
    window.dispatchEvent(new StorageEvent("storage", { key: "quorvin-theme" }));
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`, theme);

test("a bundle offered as 26.3.0 downloads with progress, applies, confirms itself and stays after a restart", async () => {
  const server = await startUpdateServer(await makeTestCertificates(join(dir, "tls-bundle")));
  try {
    // Dripped, so the download takes seconds and its progress shows.
    await server.route({ path: "/files/26.3.0.zip", file: bundle.archive, dripBytes: 16384, dripIntervalMs: 60 });
    await server.route({ path: "/updates/latest.json", body: manifest(server, "26.3.0") });
    const home = makeHome();
    let { page, quit } = await startProgram(server, { home });

    const shown = await waitFor(async () => {
      const seen = await notice(page);
      return seen?.buttons.length === 2 ? seen : undefined;
    }, 30000, "the update notice");
    assert.deepEqual(shown, {
      heading: "版本更新",
      focused: "update-notice-title",
      role: "status",
      status: "发现新版本，请立即更新以获得最佳体验。",
      versions: ["资源版本：26.2.15", "应用版本：0.2.7"],
      progress: null,
      buttons: [{ text: "稍后", disabled: false }, { text: "立即更新", disabled: false }],
    });
    await page.screenshot("update-notice-light.png");
    await setTheme(page, "dark");
    await page.screenshot("update-notice-dark.png");
    await setTheme(page, "light");

    await click(page, "立即更新");
    const downloading = await waitFor(async () => {
      const seen = await notice(page);
      return seen?.progress && /^([1-9]|[1-9][0-9])% · /.test(seen.progress) ? seen : undefined;
    }, 20000, "the download's progress");
    assert.equal(downloading.status, "正在下载资源包…");
    assert.deepEqual(downloading.buttons.map((b) => b.disabled), [true, true]);
    assert.match(downloading.buttons[1].text, /^正在(下载|校验|解压|处理)…$/);
    await page.screenshot("update-progress-light.png");
    await setTheme(page, "dark");
    await page.screenshot("update-progress-dark.png");
    await setTheme(page, "light");

    // The shell reloads the page into the new bundle, which confirms itself 5 s after it loads.
    await waitFor(async () => (await page.execute(servedReleaseScript)) === "26.3.0", 60000, "the page of bundle 26.3.0");
    const confirmations = () => page.execute(`return window.__quorvinProbe?.updateNotice?.().confirmations ?? null;`);
    await waitFor(async () => (await confirmations()) === 1, 20000, "the new page's confirmation");
    const stateFile = execFileSync("find", [home.home, "-name", "state.json", "-path", "*updates*"], { encoding: "utf8" }).trim().split("\n")[0];
    await waitFor(() => JSON.parse(readFileSync(stateFile, "utf8")).pending === false, 20000, "the confirmation in state.json");
    // Past the watchdog nothing is rolled back.
    await new Promise((done) => setTimeout(done, watchdogMs + 1000));
    const status = await page.execute(statusScript);
    assert.equal(status.resVersion, "26.3.0");
    assert.deepEqual(status.failedVersions, []);
    assert.equal(await notice(page), null, "no offer over the served version");
    assert.equal(await confirmations(), 1, "confirmed once");

    await quit();
    ({ page, quit } = await startProgram(server, { home }));
    await waitFor(async () => (await page.execute(servedReleaseScript)) === "26.3.0", 30000, "bundle 26.3.0 after a restart");
    assert.equal((await page.execute(statusScript)).resVersion, "26.3.0");
    await quit();
  } finally {
    await server.stop();
  }
});

test("an offer changed between the check and the click stops the run with its text", async () => {
  const server = await startUpdateServer(await makeTestCertificates(join(dir, "tls-changed")));
  try {
    await server.route({ path: "/files/26.3.0.zip", file: bundle.archive });
    await server.route({ path: "/updates/latest.json", body: manifest(server, "26.3.0") });
    const { page, quit } = await startProgram(server);
    await waitFor(async () => (await notice(page))?.buttons.length === 2, 30000, "the update notice");
    await server.route({ path: "/updates/latest.json", body: manifest(server, "26.3.1") });
    await click(page, "立即更新");
    const stopped = await waitFor(async () => {
      const seen = await notice(page);
      return seen?.status === "更新信息已改变，请确认新版本后重试" && !seen.buttons[1].disabled ? seen : undefined;
    }, 20000, "the changed-offer text");
    assert.equal(stopped.progress, null);
    assert.ok(!(await server.requests()).some((request) => request.path.startsWith("/files/")), "nothing downloaded");
    assert.equal((await page.execute(statusScript)).stagedVersion, null);
    await quit();
  } finally {
    await server.stop();
  }
});

// A handler for .deb files in the home's own XDG folders that records the path it was given.
function installerHandler(home) {
  const handler = join(home.home, "installer.sh");
  const received = join(home.home, "installer.received");
  writeFileSync(handler, `#!/bin/sh\nprintf '%s' "$1" > '${received}.part'\nmv '${received}.part' '${received}'\n`);
  chmodSync(handler, 0o700);
  mkdirSync(join(home.data, "applications"), { recursive: true });
  writeFileSync(join(home.data, "applications", "quorvin-test-installer.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test installer\nExec=${handler} %f\nMimeType=application/vnd.debian.binary-package;\nNoDisplay=true\n`);
  mkdirSync(join(home.home, "config"), { recursive: true });
  writeFileSync(join(home.home, "config", "mimeapps.list"), "[Default Applications]\napplication/vnd.debian.binary-package=quorvin-test-installer.desktop\n");
  return received;
}

test("an installer 0.3.0 is required, downloaded, handed to the desktop's handler and offered again", async () => {
  const server = await startUpdateServer(await makeTestCertificates(join(dir, "tls-installer")));
  try {
    const deb = join(dir, "quorvin-0.3.0.deb");
    writeFileSync(deb, Buffer.alloc(300_000, 7));
    cpSync(deb, join(dir, "served.deb"));
    await server.route({ path: "/files/quorvin-0.3.0.deb", file: deb });
    await server.route({
      path: "/updates/latest.json",
      body: manifest(server, "26.2.15", {
        installers: { "linux-x86_64": { url: `${server.origin}/files/quorvin-0.3.0.deb`, sha256: digest(deb), size: sizeOf(deb), appVersion: "0.3.0", format: "deb" } },
      }),
    });
    const home = makeHome();
    const received = installerHandler(home);
    const { page, quit } = await startProgram(server, { home });

    const shown = await waitFor(async () => {
      const seen = await notice(page);
      return seen?.buttons.length === 2 ? seen : undefined;
    }, 30000, "the update notice");
    assert.equal(shown.role, "alert");
    assert.equal(shown.status, "当前应用版本较低，请更新以获得最佳体验。继续使用旧版本，部分新功能可能会受到限制。");

    await click(page, "立即更新");
    const path = await waitFor(() => existsSync(received) && readFileSync(received, "utf8"), 30000, "the installer handed to the handler");
    assert.match(path, /0\.3\.0-[0-9a-f]{64}\.deb$/);
    assert.equal(digest(path), digest(deb));
    const opened = await waitFor(async () => {
      const seen = await notice(page);
      return seen?.status?.startsWith("已打开系统安装界面") ? seen : undefined;
    }, 20000, "the installer's opened text");
    assert.deepEqual(opened.buttons.map((b) => b.text), ["稍后", "重新打开安装程序"]);
    assert.equal(opened.progress, "100% · 0.3 / 0.3 MB");
    await quit();
  } finally {
    await server.stop();
  }
});
