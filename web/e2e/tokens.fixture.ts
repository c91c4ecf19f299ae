/** Expected token values for both themes. */
export const COLOUR_TOKENS: ReadonlyArray<readonly [token: string, light: string, dark: string]> = [
  ["--canvas", "#f5f7fb", "#1f1f1f"],
  ["--surface", "#ffffff", "#252526"],
  ["--sidebar", "#ffffff", "#181818"],
  ["--text", "#172334", "#e5e5e5"],
  ["--muted", "#64748b", "#a6a6ae"],
  ["--border", "#e3e8f0", "#343438"],
  ["--accent", "#0078d4", "#0078d4"],
  ["--accent-hover", "#026ec1", "#026ec1"],
  ["--accent-text", "#0067b8", "#6cb8f6"],
  ["--selection", "#eaf3ff", "#20364b"],
  ["--success", "#2f9e5b", "#38a169"],
  ["--success-hover", "#288650", "#2f8f5c"],
  ["--danger", "#d3383f", "#e5484d"],
  ["--danger-hover", "#b52c33", "#d13439"],
  ["--switch-track", "#8390a2", "#8c8c93"],
  ["--switch-track-hover", "#748297", "#9999a0"],
  ["--warning", "#806000", "#e4bf64"],
  ["--warning-bg", "#fff8e1", "#393020"],
  ["--input-placeholder-color", "#64748b", "#8f8f99"],
  ["--bg", "#f5f7fb", "#1f1f1f"],
  ["--scrollbar-color", "#64748b", "#66666c"],
];

/** Colour-mixed tokens: `amount` % of `from` into `into`, and the fixed values without color-mix(). */
export const MIXED_TOKENS: ReadonlyArray<{
  token: string;
  from: string;
  amount: number;
  into: string | "transparent";
  fallback: readonly [light: string, dark: string];
}> = [
  { token: "--hover", from: "--text", amount: 6, into: "--surface", fallback: ["#f1f2f3", "#313132"] },
  { token: "--danger-bg", from: "--danger", amount: 12, into: "--surface", fallback: ["#fae7e8", "#3c292b"] },
  { token: "--success-bg", from: "--success", amount: 12, into: "--surface", fallback: ["#e6f3eb", "#27342e"] },
  { token: "--danger-border", from: "--danger", amount: 45, into: "--border", fallback: ["#dc99a2", "#84434b"] },
  {
    token: "--modal-backdrop",
    from: "--canvas",
    amount: 68,
    into: "transparent",
    fallback: ["rgba(245, 247, 251, 0.68)", "rgba(31, 31, 31, 0.68)"],
  },
];

export const LEGACY_TOKENS: ReadonlyArray<readonly [token: string, light: string, dark: string]> = [
  ["--legacy-ink", "23, 35, 52", "229, 229, 229"],
  ["--legacy-muted", "100, 116, 139", "166, 166, 174"],
  ["--legacy-surface", "255, 255, 255", "37, 37, 38"],
  ["--legacy-pin-border", "#7dadd7", "#4d6f8e"],
];

/** Length tokens as the px they resolve to in a 1000 × 800 viewport (fine pointer). */
export const LENGTH_TOKENS: ReadonlyArray<readonly [token: string, px: number]> = [
  ["--control-height", 40],
  ["--control-radius", 10],
  ["--input-font-size", 14],
  ["--scrollbar-size", 6],
  ["--desktop-titlebar-height", 42],
  ["--pane-header-height", 77],
  ["--sidebar-width", 320],
  ["--viewport-height", 800],
  ["--dock-clearance", 108],
  ["--safe-top", 0],
  ["--safe-right", 0],
  ["--safe-bottom", 0],
  ["--safe-left", 0],
];

export const Z_TOKENS: ReadonlyArray<readonly [token: string, value: number]> = [
  ["--z-message-menu", 30],
  ["--z-modal", 40],
  ["--z-notification", 50],
];
