// @vitest-environment jsdom
// When the notice checks and confirms: the schedule under fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BuildInfo } from "./build-info";
import { UpdateController } from "./update-controller";
import { UPDATE_CHECK_EVENT } from "./update-rules";
import { FakeUpdater, fake_manifest } from "./updater.fake";

const production: BuildInfo = { appVersion: "0.2.7", resVersion: "26.2.15", environment: "production", manifestUrl: "https://u.example/updates/latest.json" };

let updater: FakeUpdater;
let controller: UpdateController | null = null;
const start = (build: BuildInfo = production) => {
  controller = new UpdateController({ adapter: updater, build, random: () => 0.5, block_reason: () => null });
  controller.start();
  return controller;
};
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const checks = () => updater.count("check");
const set_visibility = (value: "visible" | "hidden") => {
  Object.defineProperty(document, "visibilityState", { value, configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
};
const set_online = (value: boolean) => Object.defineProperty(navigator, "onLine", { value, configurable: true });

beforeEach(() => {
  vi.useFakeTimers();
  updater = new FakeUpdater();
  updater.offered = fake_manifest("26.3.0");
});
afterEach(() => {
  controller?.stop();
  controller = null;
  set_visibility("visible");
  set_online(true);
  vi.useRealTimers();
});

describe("the confirmation", () => {
  it("asks the status at once and confirms the build's version once, 5 s after mount", async () => {
    start();
    await advance(0);
    expect(updater.count("status")).toBeGreaterThanOrEqual(1);
    await advance(4_900);
    expect(updater.count("healthy 26.2.15")).toBe(0);
    await advance(100);
    expect(updater.count("healthy 26.2.15")).toBe(1);
    await advance(10 * 60_000);
    expect(updater.count("healthy 26.2.15")).toBe(1);
  });

  it("runs in a development build too, which never checks", async () => {
    start({ ...production, environment: "development" });
    await advance(10 * 60_000);
    expect(updater.calls.filter((call) => call !== "status")).toEqual(["healthy 26.2.15"]);
    window.dispatchEvent(new Event(UPDATE_CHECK_EVENT));
    await advance(0);
    expect(checks()).toBe(0);
  });
});

describe("the check schedule", () => {
  it("checks at mount and every 5 minutes, and on becoming visible only 120 s after the last check", async () => {
    start();
    await advance(0);
    expect(checks()).toBe(1);
    await advance(60_000);
    set_visibility("visible");
    await advance(0);
    expect(checks()).toBe(1);
    await advance(61_000);
    set_visibility("visible");
    await advance(0);
    expect(checks()).toBe(2);
    await advance(5 * 60_000 - 121_000);
    expect(checks()).toBe(3);
    expect(controller!.state.manifest?.resVersion).toBe("26.3.0");
  });

  it("skips the scheduled checks while hidden or offline", async () => {
    start();
    await advance(0);
    set_visibility("hidden");
    await advance(5 * 60_000);
    expect(checks()).toBe(1);
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    set_online(false);
    await advance(5 * 60_000);
    expect(checks()).toBe(1);
    set_online(true);
    await advance(5 * 60_000);
    expect(checks()).toBe(2);
  });

  it("keeps one delayed check pending after a network return and a reconnection", async () => {
    start();
    await advance(200_000);
    expect(checks()).toBe(1);
    window.dispatchEvent(new Event("online"));
    window.dispatchEvent(new Event("quorvin-server-reconnected"));
    window.dispatchEvent(new Event("online"));
    // The pending delay also holds back the visibility check.
    set_visibility("visible");
    await advance(14_999);
    expect(checks()).toBe(1);
    await advance(1);
    expect(checks()).toBe(2);
    await advance(60_000);
    expect(checks()).toBe(2);
  });

  it("checks at once from the settings page, without the 120 s rule, clearing a dismissal", async () => {
    const c = start();
    await advance(0);
    c.dismiss("26.3.0:");
    window.dispatchEvent(new Event(UPDATE_CHECK_EVENT));
    expect(c.state).toMatchObject({ forced_open: true, dismissed_key: "", message: "正在检查更新…" });
    await advance(0);
    expect(checks()).toBe(2);
    expect(c.state).toMatchObject({ checking: false, message: "" });
  });

  it("clears the manifest on a failed check and shows why", async () => {
    const c = start();
    await advance(0);
    expect(c.state.manifest).not.toBeNull();
    updater.offered = { ...fake_manifest("26.3.0"), schemaVersion: 2 };
    window.dispatchEvent(new Event(UPDATE_CHECK_EVENT));
    await advance(0);
    expect(c.state).toMatchObject({ manifest: null, message: "无法检查更新，请确认网络后重试", checking: false });
    updater.offered = fake_manifest("26.3.0");
    updater.fail.check = "network down";
    window.dispatchEvent(new Event(UPDATE_CHECK_EVENT));
    await advance(0);
    expect(c.state.message).toBe("无法检查更新，请确认网络后重试");
  });
});
