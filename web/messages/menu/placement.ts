// Where the message menu goes: inside the safe viewport with 8 px margins, above an anchor
// (flipping below it when only there is room) or at a point.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface MenuPlacementInput {
  /** The window less the safe-area insets, clipped to the visual viewport. */
  safe: Box;
  /** The menu's natural size. */
  menu: { width: number; height: number };
  point?: { x: number; y: number };
  anchor?: Box | null;
  /** Height of the reaction strip when it shows (the menu is raised by it + 5 px). */
  stripHeight?: number;
}

export interface MenuPlacement {
  left: number;
  top: number;
  maxWidth: number;
  maxHeight: number;
}

export const MENU_MARGIN = 8;
const ANCHOR_GAP = 8;
const STRIP_GAP = 5;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

export function place_menu({ safe, menu, point, anchor, stripHeight = 0 }: MenuPlacementInput): MenuPlacement {
  const maxWidth = Math.max(0, safe.width - 2 * MENU_MARGIN);
  const maxHeight = Math.max(0, safe.height - 2 * MENU_MARGIN);
  const width = Math.min(menu.width, maxWidth);
  const height = Math.min(menu.height, maxHeight);
  const low_x = safe.left + MENU_MARGIN;
  const high_x = safe.left + safe.width - MENU_MARGIN - width;
  const low_y = safe.top + MENU_MARGIN;
  const high_y = safe.top + safe.height - MENU_MARGIN - height;
  let left: number;
  let top: number;
  if (anchor) {
    left = anchor.left;
    top = anchor.top - ANCHOR_GAP - height;
    const below = anchor.top + anchor.height + ANCHOR_GAP;
    if (top < low_y && below <= high_y) top = below;
  } else {
    left = point?.x ?? low_x;
    top = (point?.y ?? low_y) - (stripHeight > 0 ? stripHeight + STRIP_GAP : 0);
  }
  return { left: clamp(left, low_x, high_x), top: clamp(top, low_y, high_y), maxWidth, maxHeight };
}
