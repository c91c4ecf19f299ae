// The capture shortcut reaching the open composer in the real program against a private stand-in:
// the composer's actions menu offers "截取屏幕"; the chord registered at start-up starts the real
// helper, a dragged region lands in the draft as 截图-<ms>.png of the region's size, and sent,
// storage holds exactly the bytes the draft read; with the app locked the chord adds nothing; the
// settings row records Ctrl+Shift+5, and that chord then captures. Input goes through XTest.
// Screenshots of the actions menu and the settings row, light and dark.
// Run with tsx (for the stand-in's client).

import { after, afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { pbkdf2Sync } from "node:crypto";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { startStandin } from "../../tools/standin/client.ts";
import { captureHelpers, cleanup, openConversation, shownProgramWindow, signedIn, signedInScene, sleep, tools, waitFor, x11 } from "./harness.mjs";

const run = promisify(execFile);
const PIN = "2468";
const SALT = "5f0c1e2d3b4a69788796a5b4c3d2e1f0";

const patternTool = process.env.QUORVIN_PATTERN_TOOL ?? join(import.meta.dirname, "../../build/dev/capture/helper/x_test_client");
// Remembered, so the session survives the reload that turns the app lock on.
const A = { account: "76001", password: "pw-capture-a", remember: true };
const B = { account: "76002", password: "pw-capture-b" };

const clients = [];
async function endAll() {
  while (clients.length) clients.pop().kill("SIGKILL");
  await cleanup();
}
afterEach(endAll);
after(endAll);

/** Waits for a capture window's first frame; answers after forgetting the mark. */
async function captureShown(probe, what) {
  await waitFor(() => existsSync(probe), 20000, what);
  rmSync(probe);
}

test("the menu offers the capture; the shortcut captures into the open conversation's draft and the sent capture arrives whole; locked, it adds nothing; a recorded Ctrl+Shift+5 captures too", { timeout: 300_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const probePath = join(process.env.TMPDIR ?? "/tmp", `quorvin-capture-probe-${process.pid}-${Date.now()}`);
    const scene = await signedInScene(standin, {
      login: A,
      extra: { QUORVIN_CAPTURE_FRAME_PROBE: probePath },
      seed: {
        users: [
          { accountNumber: A.account, displayName: "周宁", password: A.password },
          { accountNumber: B.account, displayName: "林晓雨", password: B.password },
        ],
        contacts: [[A.account, B.account]],
        conversations: [{ kind: "direct", members: [A.account, B.account], messages: [{ from: B.account, text: "截个图给我看看？" }] }],
      },
    });
    const { page, seeded, display } = scene;
    const pattern = spawn(patternTool, ["pattern"], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "inherit"] });
    clients.push(pattern);
    await new Promise((done) => pattern.stdout.once("data", done));
    const xdo = (...args) => x11(display, "xdotool", args.map(String));
    const [direct] = seeded.conversations;
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
    await openConversation(page, direct);
    await page.waitForElement(`textarea[data-conversation="${direct}"]`, 20000);
    const attachments = () => page.execute(`return window.__quorvinProbe.draftAttachments(arguments[0]);`, direct);
    const focusWindow = async () => xdo("windowfocus", "--sync", await waitFor(() => shownProgramWindow(display), 10000, "the window"));
    const setTheme = (theme) =>
      page.execute(`localStorage.setItem("quorvin-theme", arguments[0]);
        window.dispatchEvent(new StorageEvent("storage", { key: "quorvin-theme" }));
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`, theme);

    // Inside the shell the composer's actions menu offers the capture.
    await page.click('[aria-label="更多消息操作"]');
    await page.waitForElement(".composer-actions-menu", 10000);
    assert.deepEqual(
      await page.execute(`return [...document.querySelectorAll(".composer-actions-menu .message-menu-item")].map((b) => b.textContent);`),
      ["发送图片/文件", "发送语音消息", "语音通话", "视频通话", "截取屏幕"],
    );
    for (const theme of ["light", "dark"]) {
      await setTheme(theme);
      await sleep(300);
      await page.screenshot(`composer-actions-menu-shell-${theme}.png`);
    }
    await setTheme("light");
    await page.execute(`document.querySelector(".composer-actions-menu").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
    await waitFor(async () => !(await page.execute(`return document.querySelector(".composer-actions-menu") !== null;`)), 10000, "the menu to close");

    // The default chord, registered at start-up; the region dragged over the pattern.
    await focusWindow();
    const focusedNow = () => page.execute(`const r = await fetch("/__ipc/window.is_focused", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" }); return r.text();`);
    // Held down, the chord's key grab has the keyboard; the window still counts as focused.
    await xdo("keydown", "ctrl+alt+a");
    assert.equal(await focusedNow(), "true", "focused while the shortcut's key is down");
    await xdo("keyup", "ctrl+alt+a");
    await captureShown(probePath, "the capture window for Ctrl+Alt+A");
    assert.equal(captureHelpers(probePath).length, 1);
    await xdo("mousemove", 40, 30, "mousedown", 1);
    await xdo("mousemove", 200, 150);
    await xdo("mousemove", 360, 270, "mouseup", 1);
    await xdo("key", "Return");
    const [shot] = await waitFor(async () => {
      const list = await attachments();
      return list.length === 1 ? list : null;
    }, 20000, "the capture in the draft");
    assert.match(shot.name, /^截图-\d{13}\.png$/);
    assert.equal(shot.type, "image/png");
    const size = await waitFor(() => page.execute(`
      const img = document.querySelector('[aria-label="预览' + arguments[0] + '"] img');
      return img && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null;`, shot.name), 10000, "the capture's preview");
    assert.deepEqual(size, [320, 240]);

    // Sent: storage holds exactly the bytes the draft read.
    const drafted = await page.execute(`return await window.__quorvinProbe.draftDigest(arguments[0], 0);`, direct);
    await page.type(`textarea[data-conversation="${direct}"]`, "\uE007");
    const final = await waitFor(async () => (await standin.control.messagePosts()).find((p) => p.kind === "final"), 60000, "the capture's final post");
    assert.equal(final.fileIds.length, 1);
    assert.equal(await standin.control.fileDigest(final.fileIds[0]), drafted);
    await waitFor(async () => (await attachments()).length === 0, 10000, "the draft emptied by the send");

    // With the app locked the chord adds nothing: a lock with its shortcut on, locked from the keyboard.
    const { userId } = await page.execute(`return window.__quorvinProbe.session();`);
    const lock = {
      enabled: true, minutes: 30, salt: SALT, hash: pbkdf2Sync(PIN, SALT, 210_000, 32, "sha256").toString("hex"), digits: 4,
      shortcutEnabled: true, shortcut: { ctrl: true, alt: true, meta: false, shift: false, key: "l" },
    };
    // The mark goes with the old page, so the wait sees only the reloaded one.
    await page.execute(`localStorage.setItem(arguments[0], arguments[1]); window.__beforeReload = true; setTimeout(() => location.reload(), 0);`, `quorvin:password-lock:${userId}`, JSON.stringify(lock));
    await waitFor(() => page.execute(`return window.__beforeReload === undefined && document.querySelector(arguments[0]) !== null;`, signedIn), 60000, "the reloaded page");
    await openConversation(page, direct);
    await page.waitForElement(`textarea[data-conversation="${direct}"]`, 20000);
    await page.execute(`await document.fonts.ready; await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));`);
    await focusWindow();
    await run(join(tools, "x_key_tool"), ["press", "l", "control", "alt"], { env: { ...process.env, DISPLAY: display } });
    await page.waitForElement("section.password-lock-screen", 10000);
    await xdo("keydown", "ctrl+alt+a");
    await xdo("keyup", "ctrl+alt+a");
    await sleep(1500);
    assert.equal(existsSync(probePath), false, "no capture window while locked");
    assert.equal(captureHelpers(probePath).length, 0);
    await page.type(".password-lock-unlock input", PIN);
    await page.click(".password-lock-unlock button[type=submit]");
    await waitFor(async () => {
      if (await page.execute(`return document.querySelector(arguments[0]) !== null;`, signedIn)) return true;
      throw new Error(`the lock screen shows ${await page.execute(`return document.querySelector("section.password-lock-screen")?.textContent ?? "nothing";`)}`);
    }, 30000, "the unlocked layout");
    await page.waitForElement(`textarea[data-conversation="${direct}"]`, 20000);
    assert.deepEqual(await attachments(), [], "nothing reached the draft");
    assert.equal(existsSync(probePath), false);

    // The settings row records a new chord; the old one is released, the new one captures.
    await page.click(`.app-dock .dock-item[data-page="settings"]`);
    await page.waitForElement(".screenshot-shortcut-row", 15000);
    const row = () => page.execute(`
      const button = document.querySelector('.screenshot-shortcut-row button[aria-label="设置截屏快捷键"]');
      return { text: button.textContent, recording: button.hasAttribute("data-screenshot-shortcut-recording"), focused: document.activeElement === button };`);
    assert.deepEqual(await row(), { text: "Ctrl + Alt + A", recording: false, focused: false });
    // The window has the keyboard before recording starts: a focus change while recording ends it.
    await focusWindow();
    await page.click('.screenshot-shortcut-row button[aria-label="设置截屏快捷键"]');
    // The button takes the focus back a frame after it shows "recording" (it was disabled meanwhile).
    await waitFor(async () => {
      const now = await row();
      if (now.recording && now.focused) return true;
      throw new Error(`the row shows ${JSON.stringify(now)}`);
    }, 10000, "recording on the focused button");
    await xdo("key", "--clearmodifiers", "ctrl+shift+5");
    await waitFor(async () => {
      const now = await row();
      if (now.text === "Ctrl + Shift + 5" && !now.recording) return true;
      throw new Error(`the row shows ${JSON.stringify(now)}`);
    }, 10000, "the recorded chord");
    assert.deepEqual(
      await page.execute(`return JSON.parse(localStorage.getItem("quorvin.screenshot-shortcut"));`),
      { enabled: true, shortcut: { ctrl: true, alt: false, meta: false, shift: true, key: "5" } },
    );
    for (const theme of ["light", "dark"]) {
      await setTheme(theme);
      await page.execute(`document.querySelector(".screenshot-shortcut-row").scrollIntoView({ block: "center" }); document.activeElement?.blur();`);
      await sleep(300);
      await page.screenshot(`shortcut-row-${theme}.png`);
    }
    await page.execute(`localStorage.setItem("quorvin-theme", "light"); window.dispatchEvent(new StorageEvent("storage", { key: "quorvin-theme" }));`);

    // The old chord no longer captures; the new one does. Released, Ctrl+Alt+A is an ordinary key
    // press of the focused window: the page gets it, which it never does while the chord is grabbed.
    await page.execute(`window.__oldChordPresses = 0;
      addEventListener("keydown", (e) => { if (e.ctrlKey && e.altKey && e.code === "KeyA") window.__oldChordPresses += 1; }, { capture: true });`);
    await focusWindow();
    await xdo("key", "--clearmodifiers", "ctrl+alt+a");
    await waitFor(() => page.execute(`return window.__oldChordPresses === 1;`), 10000, "Ctrl+Alt+A reaching the page (released)");
    assert.equal(captureHelpers(probePath).length, 0, "Ctrl+Alt+A started no capture");
    await xdo("key", "--clearmodifiers", "ctrl+shift+5");
    await captureShown(probePath, "the capture window for Ctrl+Shift+5");
    assert.equal(captureHelpers(probePath).length, 1, "one capture, the new chord's");
    await xdo("key", "Escape");
    await waitFor(() => captureHelpers(probePath).length === 0, 10000, "the helper to end");
    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
