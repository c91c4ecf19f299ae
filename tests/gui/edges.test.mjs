// The real program at its edges under Xvfb: a start on a disk that takes no write, a set-up
// failure shown in a dialog, the keyring's recovered-key commands, and a keyring that answers
// only after 5 s while the page's timer keeps running.

import { after, afterEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  cleanup, driveProgram, invokeScript, launch, makeHome, program, programEnv, startBus, startDisplay, startKeyring,
  tools, waitFor, x11,
} from "./harness.mjs";

afterEach(cleanup);
after(cleanup);

const appId = "app.quorvin.desktop";

// Every regular file below `dir` with its bytes; throws when one vanishes while it is read.
function readAllBelow(dir, found = new Map()) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) readAllBelow(path, found);
    else if (entry.isFile()) found.set(path, readFileSync(path));
  }
  return found;
}

/**
 * A page script that runs `body` (a script's text; what it returns is kept) while a 16 ms timer
 * ticks, and answers that with `longest`, the longest gap between two ticks.
 */
const timerGaps = (body) => `
  let last = performance.now();
  let longest = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 16);
  const result = await (async () => { ${body} })();
  clearInterval(timer);
  return { ...result, longest };`;

describe("the program at its edges", () => {
  test("a read-only data folder: the built-in interface starts and says why", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const home = makeHome();
    // A state that the start must rewrite (an unreadable record) in a data folder mounted
    // read-only for the program alone (a mount namespace of its own; root ignores modes).
    const root = join(home.data, appId, "updates", "production");
    mkdirSync(join(root, "versions"), { recursive: true, mode: 0o700 });
    writeFileSync(join(root, "state.json"), "not a state");
    const data = join(home.data, appId);
    const wrapper = join(home.home, "read-only.sh");
    writeFileSync(wrapper, `#!/bin/sh\nexec unshare -m sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && p="$1" && shift && exec "$p" "$@"' "${data}" "${program}" "$@"\n`);
    chmodSync(wrapper, 0o755);
    const env = programEnv({ display, bus, home, extra: { QUORVIN_AUTOMATION: "1" } });
    const page = await driveProgram(env, { binary: wrapper });
    await page.waitForElement("#start-warning");
    const seen = await page.execute(`
      return { warning: document.querySelector("#start-warning").textContent, title: document.title,
               root: !!document.querySelector("#root") };`);
    assert.match(seen.warning, /^无法保存更新状态（Read-only file system \(os error 30\)），本次使用内置界面/);
    assert.equal(seen.title, "讯岚 · Quorvin");
    assert.ok(seen.root);
    assert.equal(readFileSync(join(root, "state.json"), "utf8"), "not a state");
  });

  test("a set-up failure shows its text in a dialog and the program exits once it is closed", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const home = makeHome();
    mkdirSync(join(home.data, appId), { recursive: true });
    writeFileSync(join(home.data, appId, "updates"), "a file where the update tree belongs");
    const app = launch(programEnv({ display, bus, home }));
    const ids = await waitFor(async () => {
      const out = await x11(display, "xdotool", ["search", "--onlyvisible", "--pid", String(app.child.pid)]).catch(() => "");
      return out ? out.split("\n") : undefined;
    }, 30000, "the failure dialog");
    const names = await Promise.all(ids.map((id) => x11(display, "xdotool", ["getwindowname", id]).catch(() => "")));
    assert.ok(names.includes("讯岚"), `windows: ${JSON.stringify(names)}`);
    assert.equal(app.child.exitCode, null, "the program waits for the dialog");
    // Closed as a window manager closes it.
    await x11(display, join(tools, "x_close_window"), [ids[names.indexOf("讯岚")]]);
    assert.equal(await app.exited, 101);
    assert.match(app.stderr(), /Failed to setup app: /);
  });

  test("recovered keys: sealed by the keyring, bound to account and device, and nowhere in the data folder", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const home = makeHome();
    const env = programEnv({ display, bus, home, extra: { QUORVIN_AUTOMATION: "1", QUORVIN_EPHEMERAL: "0" } });
    await startKeyring(env);
    const page = await driveProgram(env);
    const invoke = (name, args) => page.execute(invokeScript, name, args);
    const secrets = [Buffer.alloc(32, 0x11), Buffer.from(Array.from({ length: 32 }, (_, i) => 200 - i))];
    const sealed = [];
    for (const [i, secret] of secrets.entries()) {
      const reply = await invoke("seal_recovered_key", { userId: "u-1", deviceId: `d-${i}`, secret: secret.toString("base64url") });
      assert.equal(reply.kind, "json", JSON.stringify(reply));
      sealed.push(reply.value);
      assert.deepEqual(await invoke("open_recovered_key", { userId: "u-1", deviceId: `d-${i}`, sealed: reply.value }),
        { kind: "json", value: secret.toString("base64url") });
    }
    for (const [userId, deviceId] of [["u-2", "d-0"], ["u-1", "d-1"]])
      assert.equal((await invoke("open_recovered_key", { userId, deviceId, sealed: sealed[0] })).kind, "error", `${userId}/${deviceId}`);
    // The page keeps the blobs as its store does; none of the secrets reaches a file.
    await page.execute(`
      const open = indexedDB.open("quorvin-identity", 1);
      open.onupgradeneeded = () => open.result.createObjectStore("keys");
      await new Promise((resolve) => (open.onsuccess = resolve));
      const tx = open.result.transaction("keys", "readwrite");
      arguments[0].forEach((blob, i) => tx.objectStore("keys").put({ shellSealed: blob }, "recovered:u-1:d-" + i));
      await new Promise((resolve) => (tx.oncomplete = resolve));
      open.result.close();`, sealed);
    await page.close();
    // WebKit may still be closing its databases: a log or index file that vanishes between the
    // listing and its read means a checkpoint moved its pages, so the whole folder is read again.
    const contents = await waitFor(() => readAllBelow(join(home.data, appId)), 10000, "a settled data folder");
    assert.ok(contents.size > 0);
    for (const [file, bytes] of contents) {
      for (const secret of secrets)
        for (const form of [secret, Buffer.from(secret.toString("base64url")), Buffer.from(secret.toString("hex"))])
          assert.equal(bytes.indexOf(form), -1, `${file} holds a secret`);
    }
    assert.equal(statSync(join(home.data, appId)).mode & 0o777, 0o700);
  });

  test("a keyring that answers after 5 s never stalls the page's timer", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const home = makeHome();
    // A data folder of an earlier version, readable by everyone: private after the start.
    mkdirSync(join(home.data, appId), { recursive: true, mode: 0o755 });
    chmodSync(join(home.data, appId), 0o755);
    const env = programEnv({ display, bus, home, extra: { QUORVIN_AUTOMATION: "1", QUORVIN_TEST_KEYRING_DELAY_MS: "5000" } });
    await startKeyring(env);
    const page = await driveProgram(env);
    await page.setScriptTimeout(60000);
    // The same timer with nothing waiting, as the machine's own noise beside the figure.
    const quiet = (await page.execute(timerGaps(`await new Promise((resolve) => setTimeout(resolve, 3000));`))).longest;
    const measured = await page.execute(timerGaps(`
      const started = performance.now();
      const calls = ["load_login_credential", "load_identity_key", "clear_login_credential"].map((name) =>
        fetch("/__ipc/" + name, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" })
          .then((response) => response.headers.get("x-quorvin-reply")));
      const kinds = await Promise.all(calls);
      return { waited: performance.now() - started, kinds };`));
    assert.ok(measured.waited >= 4900, `the keyring answered after ${measured.waited} ms`);
    assert.deepEqual(measured.kinds, ["json", "json", "json"]);
    // Under 100 ms beyond what the machine itself stalls the page with nothing waiting (a loaded
    // machine's scheduler alone gives gaps of hundreds of milliseconds; a blocked loop gives 5 s).
    assert.ok(measured.longest < 100 + quiet,
      `the longest gap between timer ticks was ${measured.longest} ms (${quiet} ms with nothing waiting)`);
    assert.equal(statSync(join(home.data, appId)).mode & 0o777, 0o700);
  });
});
