// The geometry of selecting by press-and-drag and of the range button: which row the pointer
// is over, how fast the list scrolls near its edges, and where "选择到这里" sits.

export const QUICK_SELECT_DELAY_MS = 420;
export const QUICK_SELECT_SLOP_PX = 8;
export const ROW_REACH_PX = 7;
export const RANGE_RECOMPUTE_MS = 64;
export const SCROLL_INTENT_MS = 120;
const EDGE_ZONE_MAX_PX = 150;
const FRAME_MAX_MS = 32;

export interface RowBox {
  id: string;
  top: number;
  bottom: number;
}

/**
 * Rows in list order, each box read when first asked for: boxes only grow downwards, so the
 * lookups below read about log2(n) of them instead of every row of the list.
 */
export interface RowList {
  readonly length: number;
  box(index: number): { top: number; bottom: number };
}

const row_list = (rows: readonly RowBox[]): RowList => ({ length: rows.length, box: (i) => rows[i]! });

/** The first index in [0, length) where `reached` holds (it holds from there on), else `length`. */
function first_where(length: number, reached: (index: number) => boolean): number {
  let low = 0;
  let high = length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (reached(mid)) high = mid;
    else low = mid + 1;
  }
  return low;
}

/** The index of the first row whose bottom + 7 px reaches the pointer; the last row below them all. */
export function row_at_pointer(rows: readonly RowBox[] | RowList, pointer_y: number): number {
  const list = Array.isArray(rows) ? row_list(rows) : (rows as RowList);
  const at = first_where(list.length, (i) => list.box(i).bottom + ROW_REACH_PX >= pointer_y);
  return at < list.length ? at : list.length - 1;
}

/** The ids (of the rows in list order) from the start row to the row at `end`, either way round. */
export function range_ids(ids: readonly string[], start: number, end: number): string[] {
  const [a, b] = start <= end ? [start, end] : [end, start];
  return ids.slice(Math.max(0, a), b + 1);
}

export interface AutoScroll {
  /** Whole pixels to scroll now (negative upwards). */
  delta: number;
  /** The fraction carried into the next frame. */
  carry: number;
}

/**
 * One frame of auto-scroll: inside the edge zone (min(150 px, a third of the height)) at
 * 220 + 1210·x² px/s with x the depth into the zone, for at most 32 ms of frame time; fractions
 * carry over. The pointer is clamped into the list first.
 */
export function auto_scroll_step(pointer_y: number, list_top: number, list_height: number, frame_ms: number, carry: number): AutoScroll {
  const zone = Math.min(EDGE_ZONE_MAX_PX, list_height / 3);
  const y = Math.min(Math.max(pointer_y, list_top), list_top + list_height);
  const to_top = y - list_top;
  const to_bottom = list_top + list_height - y;
  const distance = Math.min(to_top, to_bottom);
  if (zone <= 0 || distance >= zone) return { delta: 0, carry: 0 };
  const direction = to_top <= to_bottom ? -1 : 1;
  // A direction change drops what was carried the other way.
  const kept = Math.sign(carry) === direction ? carry : 0;
  const x = (zone - distance) / zone;
  const speed = 220 + 1210 * x * x;
  const amount = kept + (direction * speed * Math.min(Math.max(frame_ms, 0), FRAME_MAX_MS)) / 1000;
  const delta = Math.trunc(amount);
  return { delta, carry: amount - delta };
}

export type RangeButtonPlace = { at: "top" | "bottom"; label: "选择到这里"; title: string } | null;

/**
 * Where the range button sits, from the first and last visible selectable rows and the anchor
 * (positions in list order): at the top when the first lies before the anchor and the last scroll
 * went up or the last does not lie after it; else at the bottom when the last lies after it.
 */
export function range_button_place(first: number | null, last: number | null, anchor: number | null, scrolled_up: boolean): RangeButtonPlace {
  if (first === null || last === null || anchor === null) return null;
  if (first < anchor && (scrolled_up || !(last > anchor))) return { at: "top", label: "选择到这里", title: "选择到这里：屏幕内第一条消息" };
  if (last > anchor) return { at: "bottom", label: "选择到这里", title: "选择到这里：屏幕内最后一条消息" };
  return null;
}

/** The first and last rows showing between the visible top (the pinned bar's bottom, or the list's top) and the list's bottom. */
export function visible_range(rows: readonly RowBox[] | RowList, visible_top: number, visible_bottom: number): { first: number; last: number } | null {
  const list = Array.isArray(rows) ? row_list(rows) : (rows as RowList);
  const first = first_where(list.length, (i) => list.box(i).bottom > visible_top);
  if (first >= list.length || list.box(first).top >= visible_bottom) return null;
  const last = first_where(list.length, (i) => list.box(i).top >= visible_bottom) - 1;
  return { first, last };
}
