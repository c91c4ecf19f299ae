/** The theme setting and how it resolves; no DOM here. */
export type ThemeSetting = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export const THEME_STORAGE_KEY = "quorvin-theme";
export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";
export const THEME_SETTINGS: readonly ThemeSetting[] = ["light", "dark", "system"];

/** Anything but one of the three settings (nothing stored included) reads as "light". */
export function parse_theme_setting(stored: string | null | undefined): ThemeSetting {
  return THEME_SETTINGS.includes(stored as ThemeSetting) ? (stored as ThemeSetting) : "light";
}

export function resolve_theme(setting: ThemeSetting, prefers_dark: boolean): ResolvedTheme {
  if (setting === "system") return prefers_dark ? "dark" : "light";
  return setting;
}

/** The one-button toggle always makes the setting explicit: the opposite of what shows. */
export function toggled_theme(resolved: ResolvedTheme): ThemeSetting {
  return resolved === "dark" ? "light" : "dark";
}

/** Arrow keys move through the options of the radio group (wrapping); Home and End jump. */
export function theme_option_for_key(current: ThemeSetting, key: string): ThemeSetting | null {
  const index = THEME_SETTINGS.indexOf(current);
  const count = THEME_SETTINGS.length;
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
      return THEME_SETTINGS[(index + 1) % count] as ThemeSetting;
    case "ArrowLeft":
    case "ArrowUp":
      return THEME_SETTINGS[(index - 1 + count) % count] as ThemeSetting;
    case "Home":
      return THEME_SETTINGS[0] as ThemeSetting;
    case "End":
      return THEME_SETTINGS[count - 1] as ThemeSetting;
    default:
      return null;
  }
}
