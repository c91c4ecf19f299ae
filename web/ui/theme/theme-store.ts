/** The page's theme: reads and writes the setting and keeps the root's data-theme current. */
import {
  DARK_SCHEME_QUERY,
  THEME_STORAGE_KEY,
  parse_theme_setting,
  resolve_theme,
  type ResolvedTheme,
  type ThemeSetting,
} from "./theme";

export type ThemeState = { setting: ThemeSetting; resolved: ResolvedTheme };

let state: ThemeState = { setting: "light", resolved: "light" };
const listeners = new Set<() => void>();
let started = false;

function prefers_dark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_SCHEME_QUERY).matches;
}

export function stored_theme(): ThemeSetting {
  try {
    return parse_theme_setting(window.localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    return "light";
  }
}

export function resolved_theme(): ResolvedTheme {
  return resolve_theme(state.setting, prefers_dark());
}

export function apply_theme(setting: ThemeSetting): void {
  const resolved = resolve_theme(setting, prefers_dark());
  state = { setting, resolved };
  document.documentElement.setAttribute("data-theme", resolved);
  for (const listener of listeners) listener();
}

export function set_theme(setting: ThemeSetting): void {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, setting);
  } catch {
    // Storage may be full or blocked; the choice still holds for this page.
  }
  apply_theme(setting);
}

export function theme_state(): ThemeState {
  return state;
}

export function subscribe_theme(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Applies the stored setting and follows the system scheme and other pages. Idempotent. */
export function start_theme(): void {
  if (started) return;
  started = true;
  apply_theme(stored_theme());
  if (typeof window.matchMedia === "function") {
    window.matchMedia(DARK_SCHEME_QUERY).addEventListener("change", () => {
      if (state.setting === "system") apply_theme("system");
    });
  }
  window.addEventListener("storage", (event) => {
    // A null key means another page cleared the storage.
    if (event.key === THEME_STORAGE_KEY || event.key === null) apply_theme(stored_theme());
  });
}
