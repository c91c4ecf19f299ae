import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { install_fake_shell, type FakeShell } from "../bridge/native-bridge.fake";
import {
  apply_screenshot_shortcut,
  parse_screenshot_shortcut_setting,
  screenshot_shortcut_error,
  shortcut_accelerator_text,
  type ScreenshotShortcut,
} from "./screenshot-shortcut";

const setting = (shortcut: Partial<ScreenshotShortcut["shortcut"]>, enabled = true): ScreenshotShortcut => ({
  enabled,
  shortcut: { ctrl: false, alt: false, meta: false, shift: false, key: "a", ...shortcut },
});
const ctrl_alt_a = setting({ ctrl: true, alt: true });

describe("reading the stored setting", () => {
  it.each([
    ["nothing stored", null, false, ctrl_alt_a],
    ["not JSON", "{", false, ctrl_alt_a],
    ["Shift alone", JSON.stringify(setting({ shift: true })), false, ctrl_alt_a],
    ["an upper-case key", JSON.stringify(setting({ ctrl: true, key: "A" })), false, ctrl_alt_a],
    ["two characters", JSON.stringify(setting({ ctrl: true, key: "ab" })), false, ctrl_alt_a],
    ["a flag that is not a boolean", JSON.stringify({ enabled: true, shortcut: { ctrl: 1, alt: false, meta: false, shift: false, key: "a" } }), false, ctrl_alt_a],
    ["enabled missing", JSON.stringify({ shortcut: ctrl_alt_a.shortcut }), false, ctrl_alt_a],
    ["nothing stored on an Apple platform", null, true, setting({ meta: true, alt: true })],
    ["a valid disabled setting", JSON.stringify(setting({ ctrl: true, shift: true, key: "5" }, false)), false, setting({ ctrl: true, shift: true, key: "5" }, false)],
    ["extra members dropped", JSON.stringify({ ...setting({ alt: true, key: "z" }), extra: 1 }), false, setting({ alt: true, key: "z" })],
  ])("%s", (_name, text, apple, expected) => expect(parse_screenshot_shortcut_setting(text, apple)).toEqual(expected));
});

describe("the shell's text of a setting", () => {
  it.each([
    ["disabled", setting({ ctrl: true, alt: true }, false), null],
    ["Ctrl+Alt+A", ctrl_alt_a, "Control+Alt+KeyA"],
    ["all four modifiers", setting({ ctrl: true, alt: true, meta: true, shift: true, key: "q" }), "Control+Alt+Super+Shift+KeyQ"],
    ["a digit", setting({ ctrl: true, shift: true, key: "5" }), "Control+Shift+Digit5"],
  ])("%s", (_name, given, text) => expect(shortcut_accelerator_text(given)).toBe(text));
});

describe("registering with the shell", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = install_fake_shell({ handled_only: true });
  });
  afterEach(() => shell.uninstall());

  it("sends each registration only after the previous one settled, also after a failure", async () => {
    const replies: { args: unknown; settle: (error?: unknown) => void }[] = [];
    shell.handle("set_screenshot_shortcut", (call) =>
      new Promise<null>((resolve, reject) => replies.push({ args: call.args, settle: (error) => (error === undefined ? resolve(null) : reject(error)) })),
    );
    const first = apply_screenshot_shortcut(ctrl_alt_a);
    const second = apply_screenshot_shortcut(setting({ ctrl: true }, false));
    const third = apply_screenshot_shortcut(setting({ alt: true, key: "7" }));
    await expect.poll(() => replies.length).toBe(1);
    expect(replies[0]!.args).toEqual({ enabled: true, shortcut: "Control+Alt+KeyA" });
    replies[0]!.settle("快捷键已被其他程序占用");
    await expect(first).rejects.toBe("快捷键已被其他程序占用");
    expect(screenshot_shortcut_error()).toBe("快捷键已被其他程序占用");
    await expect.poll(() => replies.length).toBe(2);
    expect(replies[1]!.args).toEqual({ enabled: false, shortcut: null });
    // Nothing overtakes an unsettled call.
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(replies).toHaveLength(2);
    replies[1]!.settle();
    await second;
    expect(screenshot_shortcut_error()).toBe("");
    await expect.poll(() => replies.length).toBe(3);
    expect(replies[2]!.args).toEqual({ enabled: true, shortcut: "Alt+Digit7" });
    replies[2]!.settle();
    await third;
  });
});
