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
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, signedInScene, themeShots, waitFor } from "./harness.mjs";
import { chooseDevice, listed, offerFile, openPanel, press, reached, saveThroughDialog, settled, sha, staged, startLanPair, status } from "./lan-panel.mjs";

after(cleanup);

test("two programs of one user move a file directly: listed, offered, accepted, verified, saved; a declined offer ends cancelled", { timeout: 420_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  const files = mkdtempSync(join(tmpdir(), "quorvin-lan-files-"));
  try {
    const { scene, second, a, b } = await startLanPair(standin);
    for (const page of [a, b]) await openPanel(page);
    await waitFor(async () => (await listed(a)).some((t) => t.includes("Linux (lan-b)")), 30000, "lan-b listed at A");
    await waitFor(async () => (await listed(b)).some((t) => t.includes("Linux (lan-a)")), 30000, "lan-a listed at B");
    assert.equal((await listed(a)).length, 1, "A lists only the other device");
    await chooseDevice(a, "Linux (lan-b)");

    const offer = async (name, bytes) => {
      const path = join(files, name);
      writeFileSync(path, bytes);
      await offerFile(a, path, name);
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
    // The case holds only if the file was still on its way when the sockets went.
    const progress = await b.execute(
      `return [...document.querySelectorAll(".lan-transfer")].find((r) => r.querySelector(".lan-transfer-name")?.textContent === arguments[0])?.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow") ?? null;`,
      "六十四兆.bin",
    );
    assert.equal(await status(b, "六十四兆.bin"), "传输中", "still moving after the sockets closed");
    assert.ok(Number(progress) < 100, `not all there when the sockets closed (${progress} %)`);
    await reached(b, "六十四兆.bin", "已完成", 180000, "六十四兆.bin done at B");
    await reached(a, "六十四兆.bin", "已完成", 30000, "六十四兆.bin done at A");

    // Every candidate that went through the service names loopback only.
    const candidates = await standin.control.lanSignals("candidate");
    assert.ok(candidates.length > 0, "candidates were relayed");
    assert.deepEqual([...new Set(candidates.map((c) => c.candidate.split(" ")[4]))], ["127.0.0.1"]);

    // Saved at B through the native save dialog: the bytes are A's.
    for (const [name, bytes] of [["一兆.bin", small], ["六十四兆.bin", large]]) {
      const saved = await saveThroughDialog(scene.display, b, name, join(files, `saved-${bytes.length}.bin`), bytes.length);
      assert.equal(sha(saved), sha(bytes), `the saved ${name} is A's file`);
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
