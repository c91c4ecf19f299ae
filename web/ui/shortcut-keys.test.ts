import { describe, expect, it } from "vitest";
import { format_shortcut_label, matches_shortcut, recorded_shortcut, type ShortcutKeyEvent } from "./shortcut-keys";

const key = (over: Partial<ShortcutKeyEvent> & { key: string }): ShortcutKeyEvent => ({ ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...over });
const keys = (over: Partial<{ ctrl: boolean; alt: boolean; meta: boolean; shift: boolean }>, k: string) => ({ ctrl: false, alt: false, meta: false, shift: false, ...over, key: k });

describe("shortcut recording", () => {
  it.each([
    ["Ctrl+Shift+K", key({ key: "K", ctrlKey: true, shiftKey: true }), keys({ ctrl: true, shift: true }, "k")],
    ["Meta+7", key({ key: "7", metaKey: true }), keys({ meta: true }, "7")],
    ["Shift+K alone", key({ key: "K", shiftKey: true }), null],
    ["Ctrl+Enter", key({ key: "Enter", ctrlKey: true }), null],
    ["Ctrl alone", key({ key: "Control", ctrlKey: true }), null],
    // The physical key wins over the character a layout or a held Alt makes of it.
    ["Alt+A giving å", key({ key: "å", code: "KeyA", altKey: true }), keys({ alt: true }, "a")],
    ["Ctrl+Alt+Digit2 giving @", key({ key: "@", code: "Digit2", ctrlKey: true, altKey: true }), keys({ ctrl: true, alt: true }, "2")],
    ["Ctrl+A on a layout whose KeyQ gives a", key({ key: "a", code: "KeyQ", ctrlKey: true }), keys({ ctrl: true }, "q")],
    // The keypad's 5 is another key than the main row's Digit5 the shell would register.
    ["a numpad digit is not recorded", key({ key: "5", code: "Numpad5", ctrlKey: true }), null],
    ["a key without a code falls back to the character", key({ key: "5", code: "", ctrlKey: true }), keys({ ctrl: true }, "5")],
    ["Ctrl+Shift+5 on the main row", key({ key: "%", code: "Digit5", ctrlKey: true, shiftKey: true }), keys({ ctrl: true, shift: true }, "5")],
    ["Ctrl+Minus", key({ key: "-", code: "Minus", ctrlKey: true }), null],
    ["Ctrl+F1", key({ key: "F1", code: "F1", ctrlKey: true }), null],
  ])("%s", (_name, event, expected) => expect(recorded_shortcut(event)).toEqual(expected));
});

describe("shortcut matching", () => {
  // Every press that records a shortcut fires it afterwards, whatever character the layout or the
  // held modifiers make of the key.
  it.each([
    ["Ctrl+Alt+L", key({ key: "l", code: "KeyL", ctrlKey: true, altKey: true })],
    ["Ctrl+Shift+1 giving !", key({ key: "!", code: "Digit1", ctrlKey: true, shiftKey: true })],
    ["Ctrl+Alt+L on a layout whose KeyL gives д", key({ key: "д", code: "KeyL", ctrlKey: true, altKey: true })],
    ["Alt+A giving å", key({ key: "å", code: "KeyA", altKey: true })],
    ["Ctrl+Alt+Digit2 giving @", key({ key: "@", code: "Digit2", ctrlKey: true, altKey: true })],
    ["Ctrl+A on a layout whose KeyQ gives a", key({ key: "a", code: "KeyQ", ctrlKey: true })],
    ["Ctrl+Shift+K", key({ key: "K", code: "KeyK", ctrlKey: true, shiftKey: true })],
    ["Ctrl+Cmd+L", key({ key: "l", code: "KeyL", ctrlKey: true, metaKey: true })],
    ["Meta+7 without a code", key({ key: "7", metaKey: true })],
  ])("%s records a shortcut that it matches", (_name, event) => {
    const shortcut = recorded_shortcut(event);
    expect(shortcut).not.toBeNull();
    expect(matches_shortcut(event, shortcut!)).toBe(true);
  });

  const ctrl_alt_l = keys({ ctrl: true, alt: true }, "l");
  it.each([
    ["Ctrl+Alt+L", true, key({ key: "l", ctrlKey: true, altKey: true })],
    ["Ctrl+Alt+L with caps lock", true, key({ key: "L", code: "KeyL", ctrlKey: true, altKey: true })],
    ["Ctrl+Alt+Shift+L", false, key({ key: "L", code: "KeyL", ctrlKey: true, altKey: true, shiftKey: true })],
    ["Ctrl+L", false, key({ key: "l", code: "KeyL", ctrlKey: true })],
    ["Ctrl+Alt+Cmd+L", false, key({ key: "l", code: "KeyL", ctrlKey: true, altKey: true, metaKey: true })],
    ["Ctrl+Alt+K", false, key({ key: "k", code: "KeyK", ctrlKey: true, altKey: true })],
    // The character is not the key: a layout that types l on KeyK does not fire Ctrl+Alt+L.
    ["Ctrl+Alt+K on a layout whose KeyK gives l", false, key({ key: "l", code: "KeyK", ctrlKey: true, altKey: true })],
    ["L alone", false, key({ key: "l", code: "KeyL" })],
  ])("%s matches Ctrl+Alt+L: %s", (_name, expected, event) => expect(matches_shortcut(event, ctrl_alt_l)).toBe(expected));
});

describe("shortcut label", () => {
  it.each([
    [keys({ ctrl: true, alt: true, meta: true, shift: true }, "9"), "Ctrl + Alt + Cmd + Shift + 9"],
    [keys({ ctrl: true, alt: true }, "a"), "Ctrl + Alt + A"],
    [keys({ meta: true, shift: true }, "l"), "Cmd + Shift + L"],
  ])("%j → %s", (shortcut, label) => expect(format_shortcut_label(shortcut)).toBe(label));
});
