// A sign-in in the real program while the keyring is locked, against a private stand-in: the start
// screen says the remembered login cannot be read and leads on to the form; signed in, the device
// key cannot be sealed, so the signed-in layout shows the same clear text in its "提示" notice,
// and nothing of the key is written to disk, plain or temporary; the stand-in gets no device key. The keyring is a throw-away gnome-keyring whose login collection
// was made unlocked, then started again without its password (no unlock prompt can be answered).
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import {
  busNameHasOwner, cleanup, clickText, driveProgramWithStandin, makeHome, signInWithForm, sleep, standinProgramEnv, startBus, startDisplay,
  startTrayHost, waitFor,
} from "./harness.mjs";

after(cleanup);

const A = { account: "76001", password: "pw-keyring-locked-a" };
// The text the login screen shows when the keyring cannot be read (web/service/client/session-store.ts).
const UNREADABLE = "无法读取系统凭据存储中保存的登录，请解锁后重试。";

/** Starts gnome-keyring on the bus of `env`, unlocked with a password or locked; answers a stop function. */
async function keyring(env, unlock) {
  const child = spawn("gnome-keyring-daemon", ["--foreground", "--components=secrets", ...(unlock ? ["--unlock"] : [])], {
    env, stdio: ["pipe", "ignore", "ignore"],
  });
  child.stdin.end(unlock ? "throw-away-password" : "");
  const exited = new Promise((done) => child.on("exit", done));
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill("SIGTERM");
    await Promise.race([exited, sleep(5000)]);
  };
  after(stop);
  await waitFor(() => busNameHasOwner(env, "org.freedesktop.secrets"), 10000, "the keyring on the bus");
  return stop;
}

/** Every file under `dir`, recursively. */
function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? files(path) : entry.isFile() ? [path] : [];
  });
}

test("a sign-in with the keyring locked says so and writes no device key", { timeout: 240_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    await standin.control.seed({ users: [{ accountNumber: A.account, displayName: "周宁", password: A.password }] });
    const display = await startDisplay();
    const bus = await startBus();
    const home = makeHome();
    const env = standinProgramEnv({ display, bus, home, standin });

    // The login collection exists (made unlocked, holding another program's item), then locked.
    const stopUnlocked = await keyring(env, true);
    await new Promise((done, fail) => {
      const store = spawn("secret-tool", ["store", "--label=other", "service", "some-other-program", "user", "someone"], {
        env, stdio: ["pipe", "ignore", "inherit"],
      });
      store.stdin.end("kept");
      store.on("exit", (code) => (code === 0 ? done() : fail(new Error(`secret-tool exited with ${code}`))));
    });
    await stopUnlocked();
    await waitFor(async () => !(await busNameHasOwner(env, "org.freedesktop.secrets")), 10000, "the unlocked keyring to go");
    await keyring(env, false);
    const tray = await startTrayHost(env);

    const page = await driveProgramWithStandin(env, home);
    // At start the remembered login cannot be read: the clear text, and the way on to the form.
    const start = await waitFor(() => page.execute(`
      const text = document.body.innerText;
      return text.includes(arguments[0]) ? text : null;`, UNREADABLE), 40000, "the start screen's text");
    assert.ok(start.includes("前往登录"), start);
    await clickText(page, "button", "前往登录");
    await signInWithForm(page, A);

    // Signed in, the device key cannot be sealed: the same text in the layout's notice.
    const notice = await waitFor(() => page.execute(`
      const dialog = [...document.querySelectorAll('.ui-confirm[role="dialog"]')].find((d) => d.textContent.includes("提示"));
      return dialog ? dialog.textContent : null;`), 30000, "the notice");
    assert.ok(notice.includes(UNREADABLE), notice);
    const sessionId = (await page.execute(`return window.__quorvinProbe.session();`)).sessionId;
    await clickText(page, '.ui-confirm[role="dialog"] button', "知道了");
    await waitFor(async () => (await page.execute(`return document.querySelectorAll('.ui-confirm[role="dialog"]').length;`)) === 0, 5000, "the notice to close");

    // No key file, plain or temporary, and no protection key kept beside it; the password nowhere.
    const written = files(home.home);
    const keyFiles = written.filter((path) => /identity-key|user-data-key/.test(path));
    assert.deepEqual(keyFiles, [], "no key file is written");
    for (const path of written) {
      assert.ok(!readFileSync(path).includes(Buffer.from(A.password)), `the password in the clear in ${path}`);
    }
    const counters = await standin.control.counters(sessionId);
    assert.equal(counters["PUT /devices/key"] ?? 0, 0, `no device key registered: ${JSON.stringify(counters)}`);

    await tray.command("wait main_tray");
    await tray.command("click 退出");
    assert.equal(await page.exited(), 0);
    await page.close();
  } finally {
    await standin.stop();
  }
});
