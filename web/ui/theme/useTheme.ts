import { useSyncExternalStore } from "react";
import { subscribe_theme, theme_state, type ThemeState } from "./theme-store";

/** The theme setting and the theme it resolves to, updated on every change. */
export function useTheme(): ThemeState {
  return useSyncExternalStore(subscribe_theme, theme_state, theme_state);
}
