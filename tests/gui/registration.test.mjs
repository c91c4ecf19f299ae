// Self sign-up and password recovery in the real program against a private stand-in: a number
// chosen and claimed, the number copied and read back from the clipboard, the new account signed
// in, a claim committed but answered 503 and sent again, a password reset by the security answer,
// and screenshots of the dialogs in both themes. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, clickText, driveProgramWithStandin, invokeScript, signedIn, signInWithForm, sleep, startStandinScene, waitFor } from "./harness.mjs";

after(cleanup);

const QUESTION = "你出生的城市是哪里？";

const text = (page, selector) => page.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, selector);
const dialogTitle = (page) => text(page, "dialog[open] h2");

/** Clicks the first button of the open dialog (or the page) whose text is `label`. */
const clickButton = (page, label) => clickText(page, "dialog[open] button, button", label);

/** Picks an option of a select as a user would (React listens to the change event). */
const choose = (page, selector, value) =>
  page.execute(
    `const select = document.querySelector(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, arguments[1]);
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
    selector,
    value,
  );

/** Stores the theme setting and reloads, as the page reads it before its first render. */
async function setTheme(page, theme) {
  // The old document carries a mark that the reloaded one lacks, so nothing below reads it.
  await page.execute(`window.__beforeReload = true; localStorage.setItem("quorvin-theme", arguments[0]);
    setTimeout(() => location.reload(), 50);`, theme);
  await waitFor(() => page.execute(`return window.__beforeReload !== true && document.documentElement.dataset.theme === arguments[0];`,
    theme), 20000, `the reloaded page in theme ${theme}`);
  await page.waitForElement(".login-page .pow-line.ready", 30000);
}

/** From the login page: 注册, the second number chosen, the form filled; answers the number. */
async function openAndFill(page, { username, password, shots }) {
  await page.click(".login-signup");
  await page.waitForElement("dialog[open] .signup-number-grid button:not([disabled])", 30000);
  assert.equal(await dialogTitle(page), "选择登录号码");
  if (shots) await page.screenshot(`signup-choose-${shots}.png`);
  const number = await page.execute(`return document.querySelectorAll("dialog[open] .signup-number")[1].textContent;`);
  await page.clickFound(`return document.querySelectorAll("dialog[open] .signup-number")[1] ?? null;`);
  await waitFor(async () => (await page.execute(`return document.querySelectorAll("dialog[open] .signup-number")[1].getAttribute("aria-pressed");`)) === "true",
    5000, "the chosen number");
  await clickButton(page, "确认号码，下一步");
  await page.waitForElement("dialog[open] input[name=username]", 10000);
  await page.type("dialog[open] input[name=username]", username);
  await page.type("dialog[open] input[name=password]", password);
  await page.type("dialog[open] input[name=confirm-password]", password);
  await choose(page, "dialog[open] select[name=recovery-question]", QUESTION);
  await page.type("dialog[open] input[name=recovery-answer]", " 上海 ");
  assert.equal(await text(page, "dialog[open] .signup-number-line"), `已选号码：${number}`);
  if (shots) {
    await sleep(200);
    await page.screenshot(`signup-form-${shots}.png`);
  }
  return number;
}

const submitSignup = (page) => page.click("dialog[open] .ui-modal-footer button[type=submit]");

async function recover(page, { account, answer, password, shot }) {
  await page.click(".login-recover");
  await page.waitForElement("dialog[open].recovery-modal", 10000);
  assert.equal(await dialogTitle(page), "找回密码");
  await page.type("dialog[open] input[name=account]", account);
  await choose(page, "dialog[open] select[name=recovery-question]", QUESTION);
  await page.type("dialog[open] input[name=recovery-answer]", answer);
  await page.type("dialog[open] input[name=new-password]", password);
  await page.type("dialog[open] input[name=confirm-password]", password);
  await page.waitForElement("dialog[open] .pow-line.ready", 30000);
  if (shot) {
    await sleep(200);
    await page.screenshot(`recovery-${shot}.png`);
  }
  await page.click("dialog[open] .ui-modal-footer button[type=submit]");
}

test("sign-up, the copied number, sign-in, an uncertain claim sent again, and recovery", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { env, home, quit } = await startStandinScene(standin);
    const { control } = standin;
    const accounts = async () => (await control.users()).users.length;
    const page = await driveProgramWithStandin(env, home);
    await page.waitForElement(".login-page .pow-line.ready", 30000);
    const before = await accounts();

    // 1. A number chosen and claimed: the success view, the copied number read back.
    const number = await openAndFill(page, { username: "newcomer01", password: "first-pass", shots: "light" });
    await submitSignup(page);
    await waitFor(async () => (await dialogTitle(page)) === "注册成功", 20000, "the success view");
    assert.equal(await text(page, "dialog[open] .signup-success p"), `请妥善保存登录号码 ${number} 和登录账号 newcomer01。`);
    await sleep(200);
    await page.screenshot("signup-success-light.png");
    await clickButton(page, "复制号码");
    await waitFor(async () => (await page.execute(`return [...document.querySelectorAll("dialog[open] button")].some((b) => b.textContent === "已复制");`)),
      5000, "已复制");
    const clipboard = await page.execute(invokeScript, "clipboard_text", {});
    assert.deepEqual([clipboard.kind, clipboard.value], ["json", number]);

    // 2. 返回登录 fills the account; the new account signs in.
    await clickButton(page, "返回登录");
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open]") === null;`)), 5000, "the dialog to close");
    assert.equal(await page.execute(`return document.querySelector("input[name=account]").value;`), number);
    await signInWithForm(page, { account: number, password: "first-pass" });
    await page.execute(`await window.__quorvinProbe.signOut();`);
    await page.waitForElement(".login-page .pow-line.ready", 30000);

    // 3. A claim committed and answered 503: uncertain; the same form again reports the first account.
    await control.commitThenFailClaim();
    const second = await openAndFill(page, { username: "uncertain01", password: "second-pass" });
    await submitSignup(page);
    await waitFor(async () => (await text(page, "dialog[open] .ui-notice-danger")) === "未能确认注册结果，请使用原表单再次提交。", 20000,
      "the uncertain message");
    assert.equal(await accounts(), before + 2);
    await submitSignup(page);
    await waitFor(async () => (await dialogTitle(page)) === "本轮注册已提交", 20000, "the claimed view");
    assert.match(await text(page, "dialog[open] .signup-success"), new RegExp(`请妥善保存登录号码 ${second} 和登录账号 uncertain01。本次未重复创建账号`));
    assert.equal(await accounts(), before + 2);
    await clickButton(page, "返回登录");

    // 4. Recovery with the right answer; the new password signs in, the old one no longer does.
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open]") === null;`)), 5000, "the dialog to close");
    await recover(page, { account: number, answer: "上海", password: "reset-pass", shot: "light" });
    await waitFor(async () => (await text(page, ".login-reset-notice")) === "密码已重置，请使用新密码登录。", 20000, "the reset notice");
    assert.equal(await page.execute(`return document.querySelector("dialog[open]") === null;`), true);
    await signInWithForm(page, { account: number, password: "first-pass", wait: false });
    await waitFor(async () => (await text(page, ".login-error-slot.visible")) === "号码、登录账号或密码错误，请确认输入无误", 20000,
      "the old password refused");
    await signInWithForm(page, { account: number, password: "reset-pass" });
    await page.execute(`await window.__quorvinProbe.signOut();`);
    await page.waitForElement(".login-page .pow-line.ready", 30000);

    // 5. The dialogs in the dark theme.
    await setTheme(page, "dark");
    await openAndFill(page, { username: "nightowl01", password: "night-pass", shots: "dark" });
    await submitSignup(page);
    await waitFor(async () => (await dialogTitle(page)) === "注册成功", 20000, "the success view");
    await sleep(200);
    await page.screenshot("signup-success-dark.png");
    await clickButton(page, "返回登录");
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open]") === null;`)), 5000, "the dialog to close");
    await page.click(".login-recover");
    await page.waitForElement("dialog[open] .pow-line.ready", 30000);
    await sleep(200);
    await page.screenshot("recovery-dark.png");
    await quit(page);
  } finally {
    await standin.stop();
  }
});
