// The direct-transfer panel in the program against a private stand-in. Two programs on one
// display, signed in as one user (two devices, lan-a and lan-b, peer addresses 127.0.0.1 only),
// list each other; A offers files, B accepts, verifies and saves them through the save dialog
// with A's bytes, a declined offer ends as cancelled at A, B's real-time sockets closed
// mid-transfer do not stop an open transfer, and removing B's records empties its staging
// directory. With GStreamer's plugins hidden (empty plugin paths and registry) the panel says
// direct transfer is unsupported, while the origin-private file system and the storage estimate
// still work. Screenshots of both panels. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, signedInScene, sleep, startInstance, themeShots, waitFor, x11 } from "./harness.mjs";

after(cleanup);

const openPanel = async (page) => {
  await page.click('button[aria-label="更多功能"]');
  await waitFor(
    () =>
      page.execute(`const item = [...document.querySelectorAll("[role=menuitem], .message-menu-item")].find((e) => e.textContent.trim() === "局域网传输");
                    if (!item) return false;
                    item.click();
                    return true;`),
    10000,
    "the menu entry 局域网传输",
  );
  await page.waitForElement(".lan-panel", 10000);
};

const settled = async (page) => {
  await page.execute(`await document.fonts.ready; await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await sleep(300);
};

const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** The status of the record of `name` in the panel, or null. */
const status = (page, name) =>
  page.execute(
    `const row = [...document.querySelectorAll(".lan-transfer")].find((r) => r.querySelector(".lan-transfer-name")?.textContent === arguments[0]);
     return row ? row.dataset.status : null;`,
    name,
  );

const reached = (page, name, wanted, ms, what) =>
  waitFor(
    async () => {
      const now = await status(page, name);
      // A record that ended otherwise is reported with its line (the wait then runs out).
      if (now === "失败" || (now === "已取消" && wanted !== "已取消")) {
        const line = await page.execute(`return [...document.querySelectorAll(".lan-transfer")].find((r) => r.querySelector(".lan-transfer-name")?.textContent === arguments[0])?.textContent;`, name);
        throw new Error(`${what}: ended ${now} (${line})`);
      }
      return now === wanted;
    },
    ms,
    what,
  );

/** Clicks the button labelled `label` in the record of `name`, once it is there. */
const press = (page, name, label) =>
  waitFor(
    () =>
      page.execute(
        `const row = [...document.querySelectorAll(".lan-transfer")].find((r) => r.querySelector(".lan-transfer-name")?.textContent === arguments[0]);
         const button = row && [...row.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[1]);
         if (!button) return false;
         button.click();
         return true;`,
        name,
        label,
      ),
    30000,
    `${label} on ${name}`,
  );

/** The names of the devices the panel lists. */
const listed = (page) => page.execute(`return [...document.querySelectorAll(".lan-devices button")].map((b) => b.textContent);`);

/** The entries of the page's staging directory. */
const staged = (page) =>
  page.execute(`const root = await navigator.storage.getDirectory();
    const dir = await root.getDirectoryHandle("quorvin-lan", { create: true });
    const names = [];
    for await (const name of dir.keys()) names.push(name);
    return names;`);

/** The X windows shown on the display now. */
const shownWindows = async (display) =>
  new Set((await x11(display, "xdotool", ["search", "--onlyvisible", "--class", "."]).catch(() => "")).split("\n").filter(Boolean));

test("two programs of one user move a file directly: listed, offered, accepted, verified, saved; a declined offer ends cancelled", { timeout: 420_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  const files = mkdtempSync(join(tmpdir(), "quorvin-lan-files-"));
  try {
    const peer = { QUORVIN_PEER_ADDRESSES: "127.0.0.1" };
    const scene = await signedInScene(standin, { screen: [1280, 800], extra: { HOSTNAME: "lan-a", ...peer } });
    const a = scene.page;
    const second = await startInstance(scene, { hostname: "lan-b", extra: peer });
    const b = second.page;
    for (const page of [a, b]) await openPanel(page);
    await waitFor(async () => (await listed(a)).some((t) => t.includes("Linux (lan-b)")), 30000, "lan-b listed at A");
    await waitFor(async () => (await listed(b)).some((t) => t.includes("Linux (lan-a)")), 30000, "lan-a listed at B");
    assert.equal((await listed(a)).length, 1, "A lists only the other device");
    await a.execute(`[...document.querySelectorAll(".lan-devices button")].find((b) => b.textContent.includes("Linux (lan-b)")).click();`);

    const offer = async (name, bytes) => {
      const path = join(files, name);
      writeFileSync(path, bytes);
      await a.sendFile(await a.waitForElement('.lan-panel input[type="file"]'), path);
      await waitFor(async () => (await status(a, name)) !== null, 20000, `the record of ${name} at A`);
    };

    // 1 MiB and 64 MiB, one after the other: each accepted at B, verified, and done at both ends.
    const small = randomBytes(1024 * 1024);
    const large = randomBytes(64 * 1024 * 1024);
    await offer("一兆.bin", small);
    await press(b, "一兆.bin", "接收");
    await reached(b, "一兆.bin", "已完成", 60000, "一兆.bin done at B");
    await reached(a, "一兆.bin", "已完成", 30000, "一兆.bin done at A");

    // B's real-time sockets closed while the large file moves: its open channel needs no signals.
    await offer("六十四兆.bin", large);
    await press(b, "六十四兆.bin", "接收");
    await reached(b, "六十四兆.bin", "传输中", 60000, "六十四兆.bin moving at B");
    const own = (await standin.control.users()).users.find((u) => u.accountNumber === "10001");
    let closed = 0;
    for (const session of own.sessions) closed += await standin.control.closeDeviceSockets(session.deviceId);
    assert.ok(closed >= 1, "sockets were closed");
    await reached(b, "六十四兆.bin", "已完成", 180000, "六十四兆.bin done at B");
    await reached(a, "六十四兆.bin", "已完成", 30000, "六十四兆.bin done at A");

    // Every candidate that went through the service names loopback only.
    const candidates = await standin.control.lanSignals("candidate");
    assert.ok(candidates.length > 0, "candidates were relayed");
    assert.deepEqual([...new Set(candidates.map((c) => c.candidate.split(" ")[4]))], ["127.0.0.1"]);

    // Saved at B through the native save dialog: the bytes are A's.
    for (const [name, bytes] of [["一兆.bin", small], ["六十四兆.bin", large]]) {
      const before = await shownWindows(scene.display);
      await press(b, name, "保存到本机");
      const dialog = await waitFor(async () => [...(await shownWindows(scene.display))].find((id) => !before.has(id)), 30000, `the save dialog for ${name}`);
      await x11(scene.display, "xdotool", ["windowfocus", "--sync", dialog]);
      // The dialog offers the sender's file name (copied out of its name field once it is there).
      await waitFor(async () => {
        await x11(scene.display, "xdotool", ["key", "ctrl+a", "ctrl+c"]);
        return (await x11(scene.display, "xclip", ["-o", "-selection", "clipboard"]).catch(() => "")) === name;
      }, 15000, `the dialog to offer ${name}`);
      const target = join(files, `saved-${bytes.length}.bin`);
      await x11(scene.display, "xdotool", ["type", "--delay", "20", target]);
      await x11(scene.display, "xdotool", ["key", "Return"]);
      await waitFor(() => existsSync(target) && statSync(target).size === bytes.length, 60000, `the saved ${name}`);
      assert.equal(sha(readFileSync(target)), sha(bytes), `the saved ${name} is A's file`);
    }

    // Declined at B: cancelled at A.
    await offer("拒绝我.bin", randomBytes(4096));
    await press(b, "拒绝我.bin", "拒绝");
    await reached(a, "拒绝我.bin", "已取消", 30000, "拒绝我.bin cancelled at A");
    await reached(b, "拒绝我.bin", "已取消", 10000, "拒绝我.bin cancelled at B");

    await settled(a);
    await themeShots(a, "lan-panel");

    // Removing B's received records removes their staged files.
    assert.equal((await staged(b)).length, 2, "B holds the two received files");
    for (const name of ["一兆.bin", "六十四兆.bin", "拒绝我.bin"]) {
      await press(b, name, "移除记录与临时文件");
      await waitFor(async () => (await status(b, name)) === null, 10000, `${name} removed at B`);
    }
    assert.deepEqual(await staged(b), []);
    await second.quit(b);
    await scene.quit(a);
  } finally {
    rmSync(files, { recursive: true, force: true });
    await standin.stop();
  }
});

test("with GStreamer's plugins hidden the panel says direct transfer is unsupported while staging storage works", { timeout: 240_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  const registry = mkdtempSync(join(tmpdir(), "quorvin-gst-"));
  try {
    writeFileSync(join(registry, "registry.bin"), "");
    const hidden = { GST_PLUGIN_PATH: "", GST_PLUGIN_SYSTEM_PATH: "", GST_REGISTRY: join(registry, "registry.bin") };
    const scene = await signedInScene(standin, { screen: [1280, 800], extra: { HOSTNAME: "lan-a", ...hidden } });
    const { page } = scene;
    await openPanel(page);
    const notice = "当前环境不支持直传或流式存储，请使用 HTTPS 和新版浏览器。";
    await waitFor(() => page.execute(`return document.querySelector(".lan-panel").textContent.includes(arguments[0]);`, notice), 20000, "the unsupported notice");
    const storage = await page.execute(`const estimate = await navigator.storage.estimate();
      const root = await navigator.storage.getDirectory();
      await root.getDirectoryHandle("quorvin-lan", { create: true });
      return typeof estimate.quota === "number" && estimate.quota > 0;`);
    assert.equal(storage, true, "the origin-private file system and the estimate work");
    await settled(page);
    await page.screenshot("lan-panel-unsupported-program.png");
    await scene.quit(page);
  } finally {
    rmSync(registry, { recursive: true, force: true });
    await standin.stop();
  }
});
