// The composer's actions menu clicked as a user clicks it, in the program without WebDriver (a
// WebDriver session answers a page's file dialog itself, so GTK's would never show): "发送图片/文件"
// opens GTK's file chooser and holds the picker's busy token, which defers an update; Escape
// cancels the chooser and the token is released. "截取屏幕" starts the capture helper; Escape
// ends the capture and nothing reaches the draft. Clicks and keys go through XTest; the page
// reports what it sees through its test page script. Run with tsx (for the stand-in's client).

import { after, afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { captureHelpers, cleanup, launch, makeHome, programEnv, readLines, screenshot, shownProgramWindow, startBus, startDisplay, startKeyring, waitFor, x11 } from "./harness.mjs";

const A = { account: "77001", password: "pw-actions-a" };
const B = { account: "77002", password: "pw-actions-b" };
const BUSY = "有正在处理的操作，请完成后更新";

const ours = [];
const endAll = async () => {
  while (ours.length) await ours.pop()().catch(() => undefined);
  await cleanup();
};
afterEach(endAll);
after(endAll);

// Run by the program in window "main" once the page has loaded: signs in, opens the conversation
// and reports each place the test is to click, then what followed the click.
const pageScript = (conversation) => `(async () => {
  if (window.__actionsScript) return;
  window.__actionsScript = true;
  const report = (value) => window.webkit.messageHandlers.quorvinTestReport.postMessage(JSON.stringify(value));
  const until = async (what, probe, ms = 30000) => {
    for (const end = Date.now() + ms; ; ) {
      const value = probe();
      if (value) return value;
      if (Date.now() > end) throw new Error("timed out waiting for " + what);
      await new Promise((done) => setTimeout(done, 50));
    }
  };
  const centre = (element) => {
    const box = element.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  };
  const type = (selector, value) => {
    const input = document.querySelector(selector);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const blocked = () => window.__quorvinProbe.prepareForUpdate();
  const menuButton = () => document.querySelector('.composer-actions-button[aria-label="更多消息操作"]:not(:disabled)');
  const entry = (label) => [...document.querySelectorAll(".composer-actions-menu .message-menu-item")].find((b) => b.textContent === label && !b.disabled);
  const attachments = () => window.__quorvinProbe.draftAttachments(${JSON.stringify(conversation)}).length;
  // Reports where the menu's entry is once the test has clicked the menu button.
  const offer = async (label) => {
    report({ click: "menu", at: centre(await until("the menu button", menuButton)) });
    report({ click: label, at: centre(await until(label, () => entry(label), 60000)) });
  };
  try {
    await until("the login form", () => document.querySelector(".pow-line.ready"), 60000);
    type("input[name=account]", ${JSON.stringify(A.account)});
    type("input[name=password]", ${JSON.stringify(A.password)});
    document.querySelector(".login-submit").click();
    await until("the signed-in layout", () => document.querySelector('.app-shell.authenticated .chat-shell[data-page="chat"]'), 60000);
    await until("the conversation list", () => window.__quorvinProbe.chat().conversationLoad === "ready");
    window.__quorvinProbe.select(${JSON.stringify(conversation)});
    await until("the composer", () => document.querySelector('textarea[data-conversation="${conversation}"]'));
    report({ before: blocked() });

    await offer("发送图片/文件");
    report({ picking: await until("the picker's busy token", () => blocked() === ${JSON.stringify(BUSY)} && blocked()) });
    // The test cancels the chooser: the token goes with it.
    report({ cancelled: await until("the token's release", () => blocked() === "" && "released", 60000), attachments: attachments() });

    await offer("截取屏幕");
    // The test ends the capture: the composer takes captures again and holds none.
    await until("the capture to begin", () => !menuButton(), 20000);
    await until("the capture to end", menuButton, 60000);
    report({ captured: attachments(), after: blocked() });
  } catch (error) {
    report({ error: String(error) });
  }
})();`;

test("the actions menu: GTK's file chooser cancelled releases the picker's token; 截取屏幕 starts the capture helper", { timeout: 240_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  ours.push(() => standin.stop());
  const seeded = await standin.control.seed({
    users: [
      { accountNumber: A.account, displayName: "周宁", password: A.password },
      { accountNumber: B.account, displayName: "林晓雨", password: B.password },
    ],
    contacts: [[A.account, B.account]],
    conversations: [{ kind: "direct", members: [A.account, B.account], messages: [{ from: B.account, text: "发个文件？" }] }],
  });
  const [direct] = seeded.conversations;
  const work = mkdtempSync(join(tmpdir(), "quorvin-actions-"));
  ours.push(async () => rmSync(work, { recursive: true, force: true }));
  const script = join(work, "page.js");
  writeFileSync(script, pageScript(direct));
  const probe = join(work, "capture-frame");

  const display = await startDisplay(1280, 800);
  const env = programEnv({
    display,
    bus: await startBus(),
    home: makeHome(),
    extra: { QUORVIN_EPHEMERAL: "0", QUORVIN_TEST_SERVICE_URL: standin.url, QUORVIN_TEST_PAGE_SCRIPT: script, QUORVIN_CAPTURE_FRAME_PROBE: probe },
  });
  await startKeyring(env);
  const app = launch(env);
  const line = readLines(app.child);
  const next = async (what, ms = 90_000) => {
    let timer;
    const reported = (async () => {
      for (;;) {
        const text = await line();
        if (text.startsWith("test-report: ")) return JSON.parse(text.slice("test-report: ".length));
      }
    })();
    const value = await Promise.race([
      reported,
      app.exited.then((code) => Promise.reject(new Error(`the program exited (${code}) before ${what}:\n${app.stderr()}`))),
      new Promise((_, fail) => (timer = setTimeout(() => fail(new Error(`no ${what} within ${ms} ms:\n${app.stderr()}`)), ms))),
    ]).finally(() => clearTimeout(timer));
    if (value.error) throw new Error(`the page: ${value.error}\n${app.stderr()}`);
    return value;
  };
  const xdo = (...args) => x11(display, "xdotool", args.map(String));
  const main = await waitFor(() => shownProgramWindow(display), 60000, "the program's window");
  const visible = async () => (await xdo("search", "--onlyvisible", "--class", "^Quorvin$").catch(() => "")).split("\n").filter(Boolean);
  // Clicks the place the page reported, as its `label`.
  const clickReported = async (label) => {
    const { click, at } = await next(`the place of ${label}`);
    assert.equal(click, label);
    await xdo("mousemove", "--window", main, at.x, at.y, "click", 1);
  };

  assert.deepEqual(await next("the open conversation"), { before: "" });

  // The chooser: a second window of the program, GTK's dialog; the token is held while it shows.
  await clickReported("menu");
  await clickReported("发送图片/文件");
  assert.deepEqual(await next("the picker's token"), { picking: BUSY });
  const chooser = await waitFor(async () => (await visible()).find((id) => id !== main), 20000, "GTK's file chooser");
  assert.match(await xdo("getwindowname", chooser), /\S/);
  await screenshot(display, "composer-actions-file-chooser.png");
  await xdo("windowfocus", "--sync", chooser);
  await xdo("key", "Escape");
  assert.deepEqual(await next("the token's release"), { cancelled: "released", attachments: 0 });
  await waitFor(async () => (await visible()).join() === main, 10000, "the chooser to close");

  // The capture: the helper starts from the menu's entry; Escape ends it, nothing is added.
  await clickReported("menu");
  await clickReported("截取屏幕");
  await waitFor(() => existsSync(probe), 30000, "the capture window's first frame");
  assert.equal(captureHelpers(probe).length, 1);
  await xdo("key", "Escape");
  await waitFor(() => captureHelpers(probe).length === 0, 20000, "the helper to end");
  assert.deepEqual(await next("the composer after the capture"), { captured: 0, after: "" });

  app.child.kill("SIGTERM");
  await app.exited;
});
