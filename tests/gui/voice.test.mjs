// Voice messages between two programs against a private stand-in. A (10001, WebKit's mock capture
// devices) opens "发送语音消息" from the composer's actions menu, records in click mode, listens to
// the preview to its end and sends; the stand-in logs the voice post with its file and duration.
// B (10002, a second program on the same display) shows the bubble with that many seconds and
// plays it to the end; a second voice message started stops the first; B's download of the voice
// file holds exactly the bytes storage holds. A picture chosen into A's draft is looked at in the
// draft's preview and sent; B opens it in the image viewer. Screenshots of the actions menu, the
// recording, the bubbles, the draft preview and the viewer, light and dark.
// A page under WebDriver has its capture requests granted by WebKit's automation session before
// the window's "permission-request" is emitted, so the window's own decision is shown by a second
// program started without WebDriver: a test page script in window "main" asks for the camera, then
// the microphone, and reports what it got. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startStandin } from "../../tools/standin/client.ts";
import {
  chooseMenuEntry, cleanup, launch, makeHome, openConversation, programEnv, readLines, root, signedInScene, sleep, startBus, startDisplay, startInstance,
  themeShots, waitFor,
} from "./harness.mjs";

const { blake3 } = await import(createRequire(join(root, "tools/standin/package.json")).resolve("@noble/hashes/blake3.js"));

after(cleanup);

const A = { account: "10001", password: "demo-password-1" };
const B = { account: "10002", password: "demo-password-2" };
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
const PICTURE = "湖边.png";
const run = promisify(execFile);

const digest_of = (bytes) => Buffer.from(blake3(bytes)).toString("base64url");

/** The cached content files of a data folder (one per user and file). */
function cachedFiles(data) {
  const folder = join(data, "app.quorvin.desktop", "attachments");
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && e.parentPath.endsWith("/content"))
    .map((e) => join(e.parentPath, e.name));
}

async function openDirect(page) {
  await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
  await openConversation(page, DIRECT_AB);
  await page.waitForElement(`textarea[data-conversation="${DIRECT_AB}"]`, 20000);
}

const phase = (page) => page.execute(`return document.querySelector(".voice-composer")?.dataset.phase ?? "";`);

/** Polls until the voice composer stands in `wanted`; back at idle (the attempt ended) fails at once with what the panel shows. */
async function phaseReached(page, wanted, ms, what) {
  const end = Date.now() + ms;
  let now = "";
  while (Date.now() < end) {
    now = await phase(page);
    if (now === wanted) return;
    if (now === "idle") throw new Error(`${what}: phase idle, ${await page.execute(`return document.querySelector(".voice-error")?.textContent ?? "no error";`)}`);
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}: phase ${now}`);
}

/**
 * Records from the actions menu in click mode for nearly `seconds`, listens to the
 * preview, sends; answers the logged voice post. With a mouse the menu's entry starts recording by
 * itself (the hold button is hidden meanwhile); `shots` names the screenshots to take on the way.
 */
async function recordAndSend(page, control, seconds, shots = {}) {
  const before = (await control.messagePosts()).filter((p) => p.kind === "voice").length;
  await page.waitForElement('[aria-label="更多消息操作"]', 20000);
  await page.click('[aria-label="更多消息操作"]');
  await page.waitForElement(".composer-actions-menu", 10000);
  if (shots.menu) await themeShots(page, shots.menu);
  await chooseMenuEntry(page, "发送语音消息");
  if (!(await page.execute(`return matchMedia("(pointer: fine)").matches;`))) {
    await page.waitForElement('.voice-composer[data-phase="idle"] .voice-hold', 10000);
    await page.click(".voice-hold");
  }
  await waitFor(async () => (await phase(page)) !== "idle", 10000, "the recording to start");
  await phaseReached(page, "recording", 60000, "the recording");
  const recordingSince = Date.now();
  if (shots.recording) {
    // The mock microphone's tone shows in the level bars (5 px at rest).
    await waitFor(() => page.execute(`return [...document.querySelectorAll(".voice-level")].some((bar) => bar.getBoundingClientRect().height > 8);`), 10000, "the level bars moving");
    await themeShots(page, shots.recording);
  }
  // The panel counts whole seconds upwards (2.1 s shows "3"): once it shows `seconds`, the
  // recording is held a little longer, so that it ends shortly before `seconds` are full.
  await waitFor(() => page.execute(`return parseInt(document.querySelector(".voice-time")?.textContent ?? "0", 10) >= arguments[0];`, seconds), 60000, `${seconds} s recorded`);
  await sleep(700);
  await page.click('.voice-composer[data-phase="recording"] .voice-stop');
  // What the recorder can have held at most: from the phase seen to the click's answer.
  const held = (Date.now() - recordingSince) / 1000;
  await phaseReached(page, "preview", 60000, "the preview");
  // The preview plays to its end.
  await page.waitForElement("audio.voice-preview", 10000);
  const heard = await page.execute(`
    const audio = document.querySelector("audio.voice-preview");
    const ended = new Promise((done) => audio.addEventListener("ended", done, { once: true }));
    await audio.play();
    await ended;
    return audio.duration;`);
  assert.ok(heard > seconds - 1 && heard < held + 1, `the preview lasts ${heard} s of a recording held at most ${held} s`);
  await page.click('.voice-composer[data-phase="preview"] .voice-send');
  return waitFor(async () => (await control.messagePosts()).filter((p) => p.kind === "voice")[before], 60000, "the voice post");
}

/** The voice bubbles in the open conversation: their message, seconds text, state and label. */
const bubbles = (page) =>
  page.execute(`return [...document.querySelectorAll(".message-list article[data-message-id] .voice-bubble")].map((b) => ({
    message: b.closest("article").dataset.messageId, seconds: b.querySelector(".voice-bubble-seconds")?.textContent ?? "", state: b.dataset.state, label: b.getAttribute("aria-label") }));`);


/** Polls until `check(bubbles)` holds; a bubble failing otherwise than `allowed` ends the wait at once. */
async function bubblesUntil(page, check, ms, what, allowed = () => false) {
  const end = Date.now() + ms;
  let now = [];
  while (Date.now() < end) {
    now = await bubbles(page);
    if (check(now)) return now;
    const failed = now.find((v) => v.state === "error" && !allowed(v));
    if (failed) throw new Error(`${what}: the bubbles show ${JSON.stringify(now)}`);
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}: the bubbles show ${JSON.stringify(now)}`);
}

/**
 * Clicks the `index`th voice bubble as a user does; its file is at hand (B's cache), so the one
 * click starts the audio (a file still to fetch can outlast the click's user activation, and the
 * engine then refuses to start: "语音已准备好，请再次点击播放").
 */
async function startPlaying(page, index, what) {
  const { message } = (await bubbles(page))[index];
  await page.click(`.message-list article[data-message-id="${message}"] .voice-bubble`);
  await bubblesUntil(page, (shown) => shown[index]?.state === "playing", 60000, what);
}

test("a voice message recorded, previewed and sent plays to its end at the peer, a second stops the first, and its bytes arrive whole", { timeout: 600_000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), "quorvin-voice-"));
  const picture = join(work, PICTURE);
  await run("convert", ["-size", "960x640", "gradient:#8ec5ee-#2f6b4f", "-fill", "#f4c542", "-draw", "circle 720,170 780,170", picture]);
  const standin = await startStandin({ powDifficulty: 8 });
  const { control } = standin;
  try {
    const scene = await signedInScene(standin, { login: A, screen: [2560, 1440], extra: { QUORVIN_MOCK_CAPTURE: "1" } });
    const { page: a } = scene;
    const peer = await startInstance(scene, { hostname: "lin-desktop", login: B });
    const b = peer.page;
    await openDirect(a);
    await openDirect(b);

    const first = await recordAndSend(a, control, 3, { menu: "composer-actions-menu" });
    assert.equal(first.conversationId, DIRECT_AB);
    assert.equal(first.fileIds.length, 1);
    assert.ok(first.voiceDurationMs > 2000 && first.voiceDurationMs < 4500, `a duration of ${first.voiceDurationMs} ms`);
    const shown = `${Math.ceil(first.voiceDurationMs / 1000)}″`;

    // B shows it with its seconds and plays it to the end.
    await waitFor(async () => (await bubbles(b)).some((v) => v.seconds === shown), 60000, `B's bubble of ${shown}`);
    assert.deepEqual(await b.execute(`return await window.__quorvinProbe.download(arguments[0]);`, first.fileIds[0]), { local: true, error: null });
    await startPlaying(b, 0, "B playing it");
    await bubblesUntil(b, ([one]) => one?.state === "idle", 60000, "B's playback to end");

    // A second voice message: starting it stops the first.
    const second = await recordAndSend(a, control, 2, { recording: "voice-recording" });
    await waitFor(async () => (await bubbles(b)).length === 2, 60000, "B's second bubble");
    // Both files are at hand (B's cache), so each click starts its audio at once.
    assert.deepEqual(await b.execute(`return await window.__quorvinProbe.download(arguments[0]);`, second.fileIds[0]), { local: true, error: null });
    await startPlaying(b, 0, "the first playing again");
    await startPlaying(b, 1, "the second playing");
    const [one, two] = await bubbles(b);
    assert.deepEqual([one.state, two.state], ["idle", "playing"], "the second plays, the first stopped");
    await themeShots(b, "voice-bubbles");

    // A picture: chosen into A's draft through the composer's file input, looked at in the draft's
    // preview, sent; B opens it in the image viewer. A leaves voice mode for the field first.
    await a.click(".voice-composer.is-voice-mode .voice-keyboard");
    await a.waitForElement(".voice-composer:not(.is-voice-mode)", 10000);
    await a.sendFile(await a.waitForElement(".composer-area .file-transfer input[type=file]", 10000), picture);
    await waitFor(async () => (await a.execute(`return window.__quorvinProbe.draftAttachments(arguments[0]);`, DIRECT_AB)).length === 1, 30000, "the picture in A's draft");
    await a.click(".composer-attachment-preview");
    await a.waitForElement("dialog[open].draft-preview .image-viewer-image[style*=visible]", 20000);
    await themeShots(a, "draft-preview");
    await a.click(`dialog[open].draft-preview [aria-label="关闭${PICTURE}"]`);
    await waitFor(async () => !(await a.execute(`return !!document.querySelector("dialog[open].draft-preview");`)), 10000, "the draft preview to close");
    await a.type(`textarea[data-conversation="${DIRECT_AB}"]`, "\uE007");
    const frame = ".message-list .file-frame.is-loaded";
    await b.waitForElement(frame, 120000);
    await b.click(frame);
    await b.waitForElement("dialog[open].file-preview-dialog .image-viewer-image[style*=visible]", 30000);
    await themeShots(b, "image-viewer");

    // B's download of the first voice file holds exactly what storage holds.
    const [fileId] = first.fileIds;
    assert.deepEqual(await b.execute(`return await window.__quorvinProbe.download(arguments[0]);`, fileId), { local: true, error: null });
    const stored = await control.fileDigest(fileId);
    const cached = cachedFiles(peer.home.data).map((path) => digest_of(readFileSync(path)));
    assert.ok(cached.includes(stored), `B's cache holds the voice file (${cached.length} files)`);
    assert.notEqual(second.fileIds[0], fileId);

    await peer.quit();
    await scene.quit(a);
  } finally {
    await standin.stop();
    rmSync(work, { recursive: true, force: true });
  }
});

// Run by the program in window "main" once the page has loaded (QUORVIN_TEST_PAGE_SCRIPT).
const MEDIA_REQUESTS = `(async () => {
  const ask = async (constraints) => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia(constraints);
      stream.getTracks().forEach((track) => track.stop());
      return "granted: " + stream.getTracks().map((track) => track.label).join(", ");
    } catch (error) {
      return error.name;
    }
  };
  const video = await ask({ video: true });
  const audio = await ask({ audio: true });
  window.webkit.messageHandlers.quorvinTestReport.postMessage(JSON.stringify({ origin: location.origin, video, audio }));
})();`;

test("without WebDriver, window main refuses the page's camera request and grants its microphone", { timeout: 180_000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), "quorvin-camera-"));
  const script = join(work, "media-requests.js");
  writeFileSync(script, MEDIA_REQUESTS);
  try {
    const display = await startDisplay();
    const env = programEnv({ display, bus: await startBus(), home: makeHome(), extra: { QUORVIN_MOCK_CAPTURE: "1", QUORVIN_TEST_PAGE_SCRIPT: script } });
    const app = launch(env);
    const next = readLines(app.child);
    const reported = (async () => {
      for (;;) {
        const line = await next();
        if (line.startsWith("test-report: ")) return JSON.parse(line.slice("test-report: ".length));
      }
    })();
    let timer;
    const report = await Promise.race([
      reported,
      app.exited.then((code) => Promise.reject(new Error(`the program exited (${code}) before reporting:\n${app.stderr()}`))),
      new Promise((_, fail) => (timer = setTimeout(() => fail(new Error(`no report from the page:\n${app.stderr()}`)), 150_000))),
    ]).finally(() => clearTimeout(timer));
    assert.deepEqual(report, { origin: "quorvin://localhost", video: "NotAllowedError", audio: "granted: Mock audio device 1" });
    app.child.kill("SIGTERM");
    await app.exited;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
