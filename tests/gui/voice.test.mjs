// Voice messages between two programs against a private stand-in. A (10001, WebKit's mock capture
// devices) opens "发送语音消息" from the composer's actions menu, records in click mode, listens to
// the preview to its end and sends; the stand-in logs the voice post with its file and duration.
// B (10002, a second program on the same display) shows the bubble with that many seconds and
// plays it to the end; a second voice message started stops the first; B's download of the voice
// file holds exactly the bytes storage holds. (A camera request cannot be shown refused here: with
// WebKit's mock devices under WebDriver, WebKit grants capture itself and never asks the program's
// permission handler; its decision is tested headlessly.) Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { chooseMenuEntry, cleanup, root, signedInScene, startInstance, waitFor } from "./harness.mjs";

const { blake3 } = await import(createRequire(join(root, "tools/standin/package.json")).resolve("@noble/hashes/blake3.js"));

after(cleanup);

const A = { account: "10001", password: "demo-password-1" };
const B = { account: "10002", password: "demo-password-2" };
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";

const digest_of = (bytes) => Buffer.from(blake3(bytes)).toString("base64url");

/** The cached content files of a data folder (one per user and file). */
function cachedFiles(data) {
  const folder = join(data, "app.quorvin.desktop", "attachments");
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && e.parentPath.endsWith("/content"))
    .map((e) => join(e.parentPath, e.name));
}

async function openConversation(page) {
  await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
  await page.execute(`window.__quorvinProbe.select(arguments[0]);`, DIRECT_AB);
  await page.waitForElement(`textarea[data-conversation="${DIRECT_AB}"]`, 20000);
}

const phase = (page) => page.execute(`return document.querySelector(".voice-composer")?.dataset.phase ?? "";`);

/** Records from the actions menu in click mode until the panel shows `seconds`, listens to the preview, sends; answers the logged voice post. */
async function recordAndSend(page, control, seconds) {
  const before = (await control.messagePosts()).filter((p) => p.kind === "voice").length;
  await page.waitForElement('[aria-label="更多消息操作"]', 20000);
  await page.click('[aria-label="更多消息操作"]');
  await page.waitForElement(".composer-actions-menu", 10000);
  await chooseMenuEntry(page, "发送语音消息");
  await page.waitForElement(".voice-hold", 10000);
  await page.click(".voice-hold");
  await waitFor(async () => {
    const now = await phase(page);
    if (now === "recording") return true;
    throw new Error(`phase ${now}, ${await page.execute(`return document.querySelector(".voice-error")?.textContent ?? "no error";`)}`);
  }, 60000, "the recording");
  await waitFor(() => page.execute(`return document.querySelector(".voice-time")?.textContent === arguments[0];`, `${seconds} / 60 秒`), 30000, `${seconds} s recorded`);
  await page.click(".voice-stop");
  await waitFor(async () => (await phase(page)) === "preview", 60000, "the preview");
  // The preview plays to its end.
  const heard = await page.execute(`
    const audio = document.querySelector("audio.voice-preview");
    const ended = new Promise((done) => audio.addEventListener("ended", done, { once: true }));
    await audio.play();
    await ended;
    return audio.duration;`);
  assert.ok(heard > seconds - 1.5 && heard < seconds + 1.5, `the preview lasts ${heard} s`);
  await page.click(".voice-send");
  return waitFor(async () => (await control.messagePosts()).filter((p) => p.kind === "voice")[before], 60000, "the voice post");
}

/** The received voice bubbles in the open conversation: seconds text and state. */
const bubbles = (page) =>
  page.execute(`return [...document.querySelectorAll(".message-list .voice-bubble")].map((b) => ({ seconds: b.querySelector(".voice-bubble-seconds")?.textContent ?? "", state: b.dataset.state }));`);

test("a voice message recorded, previewed and sent plays to its end at the peer, a second stops the first, and its bytes arrive whole", { timeout: 600_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  const { control } = standin;
  try {
    const scene = await signedInScene(standin, { login: A, screen: [2560, 1440], extra: { QUORVIN_MOCK_CAPTURE: "1" } });
    const { page: a } = scene;
    const peer = await startInstance(scene, { hostname: "lin-desktop", login: B });
    const b = peer.page;
    await openConversation(a);
    await openConversation(b);

    const first = await recordAndSend(a, control, 3);
    assert.equal(first.conversationId, DIRECT_AB);
    assert.equal(first.fileIds.length, 1);
    assert.ok(first.voiceDurationMs > 2000 && first.voiceDurationMs < 4000, `a duration of ${first.voiceDurationMs} ms`);
    const shown = `${Math.ceil(first.voiceDurationMs / 1000)}″`;

    // B shows it with its seconds and plays it to the end.
    await waitFor(async () => (await bubbles(b)).some((v) => v.seconds === shown), 60000, `B's bubble of ${shown}`);
    await b.click(".message-list .voice-bubble");
    await waitFor(async () => (await bubbles(b))[0]?.state === "playing", 60000, "B playing it");
    await waitFor(async () => (await bubbles(b))[0]?.state === "idle", 60000, "B's playback to end");

    // A second voice message: starting it stops the first.
    const second = await recordAndSend(a, control, 2);
    await waitFor(async () => (await bubbles(b)).length === 2, 60000, "B's second bubble");
    await b.click(".message-list .voice-bubble");
    await waitFor(async () => (await bubbles(b))[0]?.state === "playing", 60000, "the first playing again");
    await b.execute(`document.querySelectorAll(".message-list .voice-bubble")[1].click();`);
    await waitFor(async () => {
      const [one, two] = await bubbles(b);
      return one.state !== "playing" && two.state === "playing";
    }, 60000, "the second playing, the first stopped");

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
  }
});
