// @vitest-environment jsdom
// The "新消息通知" row: the switch is refused while a change runs or notifications are unavailable
// or not configured; then the row itself is focusable and its status tells why.
import { act } from "react";
import { describe, expect, it } from "vitest";
import { use_test_root } from "../shell/test-root";
import { NOTIFICATION_BUSY_STATUS, NotificationSettingsRow, type NotificationRowModel } from "./NotificationSettingsRow";

const view = use_test_root();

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
});
