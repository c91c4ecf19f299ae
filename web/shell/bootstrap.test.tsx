// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { install_fake_shell } from "../bridge/native-bridge.fake";
import { bootstrap_app, is_notification_popup } from "./bootstrap";
import { current_platform } from "../bridge/platform";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  history.replaceState(null, "", "/");
  vi.unstubAllGlobals();
});

describe("bootstrap_app", () => {
  it.each([
    ["?quorvin-notifications", true],
    ["?quorvin-notifications=", true],
    ["?a=1&quorvin-notifications=1", true],
    ["?quorvin-notification", false],
    ["", false],
  ])("%j asks for the pop-up: %s", (search, popup) => expect(is_notification_popup(search)).toBe(popup));

  it("in pop-up mode renders the pop-up view alone and calls only its own commands", async () => {
    history.replaceState(null, "", "/?quorvin-notifications");
    const shell = install_fake_shell({ window: "message-notifications" });
    const host = document.createElement("div");
    let root!: ReturnType<typeof bootstrap_app>;
    await act(async () => {
      root = bootstrap_app("desktop", host);
    });
    await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(current_platform()).toBe("desktop");
    expect(host.innerHTML).toBe('<section class="desktop-notification-stack" aria-label="新消息通知" aria-live="polite"></section>');
    expect(document.documentElement.classList.contains("desktop-notifications-root")).toBe(true);
    expect(shell.calls.map((call) => call.command).sort()).toEqual(["event.listen", "message_notifications", "set_notification_hovered"]);
    act(() => root.unmount());
    shell.uninstall();
  });
});
