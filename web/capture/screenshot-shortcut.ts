// The capture-shortcut setting and its registration with the shell. Registrations run strictly
// one after another, so the shell always ends in the state of the last call.
import { invoke } from "../bridge/native-bridge";
import { is_native_shell } from "../bridge/platform";
import type { ShortcutKeys } from "../ui/shortcut-keys";

export interface ScreenshotShortcut {
  enabled: boolean;
  shortcut: ShortcutKeys;
}

export const screenshot_shortcut_storage_key = "quorvin.screenshot-shortcut";

export function is_apple_platform(platform_text = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return /Mac|iPhone|iPad/.test(platform_text ?? "");
}

/** Ctrl+Alt+A, or Cmd+Alt+A on Apple platforms. */
export function default_screenshot_shortcut(apple = is_apple_platform()): ScreenshotShortcut {
  return { enabled: true, shortcut: { ctrl: !apple, alt: true, meta: apple, shift: false, key: "a" } };
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The stored text as a setting; anything that is not a valid setting reads as the default. */
export function parse_screenshot_shortcut_setting(text: string | null, apple = is_apple_platform()): ScreenshotShortcut {
  let value: unknown;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    value = null;
  }
  if (!is_object(value) || typeof value.enabled !== "boolean" || !is_object(value.shortcut)) {
    return default_screenshot_shortcut(apple);
  }
  const { ctrl, alt, meta, shift, key } = value.shortcut;
  const flags_ok = [ctrl, alt, meta, shift].every((flag) => typeof flag === "boolean");
  if (!flags_ok || !(ctrl || alt || meta) || typeof key !== "string" || !/^[a-z0-9]$/.test(key)) {
    return default_screenshot_shortcut(apple);
  }
  return {
    enabled: value.enabled,
    shortcut: { ctrl: ctrl as boolean, alt: alt as boolean, meta: meta as boolean, shift: shift as boolean, key },
  };
}

export function read_screenshot_shortcut_setting(): ScreenshotShortcut {
  try {
    return parse_screenshot_shortcut_setting(localStorage.getItem(screenshot_shortcut_storage_key));
  } catch {
    return default_screenshot_shortcut();
  }
}

/** Stores the setting; throws when the storage refuses it. */
export function write_screenshot_shortcut_setting(setting: ScreenshotShortcut): void {
  localStorage.setItem(screenshot_shortcut_storage_key, JSON.stringify(setting));
}

/** The shell's text for the setting ("Control+Alt+KeyA"), or null when it is disabled. */
export function shortcut_accelerator_text(setting: ScreenshotShortcut): string | null {
  if (!setting.enabled) return null;
  const { ctrl, alt, meta, shift, key } = setting.shortcut;
  const parts: string[] = [];
  if (ctrl) parts.push("Control");
  if (alt) parts.push("Alt");
  if (meta) parts.push("Super");
  if (shift) parts.push("Shift");
  parts.push(/^[0-9]$/.test(key) ? `Digit${key}` : `Key${key.toUpperCase()}`);
  return parts.join("+");
}

let error_text = "";
const error_listeners = new Set<() => void>();

/** The last registration's failure text; empty after a success. */
export function screenshot_shortcut_error(): string {
  return error_text;
}

export function on_screenshot_shortcut_error(listener: () => void): () => void {
  error_listeners.add(listener);
  return () => {
    error_listeners.delete(listener);
  };
}

function set_error(text: string): void {
  error_text = text;
  for (const listener of [...error_listeners]) listener();
}

let chain: Promise<unknown> = Promise.resolve();

/** Registers the setting with the shell, after every earlier registration has settled. */
export function apply_screenshot_shortcut(setting: ScreenshotShortcut = read_screenshot_shortcut_setting()): Promise<void> {
  if (!is_native_shell()) return Promise.resolve();
  const run = chain.then(async () => {
    const shortcut = shortcut_accelerator_text(setting);
    try {
      await invoke("set_screenshot_shortcut", { enabled: shortcut !== null, shortcut });
      set_error("");
    } catch (error) {
      set_error(typeof error === "string" ? error : "无法注册全局截屏快捷键，请在设置中更换组合键");
      throw error;
    }
  });
  chain = run.catch(() => undefined);
  return run;
}
