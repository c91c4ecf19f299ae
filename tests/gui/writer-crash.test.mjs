// The page's own writers under a crash, in the real program against a private stand-in: the
// program and its WebKit processes are killed with SIGKILL in the middle of a download (its
// checkpoints in IndexedDB) and of an upload (its session with the sealed file key in
// localStorage), three times each at different moments, and started again on the same profile.
// Each start signs in; a download resumes from the checkpoints it finds (never fetching a chunk it
// kept) and ends with the sender's exact bytes in the cache; an upload resumes or starts over and
// the final message's file is the source's exact bytes. The moments come from a seed
// (QUORVIN_CRASH_SEED, printed) so a failing run can be replayed. Run with tsx (for the
// stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, driveProgramWithStandin, program, root, signInWithForm, signedInScene, sleep, waitFor } from "./harness.mjs";
import { sealChunk } from "./sealed-files.mjs";

const { blake3 } = await import(createRequire(join(root, "tools/standin/package.json")).resolve("@noble/hashes/blake3.js"));

after(cleanup);

const A = { account: "10001", password: "demo-password-1" };
const B = { account: "10002", password: "demo-password-2" };
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
const CHUNK = 5_242_880;

const seed = Number(process.env.QUORVIN_CRASH_SEED ?? Math.floor(Math.random() * 2 ** 31));
console.log(`QUORVIN_CRASH_SEED=${seed}`);
/** A small seeded generator (mulberry32): the kill delays of this run. */
function generator(start) {
  let state = start >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

const digest_of = (bytes) => Buffer.from(blake3(bytes)).toString("base64url");

/** The process and every descendant of it, as /proc has them now. */
function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      parents.set(Number(entry), ppid);
    } catch {
      // gone meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

/** The program started for `home` (its binary, its HOME), with its WebKit processes. */
function programTree(home) {
  const binary = realpathSync(program);
  const found = readdirSync("/proc").filter((pid) => {
    try {
      return /^\d+$/.test(pid) && readlinkSync(`/proc/${pid}/exe`) === binary &&
        readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${home.home}`);
    } catch {
      return false;
    }
  });
  assert.equal(found.length, 1, `one program for ${home.home}: ${found.join(", ")}`);
  return processTree(Number(found[0]));
}

/** Kills the program and its web and network processes at once, as a crash would, and waits for the exit. */
async function crash(scene, page) {
  const tree = programTree(scene.home);
  assert.ok(tree.length >= 2, "the program with its WebKit processes");
  for (const pid of tree) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // ended by itself meanwhile
    }
  }
  assert.equal(await page.exited(), 128 + 9, "the program ended by SIGKILL");
  await page.close();
  await waitFor(() => tree.every((pid) => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ")), 10000, "every killed process gone");
}

/** The program started again on the scene's profile and signed in through the form. */
async function restart(scene, login) {
  const page = await driveProgramWithStandin(scene.env, scene.home);
  await signInWithForm(page, login);
  await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
  return page;
}

/** The chunk indices requested from storage for `fileId` with `op` since the last reset, one entry per request. */
async function requested(control, op, fileId) {
  const stats = await control.storageStats();
  return Object.entries(stats.requests)
    .filter(([key]) => key.startsWith(`${op} ${fileId}/`))
    .flatMap(([key, n]) => Array(n).fill(Number(key.split("/")[1])))
    .sort((x, y) => x - y);
}

/** The chunk indices the page's download checkpoints hold for `fileId`. */
const checkpointIndices = (page, fileId) =>
  page.execute(
    `const db = await new Promise((done, fail) => { const r = indexedDB.open("quorvin-file-downloads"); r.onsuccess = () => done(r.result); r.onerror = () => fail(r.error); r.onupgradeneeded = () => r.result.createObjectStore("chunks", { keyPath: ["id", "index"] }); });
     try {
       if (!db.objectStoreNames.contains("chunks")) return [];
       const keys = await new Promise((done, fail) => { const r = db.transaction("chunks").objectStore("chunks").getAllKeys(IDBKeyRange.bound([arguments[0], 0], [arguments[0], Number.MAX_SAFE_INTEGER])); r.onsuccess = () => done(r.result); r.onerror = () => fail(r.error); });
       return keys.map((key) => key[1]).sort((x, y) => x - y);
     } finally { db.close(); }`,
    fileId,
  );

/** Starts the probe's download without waiting; `downloaded(page)` answers its outcome once there. */
const startDownload = (page, fileId) =>
  page.execute(`window.__crashDownload = null; window.__quorvinProbe.download(arguments[0]).then((outcome) => (window.__crashDownload = outcome)); return true;`, fileId);
const downloaded = (page) => waitFor(() => page.execute(`return window.__crashDownload;`), 60000, "the download's outcome");

test("a download killed three times resumes from the checkpoints it kept and ends with the sender's exact bytes", { timeout: 280_000 }, async () => {
  const random = generator(seed);
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const users = await control.users();
    const userA = users.users.find((u) => u.accountNumber === A.account);
    const userB = users.users.find((u) => u.accountNumber === B.account);

    // A's file of eight chunks, sealed here and stored through the upload URLs.
    const bytes = randomBytes(7 * CHUNK + 12345);
    const created = await control.createFile({ conversationId: DIRECT_AB, uploader: A.account, filename: "断点续传.bin", size: bytes.length, mime: "application/octet-stream", complete: false });
    assert.equal(created.chunkCount, 8);
    const tokenA = (await standin.signIn(A.account, A.password)).accessToken;
    for (let i = 0; i < created.chunkCount; i++) {
      const target = await standin.api(tokenA, "POST", `/files/${created.id}/chunks/${i}/url`);
      const plain = bytes.subarray(i * CHUNK, Math.min(bytes.length, (i + 1) * CHUNK));
      const put = await fetch(target.body.url, { method: "PUT", body: new Uint8Array(sealChunk(created, i, plain)), headers: target.body.headers });
      assert.equal(put.status, 200, `PUT of chunk ${i}`);
    }
    const file = await control.completeFile(created.id);
    const attachment = { ...file, voiceDurationMs: 0, imageWidth: 0, imageHeight: 0, imagePreview: "" };
    delete attachment.fileKey;
    await control.send({ userId: userA.id, conversationId: DIRECT_AB, text: "断点续传测试", files: [attachment] });

    const scene = await signedInScene(standin, { screen: [1200, 800], login: B });
    let page = scene.page;
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
    const all = [...Array(created.chunkCount).keys()];
    let kept = [];
    // Storage stalls every chunk from `from` on (head sent, no body); the kill comes once the first
    // stalled chunk was asked for: at once, after a seeded wait while the last writes land, or
    // once every chunk before it is checkpointed.
    const moments = [
      { from: 2, wait: "now" },
      { from: 4, wait: "seeded" },
      { from: 6, wait: "checkpointed" },
    ];
    for (const moment of moments) {
      await control.clearStorageFaults();
      await control.resetStorageStats();
      await control.storageFault({ fileId: file.id, op: "get", fromChunk: moment.from, stallAfterBytes: 0, count: -1 });
      await startDownload(page, file.id);
      await waitFor(async () => (await requested(control, "GET", file.id)).includes(moment.from), 60000, `the GET of chunk ${moment.from}`);
      if (moment.wait === "seeded") await sleep(Math.floor(random() * 400));
      if (moment.wait === "checkpointed") {
        await waitFor(async () => (await checkpointIndices(page, file.id)).filter((i) => i < moment.from).length === moment.from, 30000, `checkpoints of chunks 0–${moment.from - 1}`);
      }
      const fetched = await requested(control, "GET", file.id);
      assert.deepEqual(fetched.filter((i) => kept.includes(i)), [], `a kept checkpoint fetched again (kept ${kept}, fetched ${fetched})`);
      await crash(scene, page);

      page = await restart(scene, B);
      kept = await checkpointIndices(page, file.id);
      console.log(`download killed at chunk ${moment.from} (${moment.wait}): checkpoints after the restart ${JSON.stringify(kept)}`);
      assert.ok(kept.every((i) => all.includes(i)), `checkpoint indices ${kept}`);
      if (moment.wait === "checkpointed") assert.deepEqual(kept.filter((i) => i < moment.from), all.slice(0, moment.from), "the checkpoints written before the kill");
    }

    // The last start: only the chunks without a checkpoint come from storage, the cache holds A's bytes.
    await control.clearStorageFaults();
    await control.resetStorageStats();
    await startDownload(page, file.id);
    assert.deepEqual(await downloaded(page), { local: true, error: null });
    assert.deepEqual(await requested(control, "GET", file.id), all.filter((i) => !kept.includes(i)), `GETs with checkpoints ${kept}`);
    const root = join(scene.home.data, "app.quorvin.desktop", "attachments");
    const cached = readdirSync(root, { recursive: true, withFileTypes: true }).filter((e) => e.isFile() && e.parentPath.endsWith("/content"));
    assert.equal(cached.length, 1, `the cache: ${cached.map((e) => e.name)}`);
    assert.equal(digest_of(readFileSync(join(cached[0].parentPath, cached[0].name))), digest_of(bytes), "the cached file is A's bytes");
    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});

/** The status texts of the unfinished attachments in the open conversation. */
const uploadStatuses = (page) =>
  page.execute(`return [...document.querySelectorAll(".message-list .message-attachment.is-uploading .message-attachment-status")].map((e) => e.textContent);`);

async function openConversation(page) {
  await page.execute(`window.__quorvinProbe.select(arguments[0]);`, DIRECT_AB);
  await page.waitForElement(`textarea[data-conversation="${DIRECT_AB}"]`, 20000);
}

/** The file chosen through the composer's file input and sent with Enter. */
async function sendThroughComposer(page, source) {
  await page.sendFile(await page.waitForElement(".composer-area .file-transfer input[type=file]", 10000), source);
  await waitFor(async () => (await page.execute(`return window.__quorvinProbe.draftAttachments(arguments[0]);`, DIRECT_AB)).length === 1, 30000, "the file in the draft");
  await page.type(`textarea[data-conversation="${DIRECT_AB}"]`, "\uE007");
}

const failedIndicator = '.message-list .message-attachment[data-upload-state="failed"] .message-transfer-indicator';

/** The upload sessions the page keeps in localStorage. */
const storedSessions = (page) => page.execute(`return JSON.parse(localStorage.getItem("quorvin-file-upload-sessions") ?? "[]");`);

test("an upload killed three times resumes or starts over and the sent file is the source's exact bytes", { timeout: 420_000 }, async () => {
  const random = generator(seed ^ 0x5bd1e995);
  const work = mkdtempSync(join(tmpdir(), "quorvin-crash-upload-"));
  const bytes = randomBytes(6 * CHUNK - 777);
  const source = join(work, "崩溃恢复素材.bin");
  writeFileSync(source, bytes);
  const standin = await startStandin({ powDifficulty: 8 });
  const { control } = standin;
  try {
    const scene = await signedInScene(standin, { screen: [1200, 800], login: A });
    let page = scene.page;
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
    await openConversation(page);
    // Storage gives no address for chunks from `from` on until released; the kill comes once one
    // is held, at once or after a seeded wait. The first kill is during the first attempt.
    const moments = [{ from: 1, wait: "now" }, { from: 3, wait: "seeded" }, { from: 5, wait: "seeded" }];
    let resume = null;
    for (const [n, moment] of moments.entries()) {
      await control.releaseStorageHolds();
      await control.clearStorageFaults();
      await control.storageFault({ fileId: "*", op: "put", fromChunk: moment.from, hold: true, count: -1 });
      if (n === 0 || resume === null) await sendThroughComposer(page, source);
      else await resume();
      await waitFor(async () => (await control.storageStats()).held >= 1, 120000, `a PUT of chunk ${moment.from} or later held`);
      if (moment.wait === "seeded") await sleep(Math.floor(random() * 400));
      await crash(scene, page);
      await control.releaseStorageHolds();
      await control.clearStorageFaults();

      page = await restart(scene, A);
      await openConversation(page);
      const sessions = await storedSessions(page);
      console.log(`upload killed with chunk ${moment.from} held (${moment.wait}): ${sessions.length} stored session(s)`);
      // A stored session comes back as a failed task that asks for its file again (the chosen
      // file is gone with the page); without one the file is sent again.
      resume = null;
      if (sessions.length > 0) {
        const current = page;
        // Chunks were still held at the kill, so no whole-file digest was stored: the restored
        // task asks for its file at once.
        await current.waitForElement(failedIndicator, 60000);
        const label = await current.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, failedIndicator);
        assert.equal(label, "重新选择原文件", `the page shows ${JSON.stringify(await uploadStatuses(current))}`);
        assert.ok(sessions.every((s) => s.digest === ""), "no stored digest while chunks were held");
        resume = async () => {
          // One click opens the picker.
          await current.click(failedIndicator);
          await current.sendFile(await current.waitForElement("input[data-upload-picker]", 10000), source);
        };
      }
    }

    // The last start: no faults; the upload ends in one final message whose file is the source.
    if (resume) await resume();
    else await sendThroughComposer(page, source);
    const finals = async () => (await control.messagePosts()).filter((p) => p.conversationId === DIRECT_AB && p.kind === "final");
    await waitFor(async () => (await finals()).length >= 1, 120000, "the final message");
    const [final] = await finals();
    assert.equal(final.fileIds.length, 1);
    assert.equal(await control.fileDigest(final.fileIds[0]), digest_of(bytes), "the sent file is the source's bytes");
    const arrived = `return [...document.querySelectorAll(".message-list [data-message-file]")].some((e) => e.getAttribute("data-message-file") === arguments[0]);`;
    await waitFor(() => page.execute(arrived, final.fileIds[0]), 30000, "the file in A's conversation");
    assert.equal((await finals()).length, 1, "one final message");
    await scene.quit(page);
  } finally {
    await standin.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
