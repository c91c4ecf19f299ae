// @vitest-environment jsdom
// The "新消息通知" row: the switch is refused while a change runs or notifications are unavailable
// or not configured; then the row itself is focusable and its status tells why.
import { act } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../testing/test-root";
import { forget_guide_seen_in_memory, GUIDE_SEEN_KEY } from "./guides/install-guide-rules";
import { HOME_SCREEN_STATUS, NOTIFICATION_BUSY_STATUS, NotificationSettingsRow, type BackgroundGuideModel, type NotificationRowModel } from "./NotificationSettingsRow";

const view = use_test_root();

beforeAll(() => {
  polyfill_dialogs();
});
beforeEach(() => {
  localStorage.clear();
  forget_guide_seen_in_memory();
});

const ready: Omit<NotificationRowModel, "toggle"> = {
  needsHomeScreen: false,
  enabled: true,
  busy: false,
  unavailable: "",
  configured: true,
  status: "已开启新消息通知",
  showStatus: false,
};

describe("NotificationSettingsRow", () => {
  it.each([
    ["ready", {}, true, "已开启新消息通知"],
    ["a change running", { busy: true }, false, NOTIFICATION_BUSY_STATUS],
    ["unavailable", { unavailable: "系统不支持通知", status: "系统不支持通知" }, false, "系统不支持通知"],
    ["not configured", { configured: false, status: "通知尚未配置" }, false, "通知尚未配置"],
  ] as const)("%s: the switch %s takes a click", (_name, change, takes, status) => {
    let toggles = 0;
    act(() => view.root.render(<NotificationSettingsRow model={{ ...ready, ...change, toggle: () => void toggles++ }} />));
    const row = view.host.querySelector<HTMLElement>("[role=group]")!;
    const control = view.host.querySelector<HTMLButtonElement>("[role=switch]")!;
    act(() => control.click());
    expect(toggles).toBe(takes ? 1 : 0);
    expect(control.disabled).toBe(!takes);
    expect(row.tabIndex).toBe(takes ? -1 : 0);
    expect([row.title, control.title, view.host.querySelector(".settings-row-status")?.textContent]).toEqual([status, status, status]);
    expect(control.getAttribute("aria-busy")).toBe("busy" in change ? "true" : null);
  });

  it.each([
    ["the desktop model", {}, true],
    ["a busy change", { busy: true }, false],
    ["unavailable", { unavailable: "系统不支持通知" }, false],
    ["not configured", { configured: false }, false],
    ["the home screen needed, even while busy", { needsHomeScreen: true, busy: true, configured: false }, true],
  ] as const)("%s: help buttons and whether the switch is disabled", (_name, change, enabled) => {
    act(() => view.root.render(<NotificationSettingsRow model={{ ...ready, ...change, toggle: () => {} }} />));
    const help = [...view.host.querySelectorAll("button")].filter((b) => b.getAttribute("role") !== "switch").map((b) => b.getAttribute("aria-label"));
    expect(help).toEqual("needsHomeScreen" in change ? ["如何添加到主屏幕并开启推送"] : []);
    expect(view.host.querySelector<HTMLButtonElement>("[role=switch]")!.disabled).toBe(!enabled);
  });

  it("needing the home screen: its status first, the switch and the help button show the guide, closing it is remembered", () => {
    vi.useFakeTimers();
    try {
      let toggles = 0;
      act(() => view.root.render(<NotificationSettingsRow model={{ ...ready, needsHomeScreen: true, busy: true, showStatus: true, toggle: () => void toggles++ }} />));
      expect(view.host.querySelector(".settings-row-status")?.textContent).toBe(HOME_SCREEN_STATUS);
      expect(view.host.querySelector<HTMLButtonElement>(".install-guide-help")!.title).toBe("如何开启 iPhone / iPad 推送");
      act(() => view.host.querySelector<HTMLButtonElement>("[role=switch]")!.click());
      expect(toggles).toBe(0);
      const guide = () => document.body.querySelector(".install-guide-dialog");
      expect(guide()?.textContent).toContain("让讯岚在主屏幕住下");
      act(() => [...document.body.querySelectorAll("button")].find((b) => b.textContent === "知道啦，我试试")!.click());
      expect(guide()).toBeNull();
      expect(localStorage.getItem(GUIDE_SEEN_KEY)).toBe("true");
      act(() => view.host.querySelector<HTMLButtonElement>(".install-guide-help")!.click());
      expect(guide()).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("with a background guide: its help button, the recheck, and the blocked row with the error", () => {
    const calls: string[] = [];
    const guide: BackgroundGuideModel = {
      notificationStatus: "系统通知已关闭",
      openNotifications: () => calls.push("notifications"),
      open: () => calls.push("app"),
      retryRead: () => calls.push("recheck"),
      blocked: true,
      error: "<b>无法读取通知状态</b>",
    };
    act(() => view.root.render(<NotificationSettingsRow model={{ ...ready, backgroundGuide: guide, toggle: () => {} }} />));
    const click = (label: string) => act(() => [...document.body.querySelectorAll("button")].find((b) => b.textContent === label || b.getAttribute("aria-label") === label)!.click());
    click("重新检查通知状态");
    click("打开系统通知设置");
    expect(view.host.querySelector("[role=alert]")?.textContent).toBe("<b>无法读取通知状态</b>");
    click("新消息通知帮助");
    const dialog = document.body.querySelector(".install-guide-dialog")!;
    expect(dialog.textContent).toContain("系统通知已关闭");
    expect(dialog.textContent).not.toContain("重试后台服务");
    click("打开应用信息");
    expect(calls).toEqual(["recheck", "notifications", "app"]);
  });
});

it("shows its user texts as written", () => {
  expect(HOME_SCREEN_STATUS).toBe("添加到主屏幕后可开启新消息通知，点击查看操作步骤。");
  expect(NOTIFICATION_BUSY_STATUS).toBe("正在更新新消息通知设置…");
});
