// @vitest-environment jsdom
// The update notice over an updater in memory: what it shows and what its buttons run.
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../testing/test-root";
import type { BuildInfo } from "./build-info";
import { register_update_blocker } from "./update-guard";
import { UPDATE_CHECK_EVENT } from "./update-rules";
import { UpdateNotice } from "./UpdateNotice";
import { FakeUpdater, fake_installer, fake_manifest } from "./updater.fake";

const view = use_test_root();
const production: BuildInfo = { appVersion: "0.2.7", resVersion: "26.2.15", environment: "production", manifestUrl: "https://u.example/updates/latest.json" };
let updater: FakeUpdater;

beforeAll(() => {
  polyfill_dialogs();
});
beforeEach(() => {
  vi.useFakeTimers();
  updater = new FakeUpdater();
});
afterEach(() => vi.useRealTimers());

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
async function mount(build: BuildInfo = production) {
  act(() => view.root.render(<UpdateNotice platform="desktop" sessionState="signed-out" adapter={updater} build={build} />));
  await settle();
}
const dialog = () => document.querySelector<HTMLDialogElement>("dialog.update-notice");
const status_area = () => dialog()!.querySelector(".update-notice-status")!;
const buttons = () => [...dialog()!.querySelectorAll<HTMLButtonElement>(".update-notice-actions button")];
const button = (text: string) => {
  const found = buttons().find((b) => b.textContent === text);
  if (!found) throw new Error(`no button "${text}" among ${buttons().map((b) => b.textContent).join(", ")}`);
  return found;
};
const click = async (text: string) => {
  act(() => button(text).click());
  await settle();
};

describe("a bundle offer", () => {
  it("opens with its texts, stays dismissed for background checks and reopens from the settings page", async () => {
    updater.offered = fake_manifest("26.3.0");
    await mount();
    expect(dialog()).not.toBeNull();
    expect(dialog()!.getAttribute("aria-labelledby")).toBe("update-notice-title");
    expect(document.getElementById("update-notice-title")!.textContent).toBe("版本更新");
    expect(document.activeElement).toBe(document.getElementById("update-notice-title"));
    expect(status_area().getAttribute("role")).toBe("status");
    expect(status_area().textContent).toBe("发现新版本，请立即更新以获得最佳体验。");
    expect(dialog()!.querySelector(".update-notice-versions")!.textContent).toBe("资源版本：26.2.15应用版本：0.2.7");
    expect(buttons().map((b) => [b.textContent, b.className.includes("ui-button-ghost")])).toEqual([
      ["稍后", true],
      ["立即更新", false],
    ]);

    await click("稍后");
    expect(dialog()).toBeNull();
    await settle(5 * 60_000);
    expect(updater.count("check")).toBe(2);
    expect(dialog()).toBeNull();

    act(() => void window.dispatchEvent(new Event(UPDATE_CHECK_EVENT)));
    await settle();
    expect(dialog()).not.toBeNull();
    expect(status_area().textContent).toBe("发现新版本，请立即更新以获得最佳体验。");
  });

  it("downloads with progress and applies; a blocker after the download stops it, and the staged version applies next", async () => {
    updater.offered = fake_manifest("26.3.0");
    let release!: () => void;
    updater.hold.download = new Promise((resolve) => (release = resolve));
    let voice = true;
    const unregister = register_update_blocker(() => (voice ? "正在录音或处理语音，请完成后更新" : null));
    try {
      await mount();
      await click("立即更新");
      expect(dialog()!.getAttribute("aria-busy")).toBe("true");
      expect(status_area().textContent).toBe("正在下载资源包…");
      expect(buttons().every((b) => b.disabled)).toBe(true);
      release();
      await settle();
      expect(status_area().textContent).toBe("正在录音或处理语音，请完成后更新");
      expect(dialog()!.querySelector(".update-notice-progress")).toBeNull();
      expect(updater.count("apply")).toBe(0);

      voice = false;
      await click("立即更新");
      expect(updater.count("download")).toBe(1);
      expect(updater.count("apply")).toBe(1);
    } finally {
      unregister();
    }
  });

  it("shows the download's progress and phase while it runs", async () => {
    updater.offered = fake_manifest("26.3.0");
    updater.progress = [{ phase: "downloading", downloadedBytes: 5_242_880, totalBytes: 20_971_520 }];
    let release!: () => void;
    updater.hold.apply = new Promise((resolve) => (release = resolve));
    await mount();
    await click("立即更新");
    const progress = dialog()!.querySelector(".update-notice-progress")!;
    expect(progress.querySelector("progress")!.getAttribute("aria-label")).toBe("更新包下载进度");
    expect([progress.querySelector("progress")!.max, progress.querySelector("progress")!.value]).toEqual([20_971_520, 5_242_880]);
    expect(progress.textContent).toBe("25% · 5.0 / 20.0 MB");
    expect(button("正在下载…").disabled).toBe(true);
    release();
    await settle();
  });

  it("stops when the offer changed between the check and the click, and runs the new offer next", async () => {
    updater.offered = fake_manifest("26.3.0");
    await mount();
    updater.offered = fake_manifest("26.3.1");
    await click("立即更新");
    expect(status_area().textContent).toBe("更新信息已改变，请确认新版本后重试");
    expect(updater.count("download")).toBe(0);
    await click("立即更新");
    expect(updater.current.stagedVersion).toBe("26.3.1");
    expect(updater.count("apply")).toBe(1);
  });

  it("holds back a version that failed to start", async () => {
    updater.offered = fake_manifest("26.3.0");
    updater.current.failedVersions = ["26.3.0"];
    await mount();
    expect(status_area().textContent).toBe("此资源版本曾启动失败，已保留可用版本，请等待修复版本");
    expect(button("立即更新").disabled).toBe(true);
  });

  it.each([
    ["a shell rejection", { download: "资源包校验失败" }, "资源包校验失败"],
    ["a failed check before the run", { check: "offline" }, "无法确认最新更新信息，请稍后重试"],
  ])("shows %s as the status line and stays open", async (_name, fail, text) => {
    updater.offered = fake_manifest("26.3.0");
    await mount();
    updater.fail = fail;
    await click("立即更新");
    expect(status_area().textContent).toBe(text);
    expect(dialog()!.querySelector(".update-notice-progress")).toBeNull();
  });
});

describe("an installer offer", () => {
  it("requires the update, downloads and opens the installer, then offers to reopen the kept one", async () => {
    updater.offered = fake_manifest("26.2.15", { "linux-x86_64": fake_installer("0.3.0") });
    await mount();
    expect(status_area().getAttribute("role")).toBe("alert");
    expect(status_area().textContent).toBe("当前应用版本较低，请更新以获得最佳体验。继续使用旧版本，部分新功能可能会受到限制。");

    await click("立即更新");
    expect(updater.calls.filter((call) => /Installer|download|apply/.test(call))).toEqual(["downloadInstaller", "openInstaller"]);
    expect(status_area().textContent).toBe("已打开系统安装界面，请按提示完成升级。若不小心取消了，可返回此页面重新发起安装。");
    expect(dialog()!.querySelector(".update-notice-progress")!.textContent).toBe("100% · 20.0 / 20.0 MB");

    let release!: () => void;
    updater.hold.downloadInstaller = new Promise((resolve) => (release = resolve));
    await click("重新打开安装程序");
    expect(status_area().textContent).toBe("正在检查已下载安装包…");
    release();
    await settle();
    expect(updater.count("openInstaller")).toBe(2);
  });

  it("keeps the finished installer shown when opening it fails", async () => {
    updater.offered = fake_manifest("26.2.15", { "linux-x86_64": fake_installer("0.3.0") });
    updater.fail.openInstaller = "没有可以打开安装包的程序";
    await mount();
    await click("立即更新");
    expect(status_area().textContent).toBe("没有可以打开安装包的程序");
    expect(dialog()!.querySelector(".update-notice-progress")).not.toBeNull();
    expect(button("重新打开安装程序").disabled).toBe(false);
  });

  it("offers to finish pending work first, and stays closed until the work is done", async () => {
    updater.offered = fake_manifest("26.2.15", { "linux-x86_64": fake_installer("0.3.0") });
    let busy = true;
    const unregister = register_update_blocker(() => (busy ? "文件传输尚未结束，请完成或取消后更新" : null));
    try {
      await mount();
      await settle(1_000);
      await click("先处理未完成任务");
      expect(dialog()).toBeNull();
      await settle(5_000);
      expect(dialog()).toBeNull();
      busy = false;
      await settle(1_000);
      expect(dialog()).not.toBeNull();
      expect(buttons().map((b) => b.textContent)).toEqual(["稍后", "立即更新"]);
    } finally {
      unregister();
    }
  });
});

describe("without an offer", () => {
  it("a manual check that finds nothing says so, with one button", async () => {
    await mount();
    expect(dialog()).toBeNull();
    act(() => void window.dispatchEvent(new Event(UPDATE_CHECK_EVENT)));
    expect(status_area().textContent).toBe("正在检查更新…");
    await settle();
    expect(status_area().textContent).toBe("已是最新版本");
    await click("确定");
    expect(dialog()).toBeNull();
  });

  it("a manifest of schema 2 is a failed check", async () => {
    updater.offered = { ...fake_manifest("26.3.0"), schemaVersion: 2 };
    await mount();
    expect(dialog()).toBeNull();
    act(() => void window.dispatchEvent(new Event(UPDATE_CHECK_EVENT)));
    await settle();
    expect(status_area().textContent).toBe("无法检查更新，请确认网络后重试");
    expect(buttons().map((b) => b.textContent)).toEqual(["确定"]);
  });

  it("a development build never shows or checks", async () => {
    updater.offered = fake_manifest("26.3.0");
    await mount({ ...production, environment: "development" });
    act(() => void window.dispatchEvent(new Event(UPDATE_CHECK_EVENT)));
    await settle(6_000);
    expect(dialog()).toBeNull();
    expect(updater.count("check")).toBe(0);
    expect(updater.count("healthy 26.2.15")).toBe(1);
  });
});
