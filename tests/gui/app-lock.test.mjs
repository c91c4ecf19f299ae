// The app lock in the real program against a private stand-in: the shortcut pressed through
// XTest locks and withdraws capture, a reload and a restart come back locked, five wrong PINs
// refuse also across a restart, and the right PIN after the refusal opens the layout as it was.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { pbkdf2Sync } from "node:crypto";
import { join } from "node:path";
import { promisify } from "node:util";
import { startStandin } from "../../tools/standin/client.ts";
import {
  cleanup, driveProgramWithStandin, invokeScript, signInWithForm, signedIn, sleep, startStandinScene, tools, waitFor,
} from "./harness.mjs";

const run = promisify(execFile);
const lockScreen = "section.password-lock-screen";
const notice = ".password-lock-unlock .ui-notice";
const PIN = "2468";
const SALT = "5f0c1e2d3b4a69788796a5b4c3d2e1f0";

after(cleanup);

const text = (page, selector) => page.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, selector);
const present = (page, selector) => page.execute(`return document.querySelector(arguments[0]) !== null;`, selector);

/** The page after its scripts settled: a frame drawn and the tasks queued behind it run. */
const settled = (page) =>
  page.execute(`await document.fonts.ready; await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));`);

/** What the layout shows that the lock must leave as it was: the listed conversations and the unread badge. */
const layoutState = (page) =>
  page.execute(`return {
    listed: window.__quorvinProbe.chat().listedIds,
    unread: document.querySelector(".dock-item .dock-badge")?.textContent ?? "",
  };`);

async function tryPin(page, pin) {
  await page.type(".password-lock-unlock input", pin);
  await page.click(".password-lock-unlock button[type=submit]");
}

test("the shortcut, a reload and a restart lock; the lockout holds across a restart", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { display, env, home, quit } = await startStandinScene(standin);

    // Signed in as 10001 with remember-me; the test writes an enabled record with the shortcut on.
    let page = await driveProgramWithStandin(env, home);
    await signInWithForm(page, { remember: true });
    const { userId } = await page.execute(`return window.__quorvinProbe.session();`);
    const record = {
      enabled: true, minutes: 30, salt: SALT, hash: pbkdf2Sync(PIN, SALT, 210_000, 32, "sha256").toString("hex"), digits: 4,
      shortcutEnabled: true, shortcut: { ctrl: true, alt: true, meta: false, shift: false, key: "l" },
    };
    await page.execute(`localStorage.setItem(arguments[0], arguments[1]); location.reload();`,
      `quorvin:password-lock:${userId}`, JSON.stringify(record));
    // The form sign-in marked this session unlocked: the reload keeps the layout.
    await page.waitForElement(signedIn, 30000);
    assert.equal(await present(page, lockScreen), false);
    const before = await waitFor(async () => {
      const state = await layoutState(page);
      return state.listed.length > 0 && state.unread !== "" ? state : undefined;
    }, 20000, "the conversations and their unread badge");
    const unread = Number(before.unread);
    assert.ok(Number.isInteger(unread) && unread > 0, `an exact unread count, not ${before.unread}`);

    // Ctrl+Alt+L from the keyboard locks; capture is refused while locked.
    await settled(page);
    await run(join(tools, "x_key_tool"), ["press", "l", "control", "alt"], { env: { ...process.env, DISPLAY: display } });
    await page.waitForElement(lockScreen, 10000);
    assert.equal(await present(page, ".chat-shell"), false);
    assert.deepEqual(await page.execute(invokeScript, "capture_screenshot", {}), { kind: "error", value: "请先登录并解锁应用后再截屏" });
    assert.equal(await text(page, ".password-lock-status"), `收到了${unread}条消息`);
    await waitFor(() => page.execute(`return document.activeElement?.matches(".password-lock-unlock input") ?? false;`), 5000, "the PIN field focused");
    await settled(page);
    await sleep(300);
    await page.screenshot("lock-screen-light.png");

    // A reload comes back locked (in the dark theme, for its screenshot).
    await page.execute(`localStorage.setItem("quorvin-theme", "dark"); location.reload();`);
    await page.waitForElement(lockScreen, 30000);
    assert.equal(await present(page, ".chat-shell"), false);
    await settled(page);
    await sleep(300);
    await page.screenshot("lock-screen-dark.png");
    await page.execute(`localStorage.setItem("quorvin-theme", "light");`);

    // A tray quit and a new start: the remembered login comes back locked.
    await quit(page);
    page = await driveProgramWithStandin(env, home);
    await page.waitForElement(lockScreen, 30000);
    assert.equal(await present(page, ".chat-shell"), false);

    // Five wrong PINs refuse, the right one included; the refusal survives a restart.
    const attempts = () => page.execute(`return JSON.parse(localStorage.getItem(arguments[0]) ?? "{}");`,
      `quorvin:password-lock-attempts:${userId}`);
    for (let i = 1; i <= 5; i++) {
      await tryPin(page, "1111");
      await waitFor(async () => (await attempts()).failures === i &&
        (await page.execute(`return document.querySelector(".password-lock-unlock input").value;`)) === "", 10000, `wrong PIN ${i}`);
    }
    assert.equal(await text(page, notice), "PIN 不正确，请重新输入");
    const { refusedUntil } = await attempts();
    assert.ok(refusedUntil > Date.now() && refusedUntil <= Date.now() + 30_000, `a refusal of 30 s, not until ${refusedUntil}`);
    await tryPin(page, PIN);
    await waitFor(async () => (await text(page, notice)) === "尝试次数过多，请稍后再试", 10000, "the refusal");
    await quit(page);
    page = await driveProgramWithStandin(env, home);
    await page.waitForElement(lockScreen, 30000);
    await tryPin(page, PIN);
    await waitFor(async () => (await text(page, notice)) === "尝试次数过多，请稍后再试", 10000, "the refusal after a restart");
    assert.equal((await attempts()).failures, 5);

    // Once the refusal ran out the right PIN opens the layout as it was.
    await sleep(Math.max(0, refusedUntil + 500 - Date.now()));
    await tryPin(page, PIN);
    await page.waitForElement(signedIn, 20000);
    assert.equal(await present(page, lockScreen), false);
    assert.deepEqual(await waitFor(async () => {
      const state = await layoutState(page);
      return state.listed.length > 0 ? state : undefined;
    }, 20000, "the conversations"), before);
    assert.equal((await attempts()).failures ?? 0, 0);
    await quit(page);
  } finally {
    await standin.stop();
  }
});
