// The shell's look in the real program against a private stand-in: window "main" sized from two
// screens (2000 × 1112 gives 1200 × 800, 700 × 900 gives 700 × 700), and the login page and the
// signed-in layout of account 10001 in both themes at each size, written as screenshots.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, driveProgramWithStandin, geometry, sleep, signInWithForm, startStandinScene, waitFor, x11 } from "./harness.mjs";

after(cleanup);

/** Stores the theme setting and reloads, as the page reads it before its first render. */
async function setTheme(page, theme) {
  // The old document carries a mark that the reloaded one lacks, so nothing below reads it.
  await page.execute(`window.__beforeReload = true; localStorage.setItem("quorvin-theme", arguments[0]);
    setTimeout(() => location.reload(), 50);`, theme);
  await waitFor(() => page.execute(`return window.__beforeReload !== true && document.documentElement.dataset.theme === arguments[0];`,
    theme), 20000, `the reloaded page in theme ${theme}`);
}

const screens = [
  { screen: [2000, 1112], size: [1200, 800], name: "1200", columns: 2 },
  // 60 % of 700 is below the configured width, which the screen then caps; the height stays at the configured 700.
  { screen: [700, 900], size: [700, 700], name: "700", columns: 1 },
];

test("window main's size and the login and signed-in looks in both themes", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    for (const { screen, size, name, columns } of screens) {
      const scene = await startStandinScene(standin, { screen });
      const { display } = scene;
      const page = await driveProgramWithStandin(scene.env, scene.home);
      await page.waitForElement(".pow-line.ready", 30000);

      // The program's top-level windows by their class (the tray icon's window is not among them).
      let seen = [];
      const box = await waitFor(async () => {
        const ids = (await x11(display, "xdotool", ["search", "--class", "^Quorvin$"]).catch(() => "")).split("\n").filter(Boolean);
        const boxes = await Promise.all(ids.map((id) => geometry(display, id)));
        seen = boxes;
        const main = boxes.sort((a, b) => b.width - a.width)[0];
        return main && main.width === size[0] && main.height === size[1] ? main : undefined;
      }, 10000, `window main at ${size.join("×")}`).catch((error) => {
        throw new Error(`${error.message}; windows: ${JSON.stringify(seen)}`);
      });
      assert.deepEqual([box.width, box.height], size);
      assert.equal(await page.execute(`return window.innerWidth;`), size[0]);

      for (const theme of ["light", "dark"]) {
        await setTheme(page, theme);
        await page.waitForElement(".login-page .pow-line.ready", 30000);
        await page.execute(`await document.fonts.ready;`);
        await sleep(300);
        await page.screenshot(`login-${theme}-${name}.png`);

        await signInWithForm(page);
        const layout = await waitFor(() => page.execute(`
          const shell = document.querySelector(".chat-shell");
          const dock = document.querySelector(".app-dock");
          if (!dock || !dock.getBoundingClientRect().width) return null;
          return {
            columns: getComputedStyle(shell).gridTemplateColumns.split(" ").length,
            titlebar: document.querySelector(".desktop-titlebar").getBoundingClientRect().height,
            resizer: document.querySelector(".sidebar-resizer").getBoundingClientRect().width,
            items: document.querySelectorAll(".dock-item").length,
          };`), 20000, "the dock");
        assert.deepEqual(layout, { columns, titlebar: 42, resizer: columns === 2 ? 10 : 0, items: 4 });
        await page.execute(`await document.fonts.ready;`);
        // The account's unread count, its friend request and its avatar, so every shot shows the
        // same loaded dock.
        await waitFor(() => page.execute(`
          const avatar = Array.from(document.querySelectorAll(".dock-avatar")).find((image) => image.style.display !== "none");
          return Boolean(document.querySelector(".dock-badge:not(.dock-request-badge)") && document.querySelector(".dock-request-badge")
            && avatar && avatar.complete && avatar.naturalWidth > 0);`), 20000, "the loaded dock");
        await waitFor(() => page.execute(`return Array.from(document.images).every((image) => image.complete);`), 10000, "the pictures");
        await sleep(500);
        await page.screenshot(`chat-${theme}-${name}.png`);
        await page.execute(`await window.__quorvinProbe.signOut();`);
        await page.waitForElement(".login-page", 10000);
      }
      await scene.quit(page);
    }
  } finally {
    await standin.stop();
  }
});
