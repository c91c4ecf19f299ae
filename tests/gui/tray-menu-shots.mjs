// Screenshots of the tray menu, light and dark: the real program signed in against a private
// stand-in, its menu read over D-Bus by the tests' fake tray host, and drawn as a GTK tray host
// draws it (tray_menu_view) over the program's window. Not a test: run it by hand under a session
// bus like the program tests (see scripts/test), from tools/standin with tsx:
//   node --import tsx ../../tests/gui/tray-menu-shots.mjs
// It writes tray-menu-light.png and tray-menu-dark.png into test-output/.

import { spawn } from "node:child_process";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, readLines, screenshot, signedInScene, sleep, tools, waitFor } from "./harness.mjs";

const A = { account: "77001", password: "pw-tray-a" };
const standin = await startStandin({ powDifficulty: 8 });
try {
  const { page, tray, env, display, quit } = await signedInScene(standin, {
    screen: [1280, 800],
    login: A,
    seed: { users: [{ accountNumber: A.account, displayName: "周宁", password: A.password }] },
  });
  await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the signed-in layout");
  await tray.command("wait main_tray");
  const labels = await tray.command("labels");
  console.log(`the tray menu: ${labels}`);
  for (const theme of ["light", "dark"]) {
    await page.execute(`document.documentElement.dataset.theme = arguments[0]; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`, theme);
    const view = spawn(join(tools, "tray_menu_view"), [labels], { env: { ...env, GTK_THEME: theme === "dark" ? "Adwaita:dark" : "Adwaita" }, stdio: ["ignore", "pipe", "inherit"] });
    const next = readLines(view);
    if ((await next()) !== "shown") throw new Error("the menu was not shown");
    await sleep(500);
    console.log(`wrote ${await screenshot(display, `tray-menu-${theme}.png`)}`);
    view.kill("SIGTERM");
  }
  await quit(page);
} finally {
  await standin.stop();
  await cleanup();
}
