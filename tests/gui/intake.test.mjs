// Attachment intake in the real program against a private stand-in: a PNG put on the X clipboard
// with xclip and pasted with Ctrl+V lands as 截图.png with its preview, a second paste of it is
// the duplicate, and with an attachment in the draft an update is refused with the blocker's
// text. Files and a folder dropped from another program (tests/gui/drop_source): the files' bytes
// read through their handles are the files' own, the folder is refused; an H.264 MP4 recorded in
// Chromium gets its video preview from a frame WebKit decoded. Screenshots of the draft's
// attachment bar, light and dark, with the pasted image and with the dropped files.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { dropPaths } from "./drop_source/drop.mjs";
import { recordH264 } from "./media.mjs";
import { cleanup, geometry, openConversation, root, shownProgramWindow, signedInScene, waitFor, x11 } from "./harness.mjs";

// BLAKE3 from the stand-in's dependencies (this file lives outside any package).
const { blake3 } = await import(createRequire(join(root, "tools/standin/package.json")).resolve("@noble/hashes/blake3.js"));

after(cleanup);

const A = { account: "75001", password: "pw-intake-a" };
const B = { account: "75002", password: "pw-intake-b" };

/** A small valid PDF of one empty page (its type comes from the name). */
function write_pdf(file) {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"];
  let text = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = text.length;
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  writeFileSync(file, text);
}

/** The mean colour of a base64 JPEG as [r, g, b] (ImageMagick). */
function mean_colour(base64, work) {
  const file = join(work, "preview.jpg");
  writeFileSync(file, Buffer.from(base64, "base64"));
  const out = execFileSync("convert", [file, "-resize", "1x1!", "-depth", "8", "txt:-"], { encoding: "utf8" });
  const [, r, g, b] = /\((\d+),(\d+),(\d+)/.exec(out.split("\n")[1]);
  return [Number(r), Number(g), Number(b)];
}

/** BLAKE3 of `bytes` as the draft's digest spells it (base64url without padding). */
const digest_of = (bytes) => Buffer.from(blake3(bytes)).toString("base64url");

/** Serves `file` as the clipboard's image/png from an xclip of its own until the test ends. */
async function clipboard_png(display, file) {
  const clip = spawn("xclip", ["-selection", "clipboard", "-t", "image/png", "-i", file], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  await new Promise((done) => clip.on("exit", done));
  await waitFor(async () => (await x11(display, "xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"]).catch(() => "")).includes("image/png"), 10000, "the clipboard image");
}

test("a pasted clipboard image becomes 截图.png with its preview, once, and blocks an update; dropped files are read through their handles, a dropped folder is refused", { timeout: 400_000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), "quorvin-intake-"));
  // Recorded before the program starts, so the two browsers never share the cores.
  const video = join(work, "演示录像.mp4");
  await recordH264(video, [336, 208], "rgb(224, 72, 47)");
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const scene = await signedInScene(standin, {
      screen: [1200, 800],
      login: A,
      seed: {
        users: [
          { accountNumber: A.account, displayName: "周宁", password: A.password },
          { accountNumber: B.account, displayName: "林晓雨", password: B.password },
        ],
        contacts: [[A.account, B.account]],
        conversations: [{ kind: "direct", members: [A.account, B.account], messages: [{ from: B.account, text: "把设计稿的截图发我一下吧。" }] }],
      },
    });
    const { page, seeded, display } = scene;
    const [direct] = seeded.conversations;
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
    await openConversation(page, direct);
    await page.waitForElement(`textarea[data-conversation="${direct}"]`, 20000);

    const png = join(work, "design.png");
    execFileSync("convert", ["-size", "640x400", "gradient:#2a6df4-#f4b52a", "-fill", "white", "-draw", "rectangle 80,80 300,220", png]);
    await clipboard_png(display, png);
    const attachments = () => page.execute(`return window.__quorvinProbe.draftAttachments(arguments[0]);`, direct);
    const paste = async () => {
      await page.click(`textarea[data-conversation="${direct}"]`);
      const id = await waitFor(() => shownProgramWindow(display), 10000, "the window");
      await x11(display, "xdotool", ["windowfocus", "--sync", id]);
      await x11(display, "xdotool", ["key", "--clearmodifiers", "ctrl+v"]);
    };

    await paste();
    const [shot] = await waitFor(async () => {
      const list = await attachments();
      return list.length === 1 ? list : null;
    }, 20000, "the pasted image in the draft");
    assert.deepEqual(shot, { name: "截图.png", size: shot.size, type: "image/png", preview: true });
    assert.ok(shot.size > 0);
    // The preview shows the picture from its object URL.
    await waitFor(() => page.execute(`const img = document.querySelector('[aria-label="预览截图.png"] img'); return img && img.complete && img.naturalWidth === 640;`), 10000, "the chip's picture");
    assert.equal(await page.execute(`return window.__quorvinProbe.prepareForUpdate();`), "还有未发送的附件，请发送或移除后更新");

    // The same picture again: the duplicate's notice, still one attachment.
    await paste();
    await waitFor(async () => (await page.execute(`return document.querySelector(".composer-notice")?.textContent ?? "";`)).includes("已添加该文件：截图.png"), 20000, "the duplicate notice");
    assert.equal((await attachments()).length, 1);

    for (const theme of ["light", "dark"]) {
      await page.execute(`document.documentElement.dataset.theme = arguments[0];`, theme);
      await page.execute(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
      await page.screenshot(`draft-attachments-${theme}.png`);
    }

    // Removing the attachment lets an update run again.
    await page.click('[aria-label="移除截图.png"]');
    await waitFor(async () => (await attachments()).length === 0, 10000, "the removal");
    assert.equal(await page.execute(`return window.__quorvinProbe.prepareForUpdate();`), "");

    // Dropped from another program onto the composer: the X drop's uri-list becomes handles.
    const composer = async () => {
      const box = await page.execute(`const r = document.querySelector('textarea[data-conversation="' + arguments[0] + '"]').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`, direct);
      const at = await geometry(display, await waitFor(() => shownProgramWindow(display), 10000, "the window"));
      return [Math.round(at.x + box[0]), Math.round(at.y + box[1])];
    };
    const notice = () => page.execute(`return document.querySelector(".composer-notice")?.textContent ?? "";`);
    // 12 MiB + 1 byte: three chunks, the last of one byte.
    const bytes = randomBytes(12 * 1024 * 1024 + 1);
    const data = join(work, "测量数据 2026.bin");
    writeFileSync(data, bytes);
    const pdf = join(work, "季度报告.pdf");
    write_pdf(pdf);
    assert.equal(await dropPaths(display, [data, pdf], await composer()), "dropped");
    const dropped = await waitFor(async () => {
      const list = await attachments();
      return list.length === 2 ? list : null;
    }, 30000, "the dropped files in the draft");
    assert.deepEqual(dropped, [
      { name: "测量数据 2026.bin", size: bytes.length, type: "application/octet-stream", preview: false },
      { name: "季度报告.pdf", size: readFileSync(pdf).length, type: "application/pdf", preview: false },
    ]);
    // The digest is made from the bytes the page read through the handle, chunk by chunk.
    assert.equal(await page.execute(`return await window.__quorvinProbe.draftDigest(arguments[0], 0);`, direct), digest_of(bytes));
    assert.equal(await page.execute(`return await window.__quorvinProbe.draftDigest(arguments[0], 1);`, direct), digest_of(readFileSync(pdf)));
    assert.equal(await page.execute(`return window.__quorvinProbe.prepareForUpdate();`), "还有未发送的附件，请发送或移除后更新");

    // A folder is refused with its text and adds nothing.
    const folder = join(work, "设计稿");
    mkdirSync(folder);
    writeFileSync(join(folder, "a.txt"), "a");
    assert.equal(await dropPaths(display, [folder], await composer()), "dropped");
    await waitFor(async () => (await notice()) === "暂不支持发送文件夹，请先压缩为文件", 20000, "the folder's notice");
    assert.equal((await attachments()).length, 2);

    // The H.264 video: its size and previews come from a frame WebKit decoded (through GStreamer),
    // not the 320 × 180 placeholder of an unreadable one.
    assert.equal(await dropPaths(display, [video], await composer()), "dropped");
    await waitFor(async () => (await attachments()).length === 3, 30000, "the dropped video in the draft");
    assert.deepEqual((await attachments())[2], { name: "演示录像.mp4", size: readFileSync(video).length, type: "video/mp4", preview: false });
    const preview = await page.execute(`return window.__quorvinProbe.draftPreview(arguments[0], 2);`, direct);
    assert.equal(preview.video, true);
    assert.deepEqual([preview.imageWidth, preview.imageHeight], [336, 208]);
    assert.ok(preview.imagePreview.length > 0 && preview.imagePreview.length <= 24_576, `image preview of ${preview.imagePreview.length} characters`);
    assert.ok(preview.compactPreview.length > 0 && preview.compactPreview.length <= 4_096, `compact preview of ${preview.compactPreview.length} characters`);
    // The frame's colour, within what H.264 and JPEG change.
    for (const base64 of [preview.imagePreview, preview.compactPreview]) {
      const colour = mean_colour(base64, work);
      assert.ok(colour.every((c, i) => Math.abs(c - [224, 72, 47][i]) <= 24), `preview colour ${colour}`);
    }
    for (const theme of ["light", "dark"]) {
      await page.execute(`document.documentElement.dataset.theme = arguments[0];`, theme);
      await page.execute(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
      await page.screenshot(`draft-dropped-${theme}.png`);
    }
    await scene.quit(page);
  } finally {
    await standin.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
