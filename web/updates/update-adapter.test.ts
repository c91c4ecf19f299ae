// The desktop adapter over the fake shell: one command per operation, progress in order.
import { afterEach, beforeEach, expect, it } from "vitest";
import { install_fake_shell, type FakeShell } from "../bridge/native-bridge.fake";
import { desktop_update_adapter } from "./update-adapter";
import type { UpdateProgress } from "./manifest";

let shell: FakeShell;
beforeEach(() => {
  shell = install_fake_shell({ handled_only: true, late_channel_messages: true });
});
afterEach(() => shell.uninstall());

it("runs each operation as its command and hands the progress over in the order sent", async () => {
  const status = { appVersion: "0.2.7", resVersion: "26.2.15", stagedVersion: null, failedVersions: [], environment: "test", platform: "linux-x86_64" };
  const sent: UpdateProgress[] = [0, 1, 2].map((i) => ({ phase: i < 2 ? "downloading" : "ready", downloadedBytes: i * 10, totalBytes: 20 }));
  shell
    .handle("update_status", () => status)
    .handle("update_check", () => ({ schemaVersion: 1, resVersion: "26.3.0", resources: {}, installers: {}, notes: "" }))
    .handle("update_download", (call) => void sent.forEach((message) => call.channel().send(message)))
    .handle("update_download_installer", (call) => void call.channel().send(sent[2]))
    .handle("update_apply", () => null)
    .handle("update_healthy", () => null)
    .handle("update_open_installer", () => null);

  expect(await desktop_update_adapter.status()).toEqual(status);
  expect((await desktop_update_adapter.check()).resVersion).toBe("26.3.0");
  const bundle: UpdateProgress[] = [];
  await desktop_update_adapter.download((message) => bundle.push(message));
  expect(bundle).toEqual(sent);
  const installer: UpdateProgress[] = [];
  await desktop_update_adapter.download_installer((message) => installer.push(message));
  expect(installer).toEqual([sent[2]]);
  await desktop_update_adapter.apply();
  await desktop_update_adapter.healthy("26.2.15");
  await desktop_update_adapter.open_installer();
  expect(shell.calls.map((call) => [call.command, call.args])).toEqual([
    ["update_status", {}],
    ["update_check", {}],
    ["update_download", { onProgress: expect.stringMatching(/^__QUORVIN_CHANNEL__:\d+$/) }],
    ["update_download_installer", { onProgress: expect.stringMatching(/^__QUORVIN_CHANNEL__:\d+$/) }],
    ["update_apply", {}],
    ["update_healthy", { resVersion: "26.2.15" }],
    ["update_open_installer", {}],
  ]);
});

it("rejects with the shell's text", async () => {
  shell.handle("update_apply", () => {
    throw "不能应用失败版本或降级资源";
  });
  await expect(desktop_update_adapter.apply()).rejects.toBe("不能应用失败版本或降级资源");
});
