// A received file downloaded in the real program against a private stand-in. B (10002) signs in
// through the form; A (10001) is scripted by the test client: it uploads 12 MiB + 1 random bytes
// sealed here with the file key through the upload URLs and storage, completes the file and sends
// it to A–B. The probe's download puts it in B's cache with A's exact bytes; the file row's
// "点击保存文件", refused until the settings row lets any file in, then saves the local copy through the
// save dialog; "清理缓存" on the settings page empties the cache and the next download
// fetches again. Screenshots of the conversation and the settings page, light and dark.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, clickText, openConversation, signedInScene, sleep, waitFor, x11 } from "./harness.mjs";
import { sealChunk, demoPair } from "./sealed-files.mjs";

after(cleanup);

const A = { account: "10001", password: "demo-password-1" };
const B = { account: "10002", password: "demo-password-2" };
const CHUNK = 5_242_880;
const FILENAME = "季度报告素材.bin";

/** Every cached content file of the data folder (the cache keeps one per user and file). */
function cachedFiles(data) {
  const root = join(data, "app.quorvin.desktop", "attachments");
  if (!existsSync(root)) return [];
  return readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && entry.parentPath.endsWith("/content"))
    .map((entry) => join(entry.parentPath, entry.name));
}

const clickLabelled = clickText;
const dock = (page, item) => page.click(`.app-dock .dock-item[data-page="${item}"]`);
const settled = async (page) => {
  await waitFor(() => page.execute(`await document.fonts.ready; return [...document.images].every((image) => image.complete);`), 10000, "pictures and fonts");
  await page.execute(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await sleep(300);
};
const theme = (page, name) => page.execute(`document.documentElement.dataset.theme = arguments[0];`, name);

test("a file sent by a scripted member downloads into the cache, is read locally, and fetched again after clearing", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const { userA, userB, direct } = await demoPair(control, A.account, B.account);

    // A's upload: the record, three sealed chunks through the upload URLs and storage, completion.
    const bytes = randomBytes(12 * 1024 * 1024 + 1);
    const created = await control.createFile({ conversationId: direct.id, uploader: A.account, filename: FILENAME, size: bytes.length, mime: "application/octet-stream", complete: false });
    assert.equal(created.chunkCount, 3);
    const tokenA = (await standin.signIn(A.account, A.password)).accessToken;
    for (let i = 0; i < created.chunkCount; i++) {
      const target = await standin.api(tokenA, "POST", `/files/${created.id}/chunks/${i}/url`);
      assert.equal(target.status, 200, `upload URL of chunk ${i}`);
      const plain = bytes.subarray(i * CHUNK, Math.min(bytes.length, (i + 1) * CHUNK));
      const put = await fetch(target.body.url, { method: "PUT", body: new Uint8Array(sealChunk(created, i, plain)), headers: target.body.headers });
      assert.equal(put.status, 200, `PUT of chunk ${i}`);
    }
    const file = await control.completeFile(created.id);
    assert.equal(file.blake3 !== null, true);

    const scene = await signedInScene(standin, { screen: [1200, 800], login: { account: B.account, password: B.password } });
    const { page, home } = scene;
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
    await waitFor(() => page.execute(`return window.__quorvinProbe.chat().online;`), 30000, "the real-time channel");
    const attachment = { ...file, voiceDurationMs: 0, imageWidth: 0, imageHeight: 0, imagePreview: "" };
    delete attachment.fileKey;
    await control.send({ userId: userA.id, conversationId: direct.id, text: "素材在这里", files: [attachment] });
    await openConversation(page, direct.id);
    await page.waitForElement(`[data-message-file="${file.id}"]`, 20000);

    // First download: every chunk from storage, the cached file equals A's bytes.
    await control.resetStorageStats();
    const download = () => page.execute(`return window.__quorvinProbe.download(arguments[0]);`, file.id);
    assert.deepEqual(await download(), { local: true, error: null });
    const gets = async () => {
      const stats = await control.storageStats();
      return Object.entries(stats.requests).filter(([key]) => key.startsWith(`GET ${file.id}/`)).reduce((sum, [, n]) => sum + n, 0);
    };
    assert.equal(await gets(), 3);
    const [cached] = cachedFiles(home.data);
    assert.ok(cached?.endsWith(`/content/${FILENAME}`), `the cached file (${cached})`);
    assert.ok(Buffer.compare(readFileSync(cached), bytes) === 0, "the cached file is A's bytes");

    // Second time through the file row: 点击保存文件 saves the local copy through GTK's save
    // dialog, with no storage request.
    await control.resetStorageStats();
    const action = `.file-card[data-message-file="${file.id}"] .file-card-action`;
    assert.equal(await page.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, action), "点击保存文件");
    // Refused while "禁止接收非图片影音文件" is on (the default); the settings row turns it off.
    await page.click(action);
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open]")?.textContent ?? "";`)).includes("文件下载已阻止"), 15000, "the blocked notice");
    await clickLabelled(page, "dialog[open] button", "知道了");
    await dock(page, "settings");
    const receive = `button[role=switch][aria-label="禁止接收非图片影音文件"]`;
    await page.waitForElement(receive, 15000);
    await page.click(receive);
    await waitFor(async () => (await page.execute(`return document.querySelector(arguments[0]).getAttribute("aria-checked");`, receive)) === "false", 10000, "the switch off");
    await dock(page, "chat");
    const entry = `.conversation-item[data-conversation-id="${direct.id}"]`;
    await page.waitForElement(entry, 15000);
    await page.click(entry);
    await page.waitForElement(action, 15000);
    const windows = async () => new Set((await x11(scene.display, "xdotool", ["search", "--onlyvisible", "--class", "."]).catch(() => "")).split("\n").filter(Boolean));
    const before = await windows();
    await page.click(action);
    const dialog = await waitFor(async () => [...(await windows())].find((id) => !before.has(id)), 30000, "the save dialog").catch(async (error) => {
      const card = await page.execute(`return [document.querySelector('.file-card[data-message-file="' + arguments[0] + '"]')?.textContent, document.querySelector("dialog[open]")?.textContent ?? null];`, file.id);
      throw new Error(`${error.message} ${JSON.stringify(card)}`);
    });
    await x11(scene.display, "xdotool", ["windowfocus", "--sync", dialog]);
    await waitFor(async () => {
      await x11(scene.display, "xdotool", ["key", "ctrl+a", "ctrl+c"]);
      return (await x11(scene.display, "xclip", ["-o", "-selection", "clipboard"]).catch(() => "")) === FILENAME;
    }, 15000, "the dialog to offer the file's name");
    const saved = join(home.home, "saved-download.bin");
    await x11(scene.display, "xdotool", ["type", "--delay", "20", saved]);
    await x11(scene.display, "xdotool", ["key", "Return"]);
    await waitFor(() => existsSync(saved) && readFileSync(saved).length === bytes.length, 60000, "the saved file");
    assert.ok(Buffer.compare(readFileSync(saved), bytes) === 0, "the saved file is A's bytes");
    assert.equal(await gets(), 0);

    await settled(page);
    for (const name of ["light", "dark"]) {
      await theme(page, name);
      await settled(page);
      await page.screenshot(`download-received-${name}.png`);
    }
    await theme(page, "light");

    // The settings page shows the cache's size; clearing it empties the folder, and the next
    // download fetches every chunk again.
    await dock(page, "settings");
    await page.waitForElement(".account-page[aria-label='设置']", 15000);
    const cacheValue = () => page.execute(`return [...document.querySelectorAll(".settings-account-action")].find((row) => row.textContent.includes("数据缓存"))?.querySelector(".settings-row-value")?.textContent ?? null;`);
    // 12 MiB + 1 byte as the row rounds it.
    const shown = "12 MB";
    await waitFor(async () => (await cacheValue()) === shown, 15000, "the cache size");
    // The cache row and the receiving switch in view, in both colour modes chosen on the page.
    await page.execute(`[...document.querySelectorAll(".settings-account-action")].find((row) => row.textContent.includes("数据缓存")).scrollIntoView({ block: "center" });`);
    for (const [name, label] of [["light", "浅色"], ["dark", "深色"]]) {
      await clickLabelled(page, "[role=radiogroup][aria-label='色彩模式'] button", label);
      await settled(page);
      await page.screenshot(`settings-cache-${name}.png`);
    }
    await clickLabelled(page, "[role=radiogroup][aria-label='色彩模式'] button", "浅色");
    await clickLabelled(page, ".settings-account-action", `数据缓存${shown}`);
    await clickLabelled(page, "dialog[open] button", "清理缓存");
    await waitFor(async () => (await cacheValue()) === "0 KB", 15000, "the emptied cache");
    assert.deepEqual(cachedFiles(home.data), []);

    await control.resetStorageStats();
    assert.deepEqual(await download(), { local: true, error: null });
    assert.equal(await gets(), 3);
    assert.ok(Buffer.compare(readFileSync(cachedFiles(home.data)[0]), bytes) === 0, "fetched again, the same bytes");
    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
