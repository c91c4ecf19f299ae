// Two Chromium contexts signed in as one account move files through the real interface's LAN
// panel against a private stand-in. Run inside a network namespace (lan.browser.test.ts makes it):
// headless Chromium connects only through a non-loopback host address. Prints one JSON line.
import { createHash, randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { open_pair, record } from "./lan-pages";

const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

const { a, b, standin, offer, close } = await open_pair(process.env.QUORVIN_LAN_MDNS === "1");

const result: Record<string, unknown> = {};
try {
  // Each lists the other.
  result.devices = await Promise.all([a, b].map((p) => p.locator(".lan-devices button").count()));

  // 1 MiB from A, accepted and saved on B.
  const bytes = randomBytes(1024 * 1024);
  await offer("一兆.bin", bytes);
  await record(b, "一兆.bin").getByRole("button", { name: "接收" }).click({ timeout: 30_000 });
  await record(b, "一兆.bin").and(b.locator("[data-status=已完成]")).waitFor({ timeout: 60_000 });
  await record(a, "一兆.bin").and(a.locator("[data-status=已完成]")).waitFor({ timeout: 30_000 });
  const download = b.waitForEvent("download");
  await record(b, "一兆.bin").getByRole("button", { name: "保存到本机" }).click();
  const saved = await download;
  result.savedName = saved.suggestedFilename();
  result.savedEqual = sha(readFileSync((await saved.path())!)) === sha(bytes);

  // Declined on B: cancelled on A.
  await offer("拒绝我.bin", randomBytes(4096));
  await record(b, "拒绝我.bin").getByRole("button", { name: "拒绝" }).click({ timeout: 30_000 });
  await record(a, "拒绝我.bin").and(a.locator("[data-status=已取消]")).waitFor({ timeout: 30_000 });
  result.declined = "已取消";

  // The real-time sockets drop mid-transfer: the open channel needs no signalling and finishes.
  const big = randomBytes(16 * 1024 * 1024);
  await offer("十六兆.bin", big);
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
  await close();
}
console.log(JSON.stringify(result));
