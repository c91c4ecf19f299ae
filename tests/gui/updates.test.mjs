// The updater in the real program against a private stand-in update server (HTTPS with a test
// CA): a bundle checked, downloaded and applied is served; one whose page never confirms is
// rolled back after the (shortened) watchdog and the built-in interface returns; one that
// confirms stays after a restart.

import { after, afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeTestCertificates, startUpdateServer } from "../../tools/standin/client.ts";
import { cleanup, driveProgramWithStandin, invokeScript, makeHome, programEnv, quitThroughTray, startBus, startDisplay, startTrayHost, waitFor } from "./harness.mjs";

afterEach(cleanup);
after(cleanup);

const builtinTitle = "讯岚 · Quorvin";
const watchdogMs = 4000;

// A bundle of `version` zipped with the zip command; its page confirms itself when `confirms`.
function makeBundle(dir, version, confirms) {
  const tree = join(dir, `tree-${version}`);
  mkdirSync(join(tree, "assets"), { recursive: true });
  writeFileSync(join(tree, "release.json"), JSON.stringify({ schemaVersion: 1, resVersion: version }));
  writeFileSync(join(tree, "index.html"),
    `<!doctype html><html><head><meta charset="utf-8"><title>bundle ${version}</title>` +
    `<link rel="stylesheet" href="/assets/empty.css"><script src="/assets/start.js"></script></head>` +
    `<body><p id="bundle">${version}</p></body></html>`);
  // An empty stylesheet is a file like any other and must load.
  writeFileSync(join(tree, "assets", "empty.css"), "");
  writeFileSync(join(tree, "assets", "start.js"), confirms
    ? `fetch("/__ipc/update_healthy", { method: "POST", headers: { "Content-Type": "application/json" },
         body: JSON.stringify({ resVersion: "${version}" }) })
       .then((r) => r.json()).then((v) => { if (v === null) document.title = "bundle ${version} confirmed"; });`
    : "");
  const archive = join(dir, `bundle-${version}.zip`);
  execFileSync("zip", ["-q", "-r", "-X", archive, "."], { cwd: tree });
  const sha256 = execFileSync("sha256sum", [archive], { encoding: "utf8" }).split(" ")[0];
  const size = Number(execFileSync("stat", ["-c", "%s", archive], { encoding: "utf8" }));
  return { archive, sha256, size };
}

async function offer(server, version, bundle) {
  await server.route({ path: `/files/${version}.zip`, file: bundle.archive });
  await server.route({
    path: "/updates/latest.json",
    body: JSON.stringify({
      schemaVersion: 1,
      resVersion: version,
      resources: { desktop: { url: `${server.origin}/files/${version}.zip`, sha256: bundle.sha256, size: bundle.size } },
    }),
  });
}

// The built-in page checks for updates itself when it loads; the test's own commands wait until
// that check has ended, since one update task runs at a time.
const ownCheckDoneScript = `
  const notice = window.__quorvinProbe?.updateNotice?.();
  return notice !== undefined && notice.checksDone >= 1 && !notice.checking;`;

// Starts the request in the page without waiting for it: an apply reloads the page under it.
const fireScript = `
  fetch("/__ipc/" + arguments[0], { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
  return "sent";`;

test("a bundle is checked, downloaded and applied; an unconfirmed one is rolled back; a confirmed one stays", async () => {
  const dir = mkdtempSync(join(tmpdir(), "quorvin-gui-updates-"));
  const server = await startUpdateServer(await makeTestCertificates(join(dir, "tls")));
  try {
    const display = await startDisplay();
    const bus = await startBus();
    const home = makeHome();
    const env = programEnv({
      display, bus, home,
      extra: {
        QUORVIN_TEST_UPDATE_ORIGIN: server.origin,
        QUORVIN_TEST_UPDATE_CA: server.certificates.caFile,
        QUORVIN_TEST_UPDATE_WATCHDOG_MS: String(watchdogMs),
        QUORVIN_AUTOMATION: "1",
      },
    });
    const tray = await startTrayHost(env);
    let page = await driveProgramWithStandin(env, home);
    const invoke = (name, args) => page.execute(invokeScript, name, args);
    const title = () => page.execute("return document.title;");
    await waitFor(async () => (await title()) === builtinTitle, 20000, "the built-in interface");
    await waitFor(() => page.execute(ownCheckDoneScript), 20000, "the page's own update check");

    // A bundle whose page never confirms: served after the apply, rolled back by the watchdog.
    await offer(server, "26.3.0", makeBundle(dir, "26.3.0", false));
    const checked = await invoke("update_check");
    assert.equal(checked.kind, "json", JSON.stringify(checked));
    assert.equal(checked.value.resVersion, "26.3.0");
    assert.deepEqual(await invoke("update_download", { onProgress: "__QUORVIN_CHANNEL__:1" }), { kind: "json", value: null });
    assert.equal((await invoke("update_status")).value.stagedVersion, "26.3.0");
    await page.execute(fireScript, "update_apply");
    await waitFor(async () => (await title()) === "bundle 26.3.0", 15000, "the page of bundle 26.3.0");
    assert.equal(await page.execute(`return getComputedStyle(document.body).display;`), "block");
    await waitFor(async () => (await title()) === builtinTitle, watchdogMs + 15000, "the built-in interface after the rollback");
    await waitFor(() => page.execute(ownCheckDoneScript), 20000, "the page's own update check after the rollback");
    const rolledBack = (await invoke("update_status")).value;
    assert.equal(rolledBack.resVersion, "26.2.15");
    assert.deepEqual(rolledBack.failedVersions, ["26.3.0"]);

    // A bundle that confirms: it stays past the watchdog and after a restart.
    await offer(server, "26.3.1", makeBundle(dir, "26.3.1", true));
    assert.equal((await invoke("update_check")).kind, "json");
    assert.deepEqual(await invoke("update_download", { onProgress: "__QUORVIN_CHANNEL__:2" }), { kind: "json", value: null });
    await page.execute(fireScript, "update_apply");
    await waitFor(async () => (await title()) === "bundle 26.3.1 confirmed", 15000, "bundle 26.3.1 confirming itself");
    await new Promise((done) => setTimeout(done, watchdogMs + 1500));
    assert.equal(await title(), "bundle 26.3.1 confirmed");
    assert.equal((await invoke("update_status")).value.resVersion, "26.3.1");

    await quitThroughTray(tray, page);
    page = await driveProgramWithStandin(env, home);
    await waitFor(async () => (await title()) === "bundle 26.3.1 confirmed", 20000, "bundle 26.3.1 after a restart");
    assert.deepEqual((await invoke("update_status")).value.failedVersions, ["26.3.0"]);
    await quitThroughTray(tray, page);
  } finally {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
