// A file inside a forwarded chat record, in the real program against a private stand-in. A
// (10001) is scripted by the test client: it seals and PUTs a PNG through the upload URLs and
// storage and sends it with a caption to A–B. B signs in through the form, selects that message
// from its menu ("多选") and forwards it to A as a chat record. In the record's viewer the picture
// loads by itself, opens in the preview dialog, and the file's own menu saves it through GTK's
// save dialog, answered with real keys: the saved file holds A's bytes.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { chooseMenuEntry, cleanup, openMessageMenu, signedInScene, sleep, waitFor, x11 } from "./harness.mjs";
import { sealChunk, demoPair } from "./sealed-files.mjs";

after(cleanup);

const A = { account: "10001", password: "demo-password-1" };
const B = { account: "10002", password: "demo-password-2" };
const CAPTION = "白板拍下来了，评审前看一眼。";
const NAME = "白板.png";

/** A PNG of `width` × `height` in one colour, drawn by ImageMagick. */
async function png(width, height, colour) {
  const child = spawn("convert", ["-size", `${width}x${height}`, `xc:${colour}`, "png:-"], { stdio: ["ignore", "pipe", "inherit"] });
  const parts = [];
  for await (const part of child.stdout) parts.push(part);
  return Buffer.concat(parts);
}

const clickButton = (page, label, scope) =>
  page.execute(
    `const b = [...document.querySelectorAll(arguments[1] + " button")].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
     if (!b) return false; b.click(); return true;`,
    label,
    scope,
  );

test("a picture forwarded in a chat record opens and saves from the record's viewer", { timeout: 240_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const { userA, userB, direct } = await demoPair(control, A.account, B.account);

    // A's picture: one sealed chunk through the upload URL and storage.
    const bytes = await png(480, 320, "#2a9d8f");
    const created = await control.createFile({ conversationId: direct.id, uploader: A.account, filename: NAME, size: bytes.length, mime: "image/png", complete: false });
    const token = (await standin.signIn(A.account, A.password)).accessToken;
    const target = await standin.api(token, "POST", `/files/${created.id}/chunks/0/url`);
    assert.equal(target.status, 200);
    assert.equal((await fetch(target.body.url, { method: "PUT", body: new Uint8Array(sealChunk(created, 0, bytes)), headers: target.body.headers })).status, 200);
    const file = { ...(await control.completeFile(created.id)), voiceDurationMs: 0, imageWidth: 480, imageHeight: 320, imagePreview: "" };
    delete file.fileKey;

    const scene = await signedInScene(standin, { screen: [1280, 860], login: B });
    const { page, home, display } = scene;
    await waitFor(async () => {
      const chat = await page.execute(`return window.__quorvinProbe.chat();`);
      return chat.conversationLoad === "ready" && chat.online;
    }, 30000, "the conversation list and the real-time channel");
    await control.send({ userId: userA.id, conversationId: direct.id, text: CAPTION, files: [file] });
    await page.execute(`window.__quorvinProbe.select(arguments[0]);`, direct.id);
    await page.waitForElement(`.message-list .file-frame.is-loaded[data-message-file="${file.id}"]`, 30000);

    // Forwarded to A as a chat record: the message chosen from its menu, the recipient by name.
    await openMessageMenu(page, CAPTION);
    await chooseMenuEntry(page, "多选");
    await page.waitForElement('[role="group"][aria-label="多选操作"]', 10000);
    assert.equal(await clickButton(page, "转发", '[aria-label="多选操作"]'), true);
    await page.waitForElement("dialog[open].forward-dialog", 10000);
    await waitFor(
      () => page.execute(`const b = [...document.querySelectorAll("dialog[open].forward-dialog .forward-recipient")].find((x) => x.textContent.includes("林晓雨")); if (!b) return false; b.click(); return true;`),
      15000,
      "A among the recipients",
    );
    await waitFor(() => clickButton(page, "发送聊天记录", "dialog[open].forward-dialog"), 10000, "the send button");
    await waitFor(() => page.execute(`return document.querySelector("dialog[open].forward-dialog") === null;`), 20000, "the forward sent");

    // The record's viewer: the picture loads by itself and opens in the preview dialog.
    await waitFor(() => page.execute(`const c = [...document.querySelectorAll(".message-list .chat-record-card")].pop(); if (!c) return false; c.click(); return true;`), 20000, "B's chat-record card");
    const framed = `dialog[open].chat-record-dialog .file-frame.is-loaded[data-message-file="${file.id}"]`;
    await page.waitForElement(framed, 30000);
    await page.execute(`document.querySelector(arguments[0]).click();`, framed);
    const title = () => page.execute(`return document.querySelector("dialog[open].file-preview-dialog .ui-modal-title, dialog[open].file-preview-dialog h2")?.textContent ?? null;`);
    await waitFor(async () => (await title()) === NAME, 15000, "the preview of the record's picture");
    await page.waitForElement("dialog[open].file-preview-dialog .image-viewer img", 10000);
    await page.execute(`[...document.querySelectorAll("dialog[open].file-preview-dialog button")].find((b) => /关闭/.test(b.getAttribute("aria-label") ?? b.textContent)).click();`);
    await waitFor(() => page.execute(`return document.querySelector("dialog[open].file-preview-dialog") === null && document.querySelector("dialog[open].chat-record-dialog") !== null;`), 10000, "back in the viewer");

    // Saved from the file's own menu through GTK's save dialog.
    const before = new Set((await x11(display, "xdotool", ["search", "--onlyvisible", "--class", "."]).catch(() => "")).split("\n").filter(Boolean));
    await page.execute(
      `const at = document.querySelector("dialog[open].chat-record-dialog .chat-record-file");
       const box = at.getBoundingClientRect();
       at.firstElementChild.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 20 }));`,
    );
    await page.waitForElement('.message-menu[aria-label="文件菜单"]', 10000);
    await chooseMenuEntry(page, "下载");
    const dialog = await waitFor(async () => {
      const now = (await x11(display, "xdotool", ["search", "--onlyvisible", "--class", "."]).catch(() => "")).split("\n").filter(Boolean);
      return now.find((id) => !before.has(id));
    }, 30000, "the save dialog");
    await x11(display, "xdotool", ["windowfocus", "--sync", dialog]);
    await sleep(500);
    const saved = join(home.home, "saved-whiteboard.png");
    await x11(display, "xdotool", ["key", "ctrl+a"]);
    await x11(display, "xdotool", ["type", "--delay", "20", saved]);
    await x11(display, "xdotool", ["key", "Return"]);
    await waitFor(() => existsSync(saved) && readFileSync(saved).length === bytes.length, 60000, "the saved picture");
    assert.equal(Buffer.compare(readFileSync(saved), bytes), 0, "the saved file is A's picture");
    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
