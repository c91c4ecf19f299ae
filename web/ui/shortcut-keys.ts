// Keyboard shortcuts as settings record them: the recorder that turns a key press into a
// combination, the matcher that fires it, and the label a settings row shows. Shared by the lock
// and capture shortcuts.

export interface ShortcutKeys {
  ctrl: boolean;
  alt: boolean;
  meta: boolean;
  shift: boolean;
  /** One character of a–z or 0–9. */
  key: string;
}

export interface ShortcutKeyEvent {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/**
 * The combination a key press records: one letter or digit with Ctrl, Alt or Meta held (Shift
 * recorded as held or not, the key in lower case); else null. The physical key (`code`) decides,
 * so a layout or a held Alt that changes the character still records the key pressed; only the
 * main-row keys count (a keypad 5 is not the shell's Digit5). The character is read only when
 * the event carries no code.
 */
export function recorded_shortcut(event: ShortcutKeyEvent): ShortcutKeys | null {
  if (!event.ctrlKey && !event.altKey && !event.metaKey) return null;
  const code = event.code ?? "";
  const from_code = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code);
  if (code !== "" && !from_code) return null;
  const key = from_code ? (from_code[1] ?? from_code[2]!).toLowerCase() : typeof event.key === "string" ? event.key.toLowerCase() : "";
  if (!/^[a-z0-9]$/.test(key)) return null;
  return { ctrl: event.ctrlKey, alt: event.altKey, meta: event.metaKey, shift: event.shiftKey, key };
}

/**
 * Whether a key press is the recorded combination: the press is read as the recorder reads it
 * (the physical key, the same modifiers), so any press that records a shortcut also fires it.
 */
export function matches_shortcut(event: ShortcutKeyEvent, shortcut: ShortcutKeys): boolean {
  const pressed = recorded_shortcut(event);
  return (
    pressed !== null &&
    pressed.ctrl === shortcut.ctrl &&
    pressed.alt === shortcut.alt &&
    pressed.meta === shortcut.meta &&
    pressed.shift === shortcut.shift &&
    pressed.key === shortcut.key
  );
}

/** "Ctrl + Alt + L": "Ctrl", "Alt", "Cmd", "Shift" for the modifiers held, in this order, then the key in upper case. */
export function format_shortcut_label(shortcut: ShortcutKeys): string {
  const parts: string[] = [];
  if (shortcut.ctrl) parts.push("Ctrl");
  if (shortcut.alt) parts.push("Alt");
  if (shortcut.meta) parts.push("Cmd");
  if (shortcut.shift) parts.push("Shift");
  parts.push(shortcut.key.toUpperCase());
  return parts.join(" + ");
}
