// File messages in the real program against a private stand-in. A (10001) is scripted by the test
// client: it seals and PUTs a 12 MiB + 1 byte PDF named "报告:终稿?.pdf" (three chunks), two
// pictures and an MP4 recorded in Chromium through the upload URLs and storage, and sends them
// with a text holding a link to A–B. B signs in through the form: the pictures load when shown,
// a picture whose header declares 16383 × 16383 draws no preview and, loaded, stays a card; the
// video shows its frame; the preview dialog opens and the right arrow moves to the next
// picture; Ctrl+C puts that file on the real clipboard; the right arrow then plays the video
// in the dialog; "点击保存文件"
// of the PDF saves through GTK's save dialog (offered as "报告_终稿_.pdf"), shown in a fake file
// manager; the menu's "打开文件所在目录" reveals the cached copy; a click on the link reaches the
// desktop's handler for https. Screenshots of the conversation and the dialog, light and dark.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startStandin } from "../../tools/standin/client.ts";
import { chooseMenuEntry, cleanup, openConversation, signedInScene, sleep, tools, waitFor, x11 } from "./harness.mjs";
import { sealChunk, demoPair } from "./sealed-files.mjs";
import { recordH264 } from "./media.mjs";

after(cleanup);

const A = { account: "10001", password: "demo-password-1" };
const B = { account: "10002", password: "demo-password-2" };
const CHUNK = 5_242_880;
const PDF_NAME = "报告:终稿?.pdf";
const LINK = "https://example.com/报告?x=1";
const VIDEO_NAME = "演示录像.mp4";

/** A lossless WebP of 33 bytes whose header declares 16383 × 16383 pixels. */
function hugeWebp() {
  const le32 = (v) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];
  const chunk = [0x2f, ...le32((16382 | (16382 << 14)) >>> 0), 0, 0, 0, 0, 0, 0, 0, 0];
  return Buffer.from([...Buffer.from("RIFF"), ...le32(12 + chunk.length), ...Buffer.from("WEBPVP8L"), ...le32(chunk.length), ...chunk]);
}

/** A's upload of `bytes`: the record, the sealed chunks through the upload URLs and storage, completion. */
async function upload(standin, conversationId, filename, mime, bytes, extra = {}) {
  const { control } = standin;
  const created = await control.createFile({ conversationId, uploader: A.account, filename, size: bytes.length, mime, complete: false });
  const token = (await standin.signIn(A.account, A.password)).accessToken;
  for (let i = 0; i < created.chunkCount; i++) {
    const target = await standin.api(token, "POST", `/files/${created.id}/chunks/${i}/url`);
    assert.equal(target.status, 200, `upload URL of chunk ${i}`);
    const plain = bytes.subarray(i * CHUNK, Math.min(bytes.length, (i + 1) * CHUNK));
    const put = await fetch(target.body.url, { method: "PUT", body: new Uint8Array(sealChunk(created, i, plain)), headers: target.body.headers });
    assert.equal(put.status, 200, `PUT of chunk ${i}`);
  }
  const file = await control.completeFile(created.id);
  const attachment = { ...file, voiceDurationMs: 0, imageWidth: 0, imageHeight: 0, imagePreview: "", ...extra };
  delete attachment.fileKey;
  return attachment;
}

/** A PNG of `width` × `height` in one colour, drawn by ImageMagick. */
async function png(width, height, colour) {
  const child = spawn("convert", ["-size", `${width}x${height}`, `xc:${colour}`, "png:-"], { stdio: ["ignore", "pipe", "inherit"] });
  const parts = [];
  for await (const part of child.stdout) parts.push(part);
  return Buffer.concat(parts);
}

/**
 * A handler for https links that records the URL it was given, in XDG folders of its own that the
 * program is started with (so the desktop's lookup sees it from the start).
 */
function browserHandler() {
  const dir = mkdtempSync(join(tmpdir(), "quorvin-browser-"));
  after(() => rmSync(dir, { recursive: true, force: true }));
  const handler = join(dir, "browser.sh");
  const received = join(dir, "browser.received");
  writeFileSync(handler, `#!/bin/sh\nprintf '%s' "$1" > '${received}.part'\nmv '${received}.part' '${received}'\n`);
  chmodSync(handler, 0o700);
  mkdirSync(join(dir, "share", "applications"), { recursive: true });
  writeFileSync(join(dir, "share", "applications", "quorvin-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${handler} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`);
  mkdirSync(join(dir, "config"), { recursive: true });
  writeFileSync(join(dir, "config", "mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=quorvin-test-browser.desktop\n");
  const env = { XDG_DATA_DIRS: `${join(dir, "share")}:/usr/local/share:/usr/share`, XDG_CONFIG_DIRS: `${join(dir, "config")}:/etc/xdg` };
  return { received, env };
}

/** The fake org.freedesktop.FileManager1 of tests/gui/files: records its first ShowItems and ends. */
async function startFileManager(env, record) {
  const child = spawn("/usr/bin/python3", [fileURLToPath(new URL("./files/fake_file_manager.py", import.meta.url)), record], { env, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((done, fail) => {
    child.stdout.on("data", (text) => String(text).includes("ready") && done());
    child.on("exit", (code) => fail(new Error(`the fake file manager ended (${code})`)));
  });
  return child;
}

const settled = async (page) => {
  await waitFor(() => page.execute(`await document.fonts.ready; return [...document.images].every((image) => image.complete);`), 10000, "pictures and fonts");
  await page.execute(`await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await sleep(300);
};
const theme = (page, name) => page.execute(`document.documentElement.dataset.theme = arguments[0];`, name);

test("pictures load when shown, the preview moves and copies, the PDF saves through the dialog, reveal and the link reach the desktop", { timeout: 280_000 }, async () => {
  // Recorded before the stand-in and the program start, so the two browsers never share the cores.
  const work = mkdtempSync(join(tmpdir(), "quorvin-file-messages-"));
  after(() => rmSync(work, { recursive: true, force: true }));
  const recording = await recordH264(join(work, VIDEO_NAME), [336, 208], "rgb(64, 120, 200)", { poster: 160 });
  assert.deepEqual([recording.width, recording.height], [336, 208]);
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const { userA, userB, direct } = await demoPair(control, A.account, B.account);

    const pdfBytes = randomBytes(12 * 1024 * 1024 + 1);
    const first = await png(640, 480, "#3c9d5d");
    const second = await png(300, 500, "#f4a261");
    const pdf = await upload(standin, direct.id, PDF_NAME, "application/pdf", pdfBytes);
    assert.equal(pdf.chunkCount, 3);
    const picture1 = await upload(standin, direct.id, "山坡.png", "image/png", first, { imageWidth: 640, imageHeight: 480 });
    const picture2 = await upload(standin, direct.id, "日落.png", "image/png", second, { imageWidth: 300, imageHeight: 500 });
    const video = await upload(standin, direct.id, VIDEO_NAME, "video/mp4", recording.bytes, { imageWidth: recording.width, imageHeight: recording.height, imagePreview: recording.poster });
    const webp = hugeWebp();
    const huge = await upload(standin, direct.id, "巨图.png", "image/png", webp, { imageWidth: 640, imageHeight: 480, imagePreview: webp.toString("base64") });

    const browser = browserHandler();
    const scene = await signedInScene(standin, { screen: [1200, 800], login: { account: B.account, password: B.password }, extra: browser.env });
    const { page, home, display, env } = scene;
    const received = browser.received;
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
    await waitFor(() => page.execute(`return window.__quorvinProbe.chat().online;`), 30000, "the real-time channel");
    // Non-media files are refused until the settings switch is off.
    await page.execute(`localStorage.setItem("quorvin-block-file-receive:" + arguments[0], "false");`, userB.id);
    await control.send({ userId: userA.id, conversationId: direct.id, text: `评审材料和原型：${LINK} 请查收` });
    await control.send({ userId: userA.id, conversationId: direct.id, text: null, files: [picture1] });
    await control.send({ userId: userA.id, conversationId: direct.id, text: null, files: [picture2] });
    await control.send({ userId: userA.id, conversationId: direct.id, text: null, files: [pdf] });
    await control.send({ userId: userA.id, conversationId: direct.id, text: null, files: [video] });
    await control.send({ userId: userA.id, conversationId: direct.id, text: null, files: [huge] });
    await openConversation(page, direct.id);

    // The pictures load as they are shown.
    for (const id of [picture1.id, picture2.id]) await page.waitForElement(`.file-frame.is-loaded[data-message-file="${id}"]`, 30000);
    await page.waitForElement(`.file-card[data-message-file="${pdf.id}"]`, 10000);
    // A's 33 bytes declaring 16383 × 16383, also as the preview: the frame draws no preview, and
    // once loaded ("下载图片") the picture stays a card without a picture.
    const hugeFrame = `.file-frame[data-message-file="${huge.id}"]`;
    await page.waitForElement(`${hugeFrame} .file-frame-overlay`, 10000);
    assert.equal(await page.execute(`return document.querySelectorAll(arguments[0] + " img").length;`, hugeFrame), 0);
    await page.execute(`document.querySelector(arguments[0] + " .file-frame-overlay").click();`, hugeFrame);
    await page.waitForElement(`.file-card[data-message-file="${huge.id}"]`, 30000);
    assert.equal(await page.execute(`return document.querySelectorAll('[data-message-file="' + arguments[0] + '"] img').length;`, huge.id), 0);
    // The video shows as a frame at its size with A's poster, not loaded until asked for.
    const videoFrame = `.file-frame.is-video[data-message-file="${video.id}"]`;
    await page.waitForElement(`${videoFrame} .file-frame-preview`, 10000);
    const frameFacts = () => page.execute(
      `const frame = document.querySelector(arguments[0]);
       const poster = frame.querySelector(".file-frame-preview");
       return { width: Math.round(frame.getBoundingClientRect().width), poster: poster.complete ? poster.naturalWidth : 0, overlay: frame.querySelector(".file-frame-overlay")?.getAttribute("aria-label") ?? null };`,
      videoFrame,
    );
    await waitFor(async () => (await frameFacts()).poster > 0, 10000, "the video's poster");
    assert.deepEqual(await frameFacts(), { width: 336, poster: 160, overlay: `下载视频：${VIDEO_NAME}` });
    await settled(page);
    for (const name of ["light", "dark"]) {
      await theme(page, name);
      await settled(page);
      await page.screenshot(`file-messages-program-${name}.png`);
    }
    await theme(page, "light");

    // The preview dialog: the first picture, then the next by the right arrow (real keys).
    const press = (key, ...modifiers) => x11(display, join(tools, "x_key_tool"), ["press", key, ...modifiers]);
    await page.click(`.file-frame.is-loaded[data-message-file="${picture1.id}"]`);
    const title = () => page.execute(`return document.querySelector("dialog[open].file-preview-dialog .ui-modal-title, dialog[open].file-preview-dialog h2")?.textContent ?? null;`);
    await waitFor(async () => (await title()) === "山坡.png", 15000, "the preview of the first picture");
    await press("Right");
    await waitFor(async () => (await title()) === "日落.png", 10000, "the next picture").catch(async (error) => {
      const state = await page.execute(`return { nav: document.querySelector(".file-preview-nav")?.textContent ?? null, focus: document.hasFocus() };`);
      throw new Error(`${error.message} ${JSON.stringify(state)}`);
    });
    await page.waitForElement("dialog[open].file-preview-dialog .image-viewer img", 10000);
    for (const name of ["light", "dark"]) {
      await theme(page, name);
      await settled(page);
      await page.screenshot(`file-preview-program-${name}.png`);
    }
    await theme(page, "light");

    // Ctrl+C copies the shown file: the clipboard names a copy with the picture's bytes.
    await press("c", "control");
    await waitFor(async () => (await page.execute(`return document.querySelector(".file-preview-status")?.textContent ?? null;`)) === "已复制", 15000, "已复制");
    const uris = await waitFor(async () => {
      const out = await x11(display, "xclip", ["-o", "-selection", "clipboard", "-t", "text/uri-list"]).catch(() => "");
      return out.includes("file://") ? out : undefined;
    }, 10000, "the clipboard's file list");
    const copied = decodeURIComponent(new URL(uris.split(/\r?\n/).find((line) => line.startsWith("file://"))).pathname);
    assert.ok(copied.endsWith("/日落.png"), copied);
    assert.equal(Buffer.compare(readFileSync(copied), second), 0, "the clipboard's file is A's picture");

    // The right arrow reaches the video: the dialog loads it and WebKit decodes A's recording.
    await press("Right");
    await waitFor(async () => (await title()) === VIDEO_NAME, 10000, "the preview of the video");
    const played = await waitFor(async () => {
      const facts = await page.execute(`const v = document.querySelector("dialog[open].file-preview-dialog video"); return v && { ready: v.readyState, width: v.videoWidth, height: v.videoHeight };`);
      return facts && facts.ready >= 2 ? facts : undefined;
    }, 30000, "the video's first frame in the dialog").catch(async (error) => {
      const text = await page.execute(`return document.querySelector("dialog[open].file-preview-dialog .file-preview-body")?.textContent ?? null;`);
      throw new Error(`${error.message} ${JSON.stringify(text)}`);
    });
    assert.deepEqual(played, { ready: played.ready, width: 336, height: 208 });
    await press("Escape");
    await waitFor(async () => !(await page.execute(`return !!document.querySelector("dialog[open].file-preview-dialog");`)), 10000, "the dialog to close");
    // Loaded once, the frame offers to play it.
    assert.equal((await frameFacts()).overlay, `播放视频：${VIDEO_NAME}`);

    // Saving the PDF: GTK's save dialog offers the local name and is answered with real keys;
    // the saved file is then shown in its folder.
    const shown = join(home.home, "shown-saved");
    const manager = await startFileManager(env, shown);
    const before = new Set((await x11(display, "xdotool", ["search", "--onlyvisible", "--class", "."]).catch(() => "")).split("\n").filter(Boolean));
    await page.click(`.file-card[data-message-file="${pdf.id}"] .file-card-action`);
    const dialog = await waitFor(async () => {
      const now = (await x11(display, "xdotool", ["search", "--onlyvisible", "--class", "."]).catch(() => "")).split("\n").filter(Boolean);
      return now.find((id) => !before.has(id));
    }, 30000, "the save dialog");
    await x11(display, "xdotool", ["windowfocus", "--sync", dialog]);
    await sleep(500);
    await x11(display, "xdotool", ["key", "ctrl+a", "ctrl+c"]);
    const offered = await waitFor(async () => {
      const text = await x11(display, "xclip", ["-o", "-selection", "clipboard"]).catch(() => "");
      return text.endsWith(".pdf") ? text : undefined;
    }, 10000, "the name the dialog offers");
    assert.equal(offered, "报告_终稿_.pdf");
    const target = join(home.home, "saved-report.pdf");
    await x11(display, "xdotool", ["type", "--delay", "20", target]);
    await x11(display, "xdotool", ["key", "Return"]);
    await waitFor(() => existsSync(target) && readFileSync(target).length === pdfBytes.length, 60000, "the saved PDF");
    assert.equal(Buffer.compare(readFileSync(target), pdfBytes), 0, "the saved file is A's PDF");
    const savedShown = await waitFor(() => existsSync(shown) && readFileSync(shown, "utf8"), 15000, "ShowItems for the saved file");
    assert.ok(savedShown.includes("saved-report.pdf"), savedShown);
    await waitFor(() => manager.exitCode !== null, 5000, "the first file manager to end");

    // The menu's "打开文件所在目录" reveals the file: the copy the user saved, which the shell remembers.
    const revealed = join(home.home, "shown-cached");
    await startFileManager(env, revealed);
    // Opened once: the entry is there, or comes the moment the page has the save's answer.
    await page.execute(
      `const card = document.querySelector('.file-card[data-message-file="' + arguments[0] + '"]');
       const box = card.getBoundingClientRect();
       card.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }));`,
      pdf.id,
    );
    await page.waitForElement('.message-menu[aria-label="消息菜单"]', 10000);
    await waitFor(
      () => page.execute(`return [...document.querySelectorAll(".message-menu .message-menu-item")].some((b) => b.textContent === "打开文件所在目录");`),
      15000, "the menu entry 打开文件所在目录 in the open menu",
    );
    await chooseMenuEntry(page, "打开文件所在目录");
    const revealedItems = await waitFor(() => existsSync(revealed) && readFileSync(revealed, "utf8"), 15000, "ShowItems for the revealed file");
    assert.equal(revealedItems.split("\n")[0], new URL(`file://${target}`).href);

    // The link opens in the desktop's handler with the parser's form.
    await page.click(".message-link");
    const url = await waitFor(() => existsSync(received) && readFileSync(received, "utf8"), 15000, "the link at the handler");
    assert.equal(url, new URL(LINK).href);
    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
