// Attachment intake in the real program against a private stand-in: a PNG put on the X clipboard
// with xclip and pasted with Ctrl+V lands as 截图.png with its preview, a second paste of it is
// the duplicate, and with an attachment in the draft an update is refused with the blocker's
// text. Screenshots of the draft's attachment bar, light and dark.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, shownProgramWindow, signedInScene, waitFor, x11 } from "./harness.mjs";

after(cleanup);

const A = { account: "75001", password: "pw-intake-a" };
const B = { account: "75002", password: "pw-intake-b" };

/** Serves `file` as the clipboard's image/png from an xclip of its own until the test ends. */
async function clipboard_png(display, file) {
  const clip = spawn("xclip", ["-selection", "clipboard", "-t", "image/png", "-i", file], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  await new Promise((done) => clip.on("exit", done));
  await waitFor(async () => (await x11(display, "xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"]).catch(() => "")).includes("image/png"), 10000, "the clipboard image");
}

test("a pasted clipboard image becomes 截图.png with its preview, once, and blocks an update", { timeout: 280_000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), "quorvin-intake-"));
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
    await page.execute(`window.__quorvinProbe.select(arguments[0]);`, direct);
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

    await page.execute(`window.__quorvinProbe.closeInvitation?.();`).catch(() => {});
    for (const theme of ["light", "dark"]) {
      await page.execute(`document.documentElement.dataset.theme = arguments[0];`, theme);
      await page.execute(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
      await page.screenshot(`draft-attachments-${theme}.png`);
    }

    // Removing the attachment lets an update run again.
    await page.click('[aria-label="移除截图.png"]');
    await waitFor(async () => (await attachments()).length === 0, 10000, "the removal");
    assert.equal(await page.execute(`return window.__quorvinProbe.prepareForUpdate();`), "");
    await scene.quit(page);
  } finally {
    await standin.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
