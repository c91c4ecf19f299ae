// @vitest-environment jsdom
// The capture grant in the shell, followed through a session's life: the exact calls in order.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { install_fake_shell, type FakeShell } from "../bridge/native-bridge.fake";
import type { Platform } from "../bridge/platform";
import { use_test_root } from "../testing/test-root";
import { clear_screenshot_access, current_screenshot_grant, suspend_screenshot_access } from "./screenshot-access";
import { use_screenshot_access } from "./use-screenshot-access";

const view = use_test_root();
let shell: FakeShell;
beforeEach(() => {
  shell = install_fake_shell({ handled_only: true });
});
afterEach(() => shell.uninstall());

function Layout({ platform, sessionId, locked }: { platform: Platform; sessionId: string; locked: boolean }) {
  use_screenshot_access(platform, sessionId, locked);
  return null;
}
const render = (sessionId: string, locked = false, platform: Platform = "desktop") =>
  act(() => view.root.render(<Layout platform={platform} sessionId={sessionId} locked={locked} />));
const unmount = () => act(() => view.root.render(null));
const access_calls = () => shell.calls.filter((call) => call.command === "set_screenshot_access").map((call) => call.args);
/** The calls since the last look, with the tokens named by the order they appeared in. */
function calls_since(): () => unknown[] {
  let seen = 0;
  const names = new Map<string, string>();
  return () => {
    const next = access_calls().slice(seen) as { token: string | null; unlocked: boolean }[];
    seen += next.length;
    return next.map(({ token, unlocked }) => {
      if (token !== null && !names.has(token)) names.set(token, `T${names.size + 1}`);
      return [token === null ? null : names.get(token), unlocked];
    });
  };
}

it("grants, revokes and clears in the order of the session's life", async () => {
  shell.handle("set_screenshot_access", () => null);
  const take = calls_since();
  const steps: [string, () => void, unknown[]][] = [
    ["first signed-in render", () => render("s1"), [["T1", true]]],
    ["lock", () => render("s1", true), [["T1", false], ["T1", false]]],
    ["unlock", () => render("s1", false), [["T1", false], ["T1", true]]],
    ["a session switch", () => render("s2"), [["T1", false], ["T2", true]]],
    ["sign-out suspends first", () => suspend_screenshot_access("s2"), [["T2", false]]],
    ["a suspended grant is locked", () => render("s2", true), [["T2", false], ["T2", false]]],
    ["and stays revoked on unlock", () => render("s2", false), [["T2", false], ["T2", false]]],
    ["the layout goes", () => unmount(), [["T2", false]]],
    ["no session shown", () => clear_screenshot_access(), [[null, false]]],
  ];
  for (const [name, step, expected] of steps) {
    step();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(take(), name).toEqual(expected);
  }
  expect(current_screenshot_grant()).toBeNull();
});

it("does nothing outside the desktop platform, and only logs a refused sync", async () => {
  render("s1", false, "web");
  await new Promise((resolve) => setTimeout(resolve, 10));
  expect(access_calls()).toEqual([]);

  const errors = vi.spyOn(console, "error").mockImplementation(() => {});
  shell.handle("set_screenshot_access", () => {
    throw "截屏状态异常，请重启桌面端";
  });
  render("s1");
  await expect.poll(() => errors.mock.calls.length).toBe(1);
  expect(errors.mock.calls[0]![0]).toBe("同步截屏权限失败");
  clear_screenshot_access();
  await expect.poll(() => errors.mock.calls.length).toBe(2);
  expect(errors.mock.calls[1]![0]).toBe("清除截屏权限失败");
  errors.mockRestore();
});
