// Two Chromium contexts signed in as one account move files through the real interface's LAN
// panel against a private stand-in. Run inside a network namespace (lan.browser.test.ts makes it):
// headless Chromium connects only through a non-loopback host address. Prints one JSON line.
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium, type Page } from "playwright-core";
import { startStandin } from "../../../../tools/standin/client";
import { build_app, open_app, serve_app, sign_in_through_form } from "../../../e2e/app-harness";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../../../shell/test-pages/dev-server";

const SIGNED_IN = '.app-shell.authenticated .chat-shell[data-page="chat"]';
const mdns = process.env.QUORVIN_LAN_MDNS === "1";
const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

async function open_panel(page: Page): Promise<void> {
  await page.getByRole("button", { name: "更多功能" }).click();
  await page.getByRole("menuitem", { name: "局域网传输" }).click();
  await page.locator(".lan-panel").waitFor();
}

const record = (page: Page, name: string) => page.locator(".lan-transfer").filter({ has: page.locator(".lan-transfer-name", { hasText: name }) });

const files = mkdtempSync(path.join(tmpdir(), "quorvin-lan-"));

/** Offers a file from disk: a page gets a path much faster than a buffer through the protocol. */
async function offer(a: Page, name: string, bytes: Buffer): Promise<void> {
  const file = path.join(files, name);
  writeFileSync(file, bytes);
  await a.locator("input[type=file]").setInputFiles(file);
  await record(a, name).waitFor();
}

const standin = await startStandin({ powDifficulty: 8 });
await build_app();
const app = await serve_app({ policy: true });
const args = mdns ? CHROMIUM_ARGS : [...CHROMIUM_ARGS, "--disable-features=WebRtcHideLocalIpsWithMdns"];
const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args });
const result: Record<string, unknown> = {};
try {
  const [a, b] = await Promise.all(
    [0, 1].map(async () => {
      const { page } = await open_app(browser, app.url, standin.url, { acceptDownloads: true });
      await sign_in_through_form(page);
      await page.locator(SIGNED_IN).waitFor({ timeout: 60_000 });
      await open_panel(page);
      return page;
    }),
  );
  // Each lists the other.
  await Promise.all([a, b].map((p) => p.locator(".lan-devices button").first().waitFor({ timeout: 30_000 })));
  result.devices = await Promise.all([a, b].map((p) => p.locator(".lan-devices button").count()));
  await a.locator(".lan-devices button").first().click();

  // 1 MiB from A, accepted and saved on B.
  const bytes = randomBytes(1024 * 1024);
  await offer(a, "一兆.bin", bytes);
  await record(b, "一兆.bin").getByRole("button", { name: "接收" }).click({ timeout: 30_000 });
  await record(b, "一兆.bin").and(b.locator("[data-status=已完成]")).waitFor({ timeout: 60_000 });
  await record(a, "一兆.bin").and(a.locator("[data-status=已完成]")).waitFor({ timeout: 30_000 });
  const download = b.waitForEvent("download");
  await record(b, "一兆.bin").getByRole("button", { name: "保存到本机" }).click();
  const saved = await download;
  result.savedName = saved.suggestedFilename();
  result.savedEqual = sha(readFileSync((await saved.path())!)) === sha(bytes);

  // Declined on B: cancelled on A.
  await offer(a, "拒绝我.bin", randomBytes(4096));
  await record(b, "拒绝我.bin").getByRole("button", { name: "拒绝" }).click({ timeout: 30_000 });
  await record(a, "拒绝我.bin").and(a.locator("[data-status=已取消]")).waitFor({ timeout: 30_000 });
  result.declined = "已取消";

  // The real-time sockets drop mid-transfer: the open channel needs no signalling and finishes.
  const big = randomBytes(16 * 1024 * 1024);
  await offer(a, "十六兆.bin", big);
  await record(b, "十六兆.bin").getByRole("button", { name: "接收" }).click({ timeout: 30_000 });
  await record(b, "十六兆.bin").and(b.locator("[data-status=传输中]")).waitFor({ timeout: 60_000 });
  let closed = 0;
  result.visibleBeforeDrop = (await standin.control.lanDevices()).length;
  const own = (await standin.control.users()).users.find((u) => u.accountNumber === "10001")!;
  for (const session of own.sessions) closed += await standin.control.closeDeviceSockets(session.deviceId);
  result.socketsClosed = closed;
  await record(b, "十六兆.bin").and(b.locator("[data-status=已完成]")).waitFor({ timeout: 120_000 });
  await record(a, "十六兆.bin").and(a.locator("[data-status=已完成]")).waitFor({ timeout: 30_000 });
  result.afterDrop = "已完成";

  const candidates = await standin.control.lanSignals("candidate");
  result.candidates = candidates.length;
  result.candidateAddresses = [...new Set(candidates.map((c) => c.candidate.split(" ")[4] ?? ""))];

  // Removing the received records empties B's staging directory.
  for (const name of ["一兆.bin", "十六兆.bin"]) {
    await record(b, name).getByRole("button", { name: "移除记录与临时文件" }).click();
    await record(b, name).waitFor({ state: "detached" });
  }
  result.stagingLeft = await b.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const dir = await root.getDirectoryHandle("quorvin-lan", { create: true });
    const names: string[] = [];
    for await (const name of (dir as unknown as { keys(): AsyncIterable<string> }).keys()) names.push(name);
    return names;
  });
  result.ok = true;
} catch (error) {
  result.ok = false;
  result.error = error instanceof Error ? error.stack ?? error.message : String(error);
} finally {
  await browser.close();
  await app.close();
  await standin.stop();
  rmSync(files, { recursive: true, force: true });
}
console.log(JSON.stringify(result));
