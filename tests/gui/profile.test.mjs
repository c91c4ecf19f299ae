// The "me" and "settings" pages in the real program against a private stand-in, signed in as
// 10001: nickname, a built-in avatar and a cropped picture of one's own; the data cache's size
// and clearing, the notifications switch clearing the shell's list, and the login devices.
// Screenshots of both pages in both themes. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { choosePicture, cleanup, clickText, closeToTray, root, shownProgramWindow, signedInScene, sleep, tools, waitFor } from "./harness.mjs";

after(cleanup);

const jpeg = createRequire(join(root, "web/package.json"))("jpeg-js");

/** Clicks the first element matching `selector` whose text or accessible label is `label`. */
const clickLabelled = clickText;
const text = (page, selector) => page.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, selector);
const dock = (page, item) => page.click(`.app-dock .dock-item[data-page="${item}"]`);
/** Settles fonts, pictures and the last frame before a screenshot. */
const settled = async (page) => {
  await waitFor(() => page.execute(`await document.fonts.ready; return [...document.images].every((image) => image.complete);`), 10000, "pictures and fonts");
  await page.execute(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await sleep(300);
};

test("profile and settings pages against the stand-in", { timeout: 300_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const self = async () => (await control.users()).users.find((user) => user.accountNumber === "10001");
    const { display, env, home, tray, quit, page } = await signedInScene(standin, { login: { account: "10001", password: "demo-password-1" } });

    // The nickname, checked by the rule, saved and shown.
    await dock(page, "me");
    await page.waitForElement(".account-page[aria-label='我'] .settings-profile-name", 15000);
    await page.click(".settings-profile-name");
    await page.type("dialog[open] input[name=name]", "晓雨同学");
    await clickLabelled(page, "dialog[open] button", "保存");
    await waitFor(async () => (await text(page, ".settings-profile-name")) === "晓雨同学", 15000, "the new nickname");
    assert.equal((await self()).displayName, "晓雨同学");

    // A built-in avatar.
    await page.click(".settings-profile-avatar-edit");
    await clickLabelled(page, "dialog[open] .ui-avatar-choice", "选择头像 7");
    await clickLabelled(page, "dialog[open] button", "确定");
    await waitFor(async () => (await self()).avatarId === 7, 15000, "the built-in avatar saved");
    await waitFor(() => page.execute(`return !document.querySelector("dialog[open]");`), 10000, "the editor closed");

    // A picture of one's own: picked, zoomed and confirmed; an upload of 200 × 200.
    await page.click(".settings-profile-avatar-edit");
    await choosePicture(page, { width: 900, height: 600, background: "rgb(40 120 200)", centre: "rgb(230 90 40)", name: "photo.png" });
    await page.waitForElement("dialog[open] canvas.settings-avatar-crop", 15000);
    await page.execute(`
      const slider = document.querySelector("dialog[open] .settings-avatar-zoom");
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(slider, "2");
      slider.dispatchEvent(new Event("input", { bubbles: true }));`);
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open] .settings-avatar-zoom").getAttribute("aria-valuetext");`)) === "200%", 5000, "the zoom");
    await clickLabelled(page, "dialog[open] button", "确定");
    const uploaded = await waitFor(async () => {
      const id = (await self()).avatarId;
      return id >= 2 ** 30 && id;
    }, 20000, "the uploaded avatar");
    assert.equal(uploaded % 32, 7, "the upload keeps the built-in fallback in use");
    await waitFor(() => page.execute(`return !document.querySelector("dialog[open]");`), 10000, "the editor closed after the upload");
    const picture = await fetch(`${standin.apiBase}/avatars/${uploaded}/image.jpg`);
    const decoded = jpeg.decode(Buffer.from(await picture.arrayBuffer()), { useTArray: true });
    assert.deepEqual([decoded.width, decoded.height], [200, 200]);
    // Zoomed to 2: the middle shows the orange square.
    const centre = (100 * 200 + 100) * 4;
    assert.ok(decoded.data[centre] > 180 && decoded.data[centre + 2] < 100, `the crop's centre ${[...decoded.data.slice(centre, centre + 3)]}`);
    // The page and the dock show it, fetched from the service.
    const shownFromService = (selector) =>
      page.execute(`return [...document.querySelectorAll(arguments[0])].some((image) => image.src.startsWith("data:") && getComputedStyle(image).display !== "none");`, selector);
    await waitFor(() => shownFromService(".settings-profile-avatar img"), 15000, "the page's avatar from the service");
    await waitFor(() => shownFromService(".app-dock .dock-item[data-page=me] img"), 15000, "the dock's avatar from the service");
    const counters = await control.counters();
    assert.ok((counters[`GET /avatars/${uploaded}`] ?? 0) + (counters[`GET /avatars/${uploaded}/image.jpg`] ?? 0) >= 1, "the picture was asked of the service");
    await settled(page);
    await page.screenshot("profile-me-light.png");

    // The data cache: a file cached through the download commands, its size shown, then cleared.
    await dock(page, "settings");
    await page.waitForElement(".account-page[aria-label='设置']", 15000);
    const cached = await page.execute(`
      const call = async (name, body, headers = { "Content-Type": "application/json" }) => {
        const response = await fetch("/__ipc/" + name, { method: "POST", headers, body });
        const value = await response.text();
        if (response.headers.get("x-quorvin-reply") === "error") throw new Error(name + ": " + value);
        return value === "" ? null : JSON.parse(value);
      };
      const bytes = new Uint8Array(3 * 1024 * 1024).fill(7);
      const user = arguments[0];
      const token = await call("begin_download_file", JSON.stringify({ userId: user, fileId: "profile-test-file", filename: "cached.bin", size: bytes.length }));
      await call("write_download_file", bytes, { "Content-Type": "application/octet-stream", "x-quorvin-download": token });
      await call("finish_download_file", JSON.stringify({ token }));
      return call("attachment_cache_size", "{}");`, (await self()).id);
    assert.ok(cached >= 3 * 1024 * 1024, `the cache holds the file (${cached})`);
    // The row read before the file was cached; leaving and coming back reads again.
    await dock(page, "me");
    await dock(page, "settings");
    const cacheValue = () => page.execute(`return [...document.querySelectorAll(".settings-account-action")].find((row) => row.textContent.includes("数据缓存"))?.querySelector(".settings-row-value")?.textContent ?? null;`);
    await waitFor(async () => (await cacheValue()) === "3 MB", 15000, "the cache size");
    await settled(page);
    await page.screenshot("profile-settings-light.png");
    await clickLabelled(page, ".settings-account-action", "数据缓存3 MB");
    await clickLabelled(page, "dialog[open] button", "清理缓存");
    await waitFor(async () => (await cacheValue()) === "0 KB", 15000, "the emptied cache");

    // The notifications switch off empties the shell's notification list, as its update tells the page.
    const users = await control.users();
    const peer = users.users.find((user) => user.accountNumber === "10002");
    const selfId = (await self()).id;
    const conversation = users.conversations.find((c) => c.memberIds.length === 2 && c.memberIds.includes(selfId) && c.memberIds.includes(peer.id));
    assert.ok(conversation, "the demo's conversation with 10002");
    await waitFor(() => page.execute(`return window.__quorvinProbe.chat().online;`), 30000, "the real-time channel");
    await closeToTray(display);
    const notifications = () => page.execute(`return window.__quorvinProbe.shownNotifications();`);
    const sent = (await control.send({ userId: peer.id, conversationId: conversation.id, text: "设置页测试消息" })).message;
    await waitFor(async () => (await notifications()).includes(sent.id), 20000, "the message's notification");
    // The window is in the tray, where no pointer reaches it: the switch is pressed in the page.
    await page.execute(`[...document.querySelectorAll(".settings-action-row [role=switch]")].find((e) => e.getAttribute("aria-label") === "新消息通知").click();`);
    await waitFor(async () => (await notifications()).length === 0, 15000, "the shell's list emptied");
    await tray.command("wait main_tray");
    await tray.command("click 打开");
    await waitFor(() => shownProgramWindow(display), 10000, "the window shown again");

    // Dark theme screenshots of both pages.
    await clickLabelled(page, "[role=radiogroup][aria-label='色彩模式'] button", "深色");
    await settled(page);
    await page.screenshot("profile-settings-dark.png");

    // The login devices: a second session listed and removed.
    await dock(page, "me");
    await page.waitForElement(".account-page[aria-label='我']", 15000);
    await control.addSession({ accountNumber: "10001", deviceName: "办公室电脑", platform: "WINDOWS" });
    await settled(page);
    await page.screenshot("profile-me-dark.png");
    await clickLabelled(page, ".settings-account-action", "管理登录设备");
    await waitFor(async () => (await page.execute(`return document.querySelectorAll(".login-device-row").length;`)) === 2, 15000, "two sessions listed");
    await clickLabelled(page, ".login-device-remove", "删除 办公室电脑 的登录会话");
    await clickLabelled(page, "dialog[open] button", "删除");
    await waitFor(async () => (await self()).sessions.length === 1, 15000, "the other session removed");
    await waitFor(async () => (await page.execute(`return document.querySelectorAll(".login-device-row").length;`)) === 1, 15000, "one session listed");
    await page.execute(`localStorage.setItem("quorvin-theme", "light");`);
    await quit(page);
  } finally {
    await standin.stop();
  }
});
