// The login screen in the real program against a private stand-in: sign-in with a wrong and a
// right password, the remembered login across restarts, a revoked session, a refresh race at
// start, and a sign-out through the settings row without a remembered login. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import {
  cleanup, clickText, driveProgramWithStandin, invokeScript, signInWithForm, signedIn, sleep, startStandinScene, waitFor,
} from "./harness.mjs";

const host = "gui-login-host";

after(cleanup);

async function text(page, selector) {
  return page.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, selector);
}

const loadCredential = (page) => page.execute(invokeScript, "load_login_credential", {}).then((reply) => reply.value);

test("sign-in, the remembered login across restarts, revocation, a refresh race and sign-out", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { env, home, quit } = await startStandinScene(standin, { extra: { HOSTNAME: host } });
    const { control } = standin;
    const user = async () => (await control.users()).users.find((u) => u.accountNumber === "10001");

    // 1. The login page; a wrong password is refused and a new challenge is solved.
    let page = await driveProgramWithStandin(env, home);
    await page.waitForElement(".pow-line.ready", 30000);
    assert.equal(await text(page, ".pow-line"), "已通过安全验证");
    await sleep(300);
    await page.screenshot("login.png");
    await signInWithForm(page, { password: "wrong-password", remember: true, wait: false });
    await waitFor(async () => (await text(page, ".login-error-slot.visible")) === "号码、登录账号或密码错误，请确认输入无误",
      10000, "the wrong-password message");
    await waitFor(async () => (await control.counters())["POST /auth/pow/challenge"] === 2, 10000, "a second challenge");

    // 2. The right password with remember on: the signed-in layout, the session, key and backup, the socket.
    await signInWithForm(page, { remember: true });
    assert.deepEqual(await page.execute(`return [document.documentElement, document.body].map((e) => e.classList.contains("quorvin-authenticated"));`),
      [true, true]);
    const first = await page.execute(`return window.__quorvinProbe.session();`);
    assert.equal(first.state, "signed-in");
    const listed = await waitFor(async () => {
      const u = await user();
      const session = u.sessions.find((s) => s.id === first.sessionId);
      const device = u.devices.find((d) => d.id === session?.deviceId);
      return device?.publicKey && device.hasKeyBackup ? { session, device } : undefined;
    }, 30000, "the device key and its backup");
    assert.deepEqual([listed.session.platform, listed.session.deviceName], ["LINUX", `Linux (${host})`]);
    await waitFor(async () => (await control.push({ userId: first.userId }, { typing: { conversationId: "c", userId: "u", active: true } })).delivered === 1,
      20000, "an authenticated socket");
    await sleep(300);
    await page.screenshot("signed-in.png");
    const storedFirst = JSON.parse(await loadCredential(page));
    await quit(page);

    // 3. A restart restores the remembered login without showing the form.
    await control.resetCounters();
    page = await driveProgramWithStandin(env, home);
    await page.waitForElement(signedIn, 30000);
    assert.equal(await page.execute(`return performance.getEntriesByName("quorvin:login-ready").length;`), 0);
    assert.equal(await page.execute(`return document.querySelector(".login-page") === null;`), true);
    assert.equal((await page.execute(`return window.__quorvinProbe.session();`)).userId, first.userId);
    const counters = await control.counters();
    assert.equal(counters["POST /auth/refresh"], 1);
    assert.equal(counters["GET /devices/key-backups"], undefined);
    const storedSecond = JSON.parse(await loadCredential(page));
    assert.equal(storedSecond.sessionId, storedFirst.sessionId);
    assert.notEqual(storedSecond.refreshToken, storedFirst.refreshToken);

    // 4. A revoked session returns to the login page and forgets the remembered login.
    await control.revoke(storedSecond.sessionId);
    await waitFor(async () => (await text(page, ".login-error-slot.visible")) === "此登录会话已被移除，请重新登录", 20000,
      "the revoked-session message");
    await waitFor(async () => (await loadCredential(page)) === null, 10000, "the keyring entry to go");

    // 5. Signed in again and quit; a restart meets three refresh races, then 重试 signs in.
    await signInWithForm(page, { remember: true });
    const storedThird = await loadCredential(page);
    await quit(page);
    await control.queueFailure({ path: "/auth/refresh", kind: "refresh_raced", count: 3 });
    page = await driveProgramWithStandin(env, home);
    await waitFor(async () => (await text(page, ".login-checking[role=alert]")) === "登录状态正在同步，请稍后重试。", 30000,
      "the refresh-race message");
    await control.clearFailures();
    await clickText(page, ".login-recovery-actions button", "重试");
    await page.waitForElement(signedIn, 20000);
    assert.equal(JSON.parse(await loadCredential(page)).sessionId, JSON.parse(storedThird).sessionId);

    // 6. A sign-in without remember, then sign-out: one logout, nothing stored, the form after a restart.
    await page.execute(`await window.__quorvinProbe.signOut();`);
    await page.waitForElement(".login-page .pow-line.ready", 30000);
    await signInWithForm(page);
    const last = await page.execute(`return window.__quorvinProbe.session();`);
    assert.equal(await loadCredential(page), null);
    await control.resetCounters();
    // This sign-out goes through the page as a user's does: 我, 退出登录, then the confirmation.
    await page.click(`.app-dock .dock-item[data-page="me"]`);
    await page.waitForElement(".account-page .settings-logout", 15000);
    await page.click(".account-page .settings-logout");
    await page.waitForElement(".ui-confirm[open] .ui-button-danger", 10000);
    assert.equal(await text(page, ".ui-confirm[open] .ui-button-danger"), "退出登录");
    assert.equal((await control.counters())["POST /auth/logout"], undefined, "nothing before the confirmation");
    await page.click(".ui-confirm[open] .ui-button-danger");
    await page.waitForElement(".login-page", 10000);
    assert.equal((await control.counters())["POST /auth/logout"], 1);
    assert.equal(await loadCredential(page), null);
    await quit(page);
    page = await driveProgramWithStandin(env, home);
    await page.waitForElement(".login-page .pow-line.ready", 30000);
    // Every sign-in of this installation sent the same device id: the account has one device.
    const account = await user();
    assert.equal(account.sessions.some((s) => s.id === last.sessionId), false, "the signed-out session is gone");
    assert.deepEqual(account.devices.map((d) => d.id), [listed.device.id]);
    await quit(page);
  } finally {
    await standin.stop();
  }
});
