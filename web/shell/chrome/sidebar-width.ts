// The sidebar column's width: a share of the shell or the width the user chose, clamped so the
// list keeps 320 px and the rest of the shell 360 px. Pure; the separator applies the result.

export const SIDEBAR_MIN_WIDTH = 320;
export const SIDEBAR_MAX_WIDTH = 600;
export const SIDEBAR_DEFAULT_SHARE = 0.3;
export const CONTENT_MIN_WIDTH = 360;
/** At this shell width and below the layout has one pane and no separator. */
export const NARROW_SHELL_WIDTH = 700;
export const SIDEBAR_KEY_STEP = 10;
export const SIDEBAR_KEY_STEP_LARGE = 40;

export interface SidebarSizing {
  /** The applied width in whole pixels. */
  width: number;
  /** The largest width this shell allows. */
  maximum: number;
  sizing: "auto" | "manual";
}

/** The width for a shell `shell_width` px wide, or null when nothing is to be written. */
export function sidebar_sizing(shell_width: number, manual: number | null): SidebarSizing | null {
  if (!Number.isFinite(shell_width) || shell_width <= NARROW_SHELL_WIDTH) return null;
  const maximum = Math.max(
    SIDEBAR_MIN_WIDTH,
    Math.min(SIDEBAR_MAX_WIDTH, Math.floor(shell_width / 2), shell_width - CONTENT_MIN_WIDTH),
  );
  const usable_manual = manual !== null && Number.isFinite(manual) ? manual : null;
  const wanted = usable_manual ?? shell_width * SIDEBAR_DEFAULT_SHARE;
  return {
    width: Math.round(Math.max(SIDEBAR_MIN_WIDTH, Math.min(maximum, wanted))),
    maximum,
    sizing: usable_manual === null ? "auto" : "manual",
  };
}

/**
 * The manual width a key asks for on the separator (the width rule clamps it afterwards), or
 * null for a key the separator leaves alone.
 */
export function sidebar_key_width(key: string, shift: boolean, applied: number, maximum: number): number | null {
  const step = shift ? SIDEBAR_KEY_STEP_LARGE : SIDEBAR_KEY_STEP;
  switch (key) {
    case "ArrowLeft":
      return applied - step;
    case "ArrowRight":
      return applied + step;
    case "Home":
      return SIDEBAR_MIN_WIDTH;
    case "End":
      return maximum;
    default:
      return null;
  }
}
