// The direct-transfer panel of a program under WebDriver (tests/gui/harness.mjs's pages): opening
// it, reading its devices, records and staging directory, pressing a record's buttons, and saving
// a received file through the native save dialog.

import { createHash } from "node:crypto";
import { existsSync, readFileSync, statSync } from "node:fs";
import { signedInScene, sleep, startInstance, waitFor, x11 } from "./harness.mjs";

export const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** Two programs of one user over loopback: lan-a in the scene, lan-b beside it on its display. */
export async function startLanPair(standin) {
  const peer = { QUORVIN_PEER_ADDRESSES: "127.0.0.1" };
  const scene = await signedInScene(standin, { screen: [1280, 800], extra: { HOSTNAME: "lan-a", ...peer } });
  const second = await startInstance(scene, { hostname: "lan-b", extra: peer });
  return { scene, second, a: scene.page, b: second.page };
}

/** Opens the panel from the sidebar's 更多功能 menu. */
export async function openPanel(page) {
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
}

/** Fonts loaded and two frames drawn, for a screenshot. */
export async function settled(page) {
  await page.execute(`await document.fonts.ready; await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
  await sleep(300);
}

/** The status of the record of `name` in the panel, or null. */
export const status = (page, name) =>
  page.execute(
    `const row = [...document.querySelectorAll(".lan-transfer")].find((r) => r.querySelector(".lan-transfer-name")?.textContent === arguments[0]);
     return row ? row.dataset.status : null;`,
    name,
  );

/** The whole text of the record of `name` (its status and failure line), or null. */
export const recordText = (page, name) =>
  page.execute(`return [...document.querySelectorAll(".lan-transfer")].find((r) => r.querySelector(".lan-transfer-name")?.textContent === arguments[0])?.textContent ?? null;`, name);

/** Waits for the record of `name` to reach `wanted`. */
export const reached = (page, name, wanted, ms, what) =>
  waitFor(
    async () => {
      const now = await status(page, name);
      // A record that ended otherwise is reported with its line (the wait then runs out).
      if (now === "失败" || (now === "已取消" && wanted !== "已取消")) throw new Error(`${what}: ended ${now} (${await recordText(page, name)})`);
      return now === wanted;
    },
    ms,
    what,
  );

/** Waits for the record of `name` to end (已完成, 失败 or 已取消); answers its status and text. */
export const ended = (page, name, ms, what) =>
  waitFor(
    async () => {
      const now = await status(page, name);
      return ["已完成", "失败", "已取消"].includes(now) ? { status: now, text: await recordText(page, name) } : null;
    },
    ms,
    what,
  );

/** Clicks the button labelled `label` in the record of `name`, once it is there. */
export const press = (page, name, label) =>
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
export const listed = (page) => page.execute(`return [...document.querySelectorAll(".lan-devices button")].map((b) => b.textContent);`);

/** Chooses the listed device whose name contains `name` as the target of offers. */
export const chooseDevice = (page, name) =>
  page.execute(`[...document.querySelectorAll(".lan-devices button")].find((b) => b.textContent.includes(arguments[0])).click();`, name);

/** Offers the file at `path` (named `name`) through the panel's file input; waits for its record. */
export async function offerFile(page, path, name) {
  await page.sendFile(await page.waitForElement('.lan-panel input[type="file"]'), path);
  await waitFor(async () => (await status(page, name)) !== null, 20000, `the record of ${name}`);
}

/** The entries of the page's staging directory. */
export const staged = (page) =>
  page.execute(`const root = await navigator.storage.getDirectory();
    const dir = await root.getDirectoryHandle("quorvin-lan", { create: true });
    const names = [];
    for await (const name of dir.keys()) names.push(name);
    return names;`);

/** The X windows shown on the display now. */
const shownWindows = async (display) =>
  new Set((await x11(display, "xdotool", ["search", "--onlyvisible", "--class", "."]).catch(() => "")).split("\n").filter(Boolean));

/**
 * Presses 保存到本机 on the received `name` and answers the native save dialog with `target`
 * (after checking it offers the sender's file name); waits until `target` holds `size` bytes.
 */
export async function saveThroughDialog(display, page, name, target, size) {
  const before = await shownWindows(display);
  await press(page, name, "保存到本机");
  const dialog = await waitFor(async () => [...(await shownWindows(display))].find((id) => !before.has(id)), 30000, `the save dialog for ${name}`);
  await x11(display, "xdotool", ["windowfocus", "--sync", dialog]);
  // The dialog offers the sender's file name (copied out of its name field once it is there).
  await waitFor(async () => {
    await x11(display, "xdotool", ["key", "ctrl+a", "ctrl+c"]);
    return (await x11(display, "xclip", ["-o", "-selection", "clipboard"]).catch(() => "")) === name;
  }, 15000, `the dialog to offer ${name}`);
  await x11(display, "xdotool", ["type", "--delay", "20", target]);
  await x11(display, "xdotool", ["key", "Return"]);
  await waitFor(() => existsSync(target) && statSync(target).size === size, 60000, `the saved ${name}`);
  return readFileSync(target);
}
