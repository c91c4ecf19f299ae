// @vitest-environment jsdom
// The capture-shortcut row: recording a combination, and what the shell and the storage receive.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { install_fake_shell, type FakeShell } from "../bridge/native-bridge.fake";
import { use_test_root } from "../testing/test-root";
import { screenshot_shortcut_storage_key } from "./screenshot-shortcut";
import { ScreenshotShortcutSetting } from "./ScreenshotShortcutSetting";

const view = use_test_root();
let shell: FakeShell;
/** The shortcut texts sent, in order ("off" for a disabled one). */
let sent: string[];
/** Refuse the registration of these texts with the shell's message. */
let refuse: Map<string, string>;

beforeEach(() => {
  localStorage.clear();
  sent = [];
  refuse = new Map();
  shell = install_fake_shell({ handled_only: true });
  shell.handle("set_screenshot_shortcut", (call) => {
    const { enabled, shortcut } = call.args as { enabled: boolean; shortcut: string | null };
    const text = enabled ? String(shortcut) : "off";
    sent.push(text);
    const refusal = refuse.get(text);
    if (refusal) throw refusal;
    return null;
  });
  // requestAnimationFrame runs at once here.
  globalThis.requestAnimationFrame = (run: FrameRequestCallback) => {
    run(0);
    return 0;
  };
});
afterEach(() => shell.uninstall());

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));
const button = () => view.host.querySelector<HTMLButtonElement>('button[aria-label="设置截屏快捷键"]')!;
const error_line = () => view.host.querySelector(".screenshot-shortcut-error")?.textContent ?? "";
const stored = () => JSON.parse(localStorage.getItem(screenshot_shortcut_storage_key) ?? "null");
async function mount() {
  act(() => view.root.render(<ScreenshotShortcutSetting />));
  await settle();
}
async function start_recording() {
  act(() => button().click());
  await settle();
  expect(button().hasAttribute("data-screenshot-shortcut-recording")).toBe(true);
  expect(button().textContent).toBe("请按下快捷键…");
  // The chord's keys go to the focused element: the button, enabled again.
  expect(document.activeElement).toBe(button());
}
async function press(init: KeyboardEventInit): Promise<KeyboardEvent> {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => void button().dispatchEvent(event));
  await settle();
  return event;
}

describe("recording", () => {
  it("releases the shortcut, records Ctrl+Shift+5 and registers it as Control+Shift+Digit5", async () => {
    await mount();
    expect(button().textContent).toBe("Ctrl + Alt + A");
    await start_recording();
    expect(sent).toEqual(["off"]);

    const ignored = [
      { key: "5", code: "Numpad5", ctrlKey: true },
      { key: "A", code: "KeyA", shiftKey: true },
      { key: "F2", code: "F2", ctrlKey: true },
    ];
    for (const init of ignored) expect((await press(init)).defaultPrevented).toBe(true);
    expect(sent).toEqual(["off"]);
    expect(button().hasAttribute("data-screenshot-shortcut-recording")).toBe(true);

    await press({ key: "%", code: "Digit5", ctrlKey: true, shiftKey: true });
    expect(sent).toEqual(["off", "Control+Shift+Digit5"]);
    expect(stored()).toEqual({ enabled: true, shortcut: { ctrl: true, alt: false, meta: false, shift: true, key: "5" } });
    expect(button().textContent).toBe("Ctrl + Shift + 5");
    expect(button().hasAttribute("data-screenshot-shortcut-recording")).toBe(false);
  });

  const blur = async (): Promise<KeyboardEvent | null> => {
    act(() => button().blur());
    await settle();
    return null;
  };
  it.each<[string, () => Promise<KeyboardEvent | null>, boolean | null]>([
    ["Tab", () => press({ key: "Tab", code: "Tab" }), false],
    ["Escape", () => press({ key: "Escape", code: "Escape" }), true],
    ["losing the focus", blur, null],
  ])("%s stops recording and registers the stored setting again", async (_name, stop, prevented) => {
    await mount();
    act(() => button().focus());
    await start_recording();
    const event = await stop();
    if (prevented !== null) expect(event!.defaultPrevented).toBe(prevented);
    expect(button().hasAttribute("data-screenshot-shortcut-recording")).toBe(false);
    expect(sent).toEqual(["off", "Control+Alt+KeyA"]);
    expect(stored()).toBeNull();
  });

  it("says so when recording cannot start", async () => {
    refuse.set("off", "快捷键服务不可用");
    await mount();
    act(() => button().click());
    await settle();
    expect(button().hasAttribute("data-screenshot-shortcut-recording")).toBe(false);
    expect(error_line()).toBe("无法开始录制截屏快捷键，请重试");
  });
});

describe("saving", () => {
  it("keeps the previous shortcut and shows the shell's text when the new one is refused", async () => {
    refuse.set("Control+Shift+Digit5", "该快捷键已被其他程序占用");
    await mount();
    await start_recording();
    await press({ key: "%", code: "Digit5", ctrlKey: true, shiftKey: true });
    expect(sent).toEqual(["off", "Control+Shift+Digit5", "Control+Alt+KeyA"]);
    expect(error_line()).toBe("该快捷键已被其他程序占用");
    expect(button().textContent).toBe("Ctrl + Alt + A");
    expect(stored()).toBeNull();
  });

  it("re-registers the previous shortcut when the storage refuses the new one", async () => {
    await mount();
    const set_item = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new DOMException("quota", "QuotaExceededError");
    };
    try {
      await start_recording();
      await press({ key: "k", code: "KeyK", altKey: true });
    } finally {
      Storage.prototype.setItem = set_item;
    }
    expect(sent).toEqual(["off", "Alt+KeyK", "Control+Alt+KeyA"]);
    expect(error_line()).toBe("无法保存全局截屏快捷键，请检查本地存储权限后重试");
    expect(button().textContent).toBe("Ctrl + Alt + A");
  });

  it("turns the shortcut off and on with the switch", async () => {
    await mount();
    const toggle = () => view.host.querySelector<HTMLButtonElement>('[role="switch"]')!;
    act(() => toggle().click());
    await settle();
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    expect(stored()).toMatchObject({ enabled: false });
    act(() => toggle().click());
    await settle();
    expect(sent).toEqual(["off", "Control+Alt+KeyA"]);
    expect(stored()).toMatchObject({ enabled: true });
  });
});
