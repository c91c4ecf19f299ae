// The message list's scroll, load and read-marking rules as plain functions and small state
// machines; the scroll controller feeds them measurements. No DOM here.

import { seq_compare } from "../../model/records";

import type { MessageAnchor } from "../../history/conversation-pages";

export type { MessageAnchor };

export const BOTTOM_SLACK_PX = 1;
export const NEAR_EDGE_PX = 48;
export const UNREAD_TOP_PX = 36;
export const INTENT_WINDOW_MS = 350;
export const SETTLE_MS = 120;
export const HISTORY_HINT_MS = 2_000;
export const UNREAD_CLEAR_MS = 2_000;
export const READ_PASS_MS = 100;
export const READ_VISIBLE_MS = 100;

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export const distance_to_bottom = (m: ScrollMetrics): number => Math.max(0, m.scrollHeight - m.clientHeight - m.scrollTop);
export const at_bottom = (m: ScrollMetrics): boolean => distance_to_bottom(m) <= BOTTOM_SLACK_PX;
export const near_bottom = (m: ScrollMetrics): boolean => distance_to_bottom(m) <= NEAR_EDGE_PX;
export const near_top = (m: ScrollMetrics): boolean => m.scrollTop <= NEAR_EDGE_PX;
export const at_top = (m: ScrollMetrics): boolean => m.scrollTop <= BOTTOM_SLACK_PX;
export const content_fits = (m: ScrollMetrics): boolean => m.scrollHeight <= m.clientHeight + BOTTOM_SLACK_PX;

export interface PlacementMessage {
  id: string;
  seq: string;
  senderUserId: string;
  sendState?: unknown;
}

export type Placement = { kind: "bottom"; follow: true } | { kind: "row"; id: string; offset: number; follow: false };

const BOTTOM: Placement = { kind: "bottom", follow: true };

/** The first message from someone else with readSeq < seq ≤ nextSeq (an empty nextSeq bounds nothing). */
export function first_unread_id(messages: readonly PlacementMessage[], read_seq: string, next_seq: string, own_user_id: string): string | null {
  for (const m of messages) {
    if (m.sendState !== undefined || m.senderUserId === own_user_id) continue;
    if (seq_compare(m.seq, read_seq || "0") <= 0) continue;
    if (next_seq && seq_compare(m.seq, next_seq) > 0) continue;
    return m.id;
  }
  return null;
}

/** The row a non-following anchor is restored on: its message, else the first at or above its seq, else the last. */
export function anchor_target(messages: readonly PlacementMessage[], anchor: MessageAnchor): string | null {
  if (messages.length === 0) return null;
  if (messages.some((m) => m.id === anchor.id)) return anchor.id;
  const later = messages.find((m) => m.sendState === undefined && anchor.seq !== "" && seq_compare(m.seq, anchor.seq) >= 0);
  return (later ?? messages[messages.length - 1]).id;
}

export interface PlacementInputs {
  messages: readonly PlacementMessage[];
  anchor: MessageAnchor | null;
  readSeq: string;
  nextSeq: string;
  ownUserId: string;
  ready: boolean;
  /** A notification entry: ignores the saved anchor. */
  entry: boolean;
}

/** Where the list opens: before the page is ready (with cached messages) and once it is. */
export function initial_placement(p: PlacementInputs): Placement {
  const anchor = p.entry ? null : p.anchor;
  if (!p.ready) {
    if (anchor && !anchor.follow) {
      const id = anchor_target(p.messages, anchor);
      if (id) return { kind: "row", id, offset: anchor.offset, follow: false };
    }
    const unread = first_unread_id(p.messages, p.readSeq, "", p.ownUserId);
    return unread ? { kind: "row", id: unread, offset: UNREAD_TOP_PX, follow: false } : BOTTOM;
  }
  if (anchor?.follow) return BOTTOM;
  if (anchor) {
    const id = anchor_target(p.messages, anchor);
    if (id) return { kind: "row", id, offset: anchor.offset, follow: false };
  }
  const unread = first_unread_id(p.messages, p.readSeq, p.nextSeq, p.ownUserId);
  return unread ? { kind: "row", id: unread, offset: UNREAD_TOP_PX, follow: false } : BOTTOM;
}

// ---- programmatic scrolls ----

/** 0 for an instant jump (reduced motion or at most 1 px), else min(240, 120 + distance/12) ms. */
export function scroll_duration(distance: number, reduced_motion: boolean): number {
  const d = Math.abs(distance);
  if (reduced_motion || d <= 1) return 0;
  return Math.min(240, 120 + d / 12);
}

export const ease_out_cubic = (t: number): number => 1 - Math.pow(1 - Math.min(1, Math.max(0, t)), 3);

/** The scroll position at `elapsed` ms of a scroll from `from` to `to`. */
export function scroll_position_at(from: number, to: number, elapsed: number, duration: number): number {
  if (duration <= 0) return to;
  return from + (to - from) * ease_out_cubic(elapsed / duration);
}

/** How far below the list's top a focused row sits. */
export const focus_offset = (list_height: number): number => Math.max(UNREAD_TOP_PX, list_height / 2 - 40);

// ---- user intents ----

export type IntentDirection = "up" | "down" | "none";

export interface IntentEvent {
  type: "wheel" | "touchmove" | "pointerdown" | "keydown" | "ui-scroll-intent";
  deltaY?: number;
  key?: string;
  /** The key was typed into a field. */
  inField?: boolean;
  /** For a touch drag: the finger's movement (positive: downward, which scrolls up). */
  touchDeltaY?: number;
}

/** Whether an event is a user intent at all, and its direction. */
export function classify_intent(e: IntentEvent): { intent: boolean; direction: IntentDirection } {
  switch (e.type) {
    case "wheel":
    case "ui-scroll-intent": {
      const d = e.deltaY ?? 0;
      return { intent: true, direction: d < 0 ? "up" : d > 0 ? "down" : "none" };
    }
    case "touchmove": {
      const d = e.touchDeltaY ?? 0;
      return { intent: true, direction: d > 0 ? "up" : d < 0 ? "down" : "none" };
    }
    case "pointerdown":
      return { intent: true, direction: "none" };
    case "keydown": {
      if (e.inField) return { intent: false, direction: "none" };
      if (e.key === "ArrowUp" || e.key === "PageUp" || e.key === "Home") return { intent: true, direction: "up" };
      if (e.key === "ArrowDown" || e.key === "PageDown" || e.key === "End" || e.key === " ") return { intent: true, direction: "down" };
      return { intent: false, direction: "none" };
    }
  }
}

/** Following after a user's scroll: moving up stops it; it continues only at the bottom, or near it moving down without a newer page. */
export function follow_after_user_scroll(moved: number, m: ScrollMetrics, has_newer: boolean): boolean {
  if (moved < 0) return false;
  if (at_bottom(m) && !has_newer) return true;
  return moved > 0 && near_bottom(m) && !has_newer;
}

// ---- loading ----

export interface LoadInputs {
  placed: boolean;
  pageBusy: boolean;
  pageError: boolean;
  settling: boolean;
  hasOlder: boolean;
  hasNewer: boolean;
  following: boolean;
  metrics: ScrollMetrics;
}

export type LoadDecision = { load: "older"; stopFollowing: boolean } | { load: "newer" } | null;

/** The page to ask for after a user scroll (`user`) or a layout pass (`layout`). */
export function load_decision(p: LoadInputs, cause: "user" | "layout"): LoadDecision {
  if (!p.placed || p.pageBusy || p.pageError || p.settling) return null;
  const fits = content_fits(p.metrics);
  if (cause === "layout" && !fits) {
    return p.following && near_bottom(p.metrics) && p.hasNewer ? { load: "newer" } : null;
  }
  if ((fits || near_bottom(p.metrics)) && p.hasNewer) return { load: "newer" };
  if ((fits || near_top(p.metrics)) && p.hasOlder) return { load: "older", stopFollowing: !fits };
  return null;
}

export interface AwayInputs {
  placed: boolean;
  pastInitial: boolean;
  ready: boolean;
  empty: boolean;
  following: boolean;
  hasNewer: boolean;
  metrics: ScrollMetrics;
}

export function away_from_bottom(p: AwayInputs): boolean {
  return p.placed && p.pastInitial && p.ready && !p.empty && !p.following && (p.hasNewer || distance_to_bottom(p.metrics) > NEAR_EDGE_PX);
}

// ---- rows: binary search over document order ----

export interface RowBox {
  id: string;
  seq: string;
  top: number;
  bottom: number;
}

/** Index of the first row whose bottom lies below `edge` (rows in document order), or rows.length. */
export function first_row_below(rows: readonly RowBox[], edge: number): number {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].bottom > edge) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The saved place: the first row whose bottom lies below the list's top edge, with its offset. */
export function anchor_from_rows(rows: readonly RowBox[], list_top: number, following: boolean): MessageAnchor | null {
  const i = first_row_below(rows, list_top);
  if (i >= rows.length) return null;
  return { id: rows[i].id, seq: rows[i].seq, offset: rows[i].top - list_top, follow: following };
}

// ---- read marking ----

export interface ReadRow extends RowBox {
  left: number;
  right: number;
}

export interface ListBox {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/** At least half of the smaller of the row's and the list's height is visible, and it overlaps horizontally. */
export function row_counts_visible(row: ReadRow, list: ListBox): boolean {
  const visible = Math.min(row.bottom, list.bottom) - Math.max(row.top, list.top);
  const needed = Math.min(row.bottom - row.top, list.bottom - list.top) / 2;
  const overlaps = Math.min(row.right, list.right) > Math.max(row.left, list.left);
  return overlaps && visible > 0 && visible >= needed;
}

/** Visibility clocks per row; each pass yields the largest seq above the reported mark seen long enough. */
export class ReadMarker {
  private since = new Map<string, number>();
  private reported: string;

  constructor(read_seq: string) {
    this.reported = read_seq || "0";
  }

  /** Restarts the clocks (the page was hidden, focused or shown again). */
  restart(): void {
    this.since.clear();
  }

  /** Takes a later read state from outside (another device read further). */
  raise(read_seq: string): void {
    if (seq_compare(read_seq || "0", this.reported) > 0) this.reported = read_seq;
  }

  /** One pass over the candidate rows; `immediate` for the pass right after placement. Returns the seq to report, or null. */
  pass(rows: readonly ReadRow[], list: ListBox, now: number, immediate = false): string | null {
    if (list.bottom - list.top <= 0) return null;
    const seen = new Set<string>();
    let best: string | null = null;
    for (const row of rows) {
      if (!row_counts_visible(row, list)) continue;
      seen.add(row.id);
      const start = this.since.get(row.id) ?? now;
      this.since.set(row.id, start);
      if (!immediate && now - start < READ_VISIBLE_MS) continue;
      if (!/^\d+$/.test(row.seq) || seq_compare(row.seq, this.reported) <= 0) continue;
      if (best === null || seq_compare(row.seq, best) > 0) best = row.seq;
    }
    for (const id of [...this.since.keys()]) if (!seen.has(id)) this.since.delete(id);
    if (best !== null) this.reported = best;
    return best;
  }
}

export interface ReadGate {
  placed: boolean;
  ready: boolean;
  pageBusy: boolean;
  pageError: boolean;
  settling: boolean;
  visible: boolean;
  focused: boolean;
  suspended: boolean;
}

export const read_marking_allowed = (g: ReadGate): boolean =>
  g.placed && g.ready && !g.pageBusy && !g.pageError && !g.settling && g.visible && g.focused && !g.suspended;

// ---- motion ----

/** Rows slide in only when nothing was prepended, no earlier row vanished and a new row appeared. */
export function layout_should_animate(before: readonly string[], after: readonly string[]): { animate: boolean; added: Set<string> } {
  const added = new Set<string>();
  if (before.length === 0 || after.length === 0 || before[0] !== after[0]) return { animate: false, added };
  const now = new Set(after);
  if (before.some((key) => !now.has(key))) return { animate: false, added };
  const old = new Set(before);
  for (const key of after) if (!old.has(key)) added.add(key);
  return { animate: added.size > 0, added };
}

/** A staying row moves when a row vanished and its shift lies between 0.5 and 400 px. */
export const position_shift_animates = (shift: number): boolean => Math.abs(shift) >= 0.5 && Math.abs(shift) <= 400;

export const LIST_MOTION = { duration: 340, easing: "cubic-bezier(.4, 0, .2, 1)", enterOffset: 28 } as const;
export const EXIT_MOTION = { duration: 160, easing: "cubic-bezier(.22, 1, .36, 1)", rise: 4 } as const;
