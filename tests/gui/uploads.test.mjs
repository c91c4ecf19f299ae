// An upload between two programs against a private stand-in. A (10001) drops a file from another
// program onto the composer of A–B and sends it with a caption; B (10002, a second program on the
// same display) shows the placeholder with progress while storage holds A's chunks from the
// middle on. Storage then refuses them, A's window reloads and the task asks for its file again;
// chosen through the manager's hidden file input, only the missing chunks are PUT, B's placeholder
// becomes the file, storage holds the source's exact bytes, B's program downloads them into its
// cache, and no file of A's data folder holds the file key. Screenshots of A's upload in progress
// and failed, light and dark. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { dropPaths } from "./drop_source/drop.mjs";
import { cleanup, openConversation, geometry, root, signedIn, signedInScene, sleep, startInstance, waitFor, x11 } from "./harness.mjs";

const { blake3 } = await import(createRequire(join(root, "tools/standin/package.json")).resolve("@noble/hashes/blake3.js"));

after(cleanup);

// A signs in remembered, so its session survives the reload.
const A = { account: "10001", password: "demo-password-1", remember: true };
const B = { account: "10002", password: "demo-password-2" };
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
const CHUNK = 5_242_880;
// Six chunks; storage holds and then refuses the second half.
const SIZE = 6 * CHUNK;
const CUT = 3;
const FILENAME = "项目素材包.bin";
const CAPTION = "素材都在这里了";

const digest_of = (bytes) => Buffer.from(blake3(bytes)).toString("base64url");

/** The program windows shown on `display`. */
async function programWindows(display) {
  const ids = await x11(display, "xdotool", ["search", "--onlyvisible", "--class", "^Quorvin$"]).catch(() => "");
  return ids.split("\n").filter(Boolean);
}

/** Every file under `folder`, with its path. */
function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true }).filter((e) => e.isFile()).map((e) => join(e.parentPath, e.name));
}

/** The cached content files of a data folder (one per user and file). */
const cachedFiles = (data) => filesUnder(join(data, "app.quorvin.desktop", "attachments")).filter((path) => path.includes("/content/"));

/** The chunk indices PUT for `fileId` since the last reset, one entry per request. */
async function puts(control, fileId) {
  const stats = await control.storageStats();
  return Object.entries(stats.requests)
    .filter(([key]) => key.startsWith(`PUT ${fileId}/`))
    .flatMap(([key, n]) => Array(n).fill(Number(key.split("/")[1])))
    .sort((x, y) => x - y);
}

/** The status texts of the unfinished attachments in the open conversation. */
const uploadStatuses = (page) =>
  page.execute(`return [...document.querySelectorAll(".message-list .message-attachment.is-uploading .message-attachment-status")].map((e) => e.textContent);`);

async function openDirect(page) {
  await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
  await openConversation(page, DIRECT_AB);
  await page.waitForElement(`textarea[data-conversation="${DIRECT_AB}"]`, 20000);
}

async function shoot(page, name) {
  for (const theme of ["light", "dark"]) {
    await page.execute(`document.documentElement.dataset.theme = arguments[0];`, theme);
    await page.execute(`await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
    await sleep(300);
    await page.screenshot(`${name}-${theme}.png`);
  }
  await page.execute(`document.documentElement.dataset.theme = "light";`);
}

test("a dropped file sent with a caption shows at the peer at once, resumes after a cut and a reload with only the missing chunks, and arrives whole", { timeout: 600_000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), "quorvin-uploads-"));
  const bytes = randomBytes(SIZE);
  const source = join(work, FILENAME);
  writeFileSync(source, bytes);
  const standin = await startStandin({ powDifficulty: 8 });
  const { control } = standin;
  try {
    // Two windows of 1200 × 800 side by side: A's is the drop target.
    const scene = await signedInScene(standin, { login: A, screen: [2560, 1440] });
    const { page: a, display } = scene;
    const aWindow = await waitFor(async () => (await programWindows(display))[0], 10000, "A's window");
    const peer = await startInstance(scene, { hostname: "lin-desktop", login: B });
    const b = peer.page;
    const bWindow = await waitFor(async () => (await programWindows(display)).find((id) => id !== aWindow), 10000, "B's window");
    await x11(display, "xdotool", ["windowmove", aWindow, "0", "0"]);
    await x11(display, "xdotool", ["windowmove", bWindow, "1300", "0"]);
    await openDirect(a);
    await openDirect(b);

    // Storage hands out no address for the second half's chunks until released.
    await control.storageFault({ fileId: "*", op: "put", fromChunk: CUT, hold: true, count: -1 });
    const box = await a.execute(`const r = document.querySelector('textarea[data-conversation="' + arguments[0] + '"]').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`, DIRECT_AB);
    const at = await geometry(display, aWindow);
    assert.equal(await dropPaths(display, [source], [Math.round(at.x + box[0]), Math.round(at.y + box[1])]), "dropped");
    await waitFor(async () => (await a.execute(`return window.__quorvinProbe.draftAttachments(arguments[0]);`, DIRECT_AB)).length === 1, 30000, "the dropped file in the draft");
    await a.type(`textarea[data-conversation="${DIRECT_AB}"]`, CAPTION + "\uE007");

    // B shows A's placeholder with its progress; A's own stands at half the chunks.
    await waitFor(async () => (await uploadStatuses(b)).some((t) => /^上传中 \d+%$/.test(t)), 60000, "B's placeholder with progress");
    assert.ok(await b.execute(`return document.querySelector(".message-list").textContent.includes(arguments[0]);`, FILENAME));
    await waitFor(async () => {
      const stats = await control.storageStats();
      if (stats.held >= 1) return true;
      throw new Error(`A shows ${JSON.stringify(await uploadStatuses(a))}, storage ${JSON.stringify(stats.requests)}`);
    }, 240000, "A's chunks held from the middle");
    await waitFor(async () => (await uploadStatuses(a)).includes("上传中 50%"), 60000, "A's upload at 50 %");
    await shoot(a, "upload-progress");
    const fileId = await a.execute(`return JSON.parse(localStorage.getItem("quorvin-file-upload-sessions") ?? "[]")[0]?.init?.id ?? null;`);
    assert.ok(fileId, "A's stored upload session");
    assert.deepEqual(await puts(control, fileId), [0, 1, 2]);

    // The cut: the held chunks and every later attempt are refused; A's window reloads.
    await control.storageFault({ fileId: "*", op: "put", fromChunk: CUT, status: 503, count: -1 });
    await control.releaseStorageHolds();
    await waitFor(async () => (await puts(control, fileId)).some((i) => i >= CUT), 60000, "a refused PUT of the second half");
    // The mark goes with the old page, so the waits below see only the reloaded one.
    await a.execute(`window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;`);
    await waitFor(() => a.execute(`return window.__beforeReload === undefined && document.querySelector(arguments[0]) !== null;`, signedIn), 60000, "the reloaded page");
    await openDirect(a);
    // A dropped file is gone with the page. The second half never reached storage, so the session
    // holds no whole-file digest: the restored task waits for the user, and its retry asks for the
    // file (a digest stored before every chunk was stored would have sent it confirming by itself).
    await waitFor(async () => {
      const shown = await uploadStatuses(a);
      if (shown.includes("上传尚未完成，请继续上传")) return true;
      throw new Error(`A shows ${JSON.stringify(shown)}; its last row: ${await a.execute(`const rows = document.querySelectorAll(".message-list article"); return rows[rows.length - 1]?.textContent ?? "";`)}`);
    }, 60000, "the restored task");
    await a.waitForElement('.message-list .message-attachment[data-upload-state="failed"] .message-transfer-indicator', 20000);
    assert.equal(await a.execute(`return document.querySelector('.message-list .message-attachment[data-upload-state="failed"] .message-transfer-indicator').textContent;`), "重新选择原文件");
    await shoot(a, "upload-failed");

    await control.clearStorageFaults();
    await control.resetStorageStats();
    const tokenA = (await standin.signIn(A.account, A.password)).accessToken;
    const status = await (await fetch(`${standin.apiBase}/files/${fileId}/upload-status`, { headers: { Authorization: `Bearer ${tokenA}` } })).json();
    assert.deepEqual(status.missing, [3, 4, 5]);

    // Retried, the same file chosen through the manager's hidden input.
    await a.click('.message-list .message-attachment[data-upload-state="failed"] .message-transfer-indicator');
    const picker = await a.waitForElement("input[data-upload-picker]", 20000);
    await a.sendFile(picker, source);
    const arrived = `return [...document.querySelectorAll(".message-list [data-message-file]")].some((e) => e.getAttribute("data-message-file") === arguments[0]);`;
    await waitFor(() => b.execute(arrived, fileId), 120000, "the file at B");
    await waitFor(() => a.execute(arrived, fileId), 30000, "the file at A");
    assert.deepEqual(await puts(control, fileId), status.missing, "only the missing chunks are PUT");
    assert.equal(await control.fileDigest(fileId), digest_of(bytes));
    const posts = (await control.messagePosts()).filter((p) => p.conversationId === DIRECT_AB);
    assert.deepEqual(posts.map((p) => [p.kind, p.fileIds]), [["placeholder", []], ["final", [fileId]]]);
    assert.ok(await b.execute(`return document.querySelector(".message-list").textContent.includes(arguments[0]);`, CAPTION), "B shows the caption");

    // B's program downloads it into its cache; its bytes on disk are the source's.
    assert.deepEqual(await b.execute(`return await window.__quorvinProbe.download(arguments[0]);`, fileId), { local: true, error: null });
    const cached = cachedFiles(peer.home.data).filter((path) => path.endsWith(`/${FILENAME}`));
    assert.equal(cached.length, 1, `B's cache: ${cachedFiles(peer.home.data).join(", ")}`);
    assert.equal(digest_of(readFileSync(cached[0])), digest_of(bytes));

    // Nothing A's program wrote holds the file key, as bytes or as text.
    const key = Buffer.from(await control.fileKey(fileId), "base64url");
    const forms = [key, Buffer.from(key.toString("base64url")), Buffer.from(key.toString("base64")), Buffer.from(key.toString("hex"))];
    const holding = filesUnder(scene.home.home).filter((path) => {
      const content = readFileSync(path);
      return forms.some((form) => content.includes(form));
    });
    assert.deepEqual(holding, []);

    await peer.quit();
    await scene.quit(a);
  } finally {
    await standin.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
