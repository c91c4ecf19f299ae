// Which entries of a long list of equal rows are drawn: those inside the scroller's visible range
// plus an overscan on each side, and kept entries (the focused one, the one a menu is about) with
// their neighbours wherever they are. Gaps stand in for the rest, so the list keeps its full
// scroll height.

export interface ListWindowInput {
  count: number;
  rowHeight: number;
  /** How far the scroller's visible area starts below the first entry's top (negative above it). */
  offset: number;
  /** The visible area's height. */
  height: number;
  /** Entries drawn beyond each end of the visible range. */
  overscan: number;
  /** Entries drawn wherever they are, each with one neighbour each side (so Tab reaches them). */
  keep?: readonly number[];
}

export type ListPiece = { kind: "gap"; height: number } | { kind: "rows"; start: number; end: number };

/** The visible range with its overscan, as [start, end) clamped to the list. */
export function visible_range(input: ListWindowInput): { start: number; end: number } {
  const { count, overscan } = input;
  const row = input.rowHeight > 0 ? input.rowHeight : 1;
  const top = Math.max(0, input.offset);
  const bottom = Math.max(top, input.offset + Math.max(0, input.height));
  const first = Math.floor(top / row) - overscan;
  const last = Math.ceil(bottom / row) + overscan;
  const start = Math.min(count, Math.max(0, first));
  return { start, end: Math.min(count, Math.max(start, last)) };
}

/** The list in order: runs of drawn entries and the gaps between them (no empty gap, no empty run). */
export function list_window(input: ListWindowInput): ListPiece[] {
  const { count, rowHeight } = input;
  const runs: Array<{ start: number; end: number }> = [];
  const range = visible_range(input);
  if (range.end > range.start) runs.push(range);
  for (const keep of input.keep ?? []) {
    if (keep >= 0 && keep < count) runs.push({ start: Math.max(0, keep - 1), end: Math.min(count, keep + 2) });
  }
  runs.sort((a, b) => a.start - b.start);
  const merged: Array<{ start: number; end: number }> = [];
  for (const run of runs) {
    const last = merged[merged.length - 1];
    if (last && run.start <= last.end) last.end = Math.max(last.end, run.end);
    else merged.push({ ...run });
  }
  const pieces: ListPiece[] = [];
  let at = 0;
  for (const run of merged) {
    if (run.start > at) pieces.push({ kind: "gap", height: (run.start - at) * rowHeight });
    pieces.push({ kind: "rows", start: run.start, end: run.end });
    at = run.end;
  }
  if (count > at) pieces.push({ kind: "gap", height: (count - at) * rowHeight });
  return pieces;
}
