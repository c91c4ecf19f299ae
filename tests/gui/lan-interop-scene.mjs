// One program and one Chromium context as two devices of user 10001 move a file each way through
// the LAN panel, inside the network namespace lan-interop.test.mjs makes (tests/netns/): the
// program gathers on the namespace's address only, Chromium's host candidates go out as
// addresses, or as mDNS names with "mdns" as the argument (the program resolves no ".local"
// name, so it can reach Chromium only through the peer-reflexive candidate Chromium's checks
// make). The X display is the test's, started outside the namespace (QUORVIN_SCENE_DISPLAY) and
// reached through its socket file (one started in here would share /tmp/.X11-unix/X0 with other
// servers: docs/architecture.md, "Peer connections"). Prints one JSON line. Run with tsx from
// tools/standin (the stand-in's client and the web test pages are TypeScript).

import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { build_app, serve_app } from "../../web/e2e/app-harness.ts";
import { launch_browser, offer_file, open_lan_page, record } from "../../web/files/lan/test-pages/lan-pages.ts";
import { NAMESPACE_ADDRESS } from "../netns/lan-namespace.mjs";
import { cleanup, signedInScene, themeShots, waitFor } from "./harness.mjs";
import { chooseDevice, ended, listed, offerFile, openPanel, press, saveThroughDialog, settled, sha } from "./lan-panel.mjs";

const mdns = process.argv[2] === "mdns";
const SIZE = 1024 * 1024;
const FINAL = ["已完成", "失败", "已取消"];
// Generous: a transfer that cannot connect ends by the protocol's own time-outs.
const END_MS = 200_000;

/** The Chromium record of `name` once it has ended: its status and text. */
async function chromiumEnded(page, name) {
  const row = record(page, name);
  await row.and(page.locator(FINAL.map((s) => `[data-status=${s}]`).join(", "))).waitFor({ timeout: END_MS });
  return { status: await row.getAttribute("data-status"), text: await row.textContent() };
}

const display = process.env.QUORVIN_SCENE_DISPLAY;
if (!display) throw new Error("QUORVIN_SCENE_DISPLAY names no display");
const result = { mdns };
const files = mkdtempSync(join(tmpdir(), "quorvin-lan-interop-"));
let standin = null;
let app = null;
let browser = null;
try {
  standin = await startStandin({ powDifficulty: 8 });
  await build_app();
  app = await serve_app({ policy: true });
  browser = await launch_browser(mdns);
  const chromium = await open_lan_page(browser, app.url, standin.url);
  const scene = await signedInScene(standin, { display, extra: { HOSTNAME: "lan-a", QUORVIN_PEER_ADDRESSES: NAMESPACE_ADDRESS } });
  const program = scene.page;
  await openPanel(program);

  // Each lists the other.
  await waitFor(async () => (await listed(program)).some((t) => t.includes("Linux (chromium-test)")), 30000, "Chromium listed at the program");
  await chromium.locator(".lan-devices button", { hasText: "Linux (lan-a)" }).waitFor({ timeout: 30_000 });
  result.listed = { program: await listed(program), chromium: await chromium.locator(".lan-devices button").allTextContents() };

  // The program sends 1 MiB; Chromium accepts and saves it through the download event.
  const outgoing = randomBytes(SIZE);
  writeFileSync(join(files, "程序发出.bin"), outgoing);
  await chooseDevice(program, "Linux (chromium-test)");
  await offerFile(program, join(files, "程序发出.bin"), "程序发出.bin");
  await record(chromium, "程序发出.bin").getByRole("button", { name: "接收" }).click({ timeout: 30_000 });
  const toChromium = { chromium: await chromiumEnded(chromium, "程序发出.bin"), program: await ended(program, "程序发出.bin", 30000, "the program's record of 程序发出.bin") };
  if (toChromium.chromium.status === "已完成") {
    const download = chromium.waitForEvent("download");
    await record(chromium, "程序发出.bin").getByRole("button", { name: "保存到本机" }).click();
    const saved = await download;
    toChromium.savedName = saved.suggestedFilename();
    toChromium.savedEqual = sha(readFileSync(await saved.path())) === sha(outgoing);
  }
  result.toChromium = toChromium;

  // Chromium sends 1 MiB; the program accepts and saves it through the native save dialog.
  const incoming = randomBytes(SIZE);
  writeFileSync(join(files, "浏览器发出.bin"), incoming);
  await chromium.locator(".lan-devices button", { hasText: "Linux (lan-a)" }).click();
  await offer_file(chromium, join(files, "浏览器发出.bin"), "浏览器发出.bin");
  await press(program, "浏览器发出.bin", "接收");
  const toProgram = { program: await ended(program, "浏览器发出.bin", END_MS, "the program's record of 浏览器发出.bin"), chromium: await chromiumEnded(chromium, "浏览器发出.bin") };
  if (toProgram.program.status === "已完成") {
    const saved = await saveThroughDialog(scene.display, program, "浏览器发出.bin", join(files, "saved.bin"), SIZE);
    toProgram.savedEqual = sha(saved) === sha(incoming);
  }
  result.toProgram = toProgram;

  // The candidates each side sent through the service, by sender.
  const devices = Object.fromEntries((await standin.control.lanDevices()).map((d) => [d.deviceId, d.name]));
  const candidates = {};
  for (const signal of await standin.control.lanSignals("candidate")) {
    const side = devices[signal.senderDeviceId] === "Linux (lan-a)" ? "program" : "chromium";
    (candidates[side] ??= new Set()).add(`${signal.candidate.split(" ")[2]} ${signal.candidate.split(" ")[4]}`);
  }
  result.candidates = Object.fromEntries(Object.entries(candidates).map(([side, set]) => [side, [...set].sort()]));
  // Whether the names Chromium sent resolve here as the program's resolver would look them up
  // (getaddrinfo through the system's name services); a look-up still waiting after 30 s counts
  // as unresolved.
  const names = (result.candidates.chromium ?? []).map((c) => c.split(" ")[1]).filter((a) => a.endsWith(".local"));
  result.resolvedNames = (
    await Promise.all(names.map((name) => new Promise((done) => execFile("getent", ["ahosts", name], { timeout: 30_000 }, (error) => done(error ? null : name)))))
  ).filter(Boolean);

  await settled(program);
  await themeShots(program, mdns ? "lan-interop-mdns" : "lan-interop");
  // The program is still whole: it answers, and quits from its tray with 0.
  result.programAnswers = (await program.execute(`return document.querySelectorAll(".lan-transfer").length;`)) === 2;
  await scene.quit(program);
  result.programExited = 0;
  result.ok = true;
} catch (error) {
  result.ok = false;
  result.error = error instanceof Error ? (error.stack ?? error.message) : String(error);
} finally {
  await browser?.close().catch(() => {});
  await app?.close().catch(() => {});
  await standin?.stop().catch(() => {});
  await cleanup();
  rmSync(files, { recursive: true, force: true });
}
console.log(JSON.stringify(result));
process.exit(0);
