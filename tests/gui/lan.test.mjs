// The direct-transfer panel in the program against a private stand-in: with GStreamer's plugins
// hidden (empty plugin paths and registry) it says direct transfer is unsupported, while the
// origin-private file system and the storage estimate still work. Screenshot of the panel.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, signedInScene, sleep, waitFor } from "./harness.mjs";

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
