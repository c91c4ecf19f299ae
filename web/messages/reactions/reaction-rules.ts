// The pure rules of reactions: the snapshot validator, the optimistic toggle, the query batches,
// the retry rule, the strip's entries and the chips' order and labels, the strip's wheel and fades.
import { ApiError } from "../../service/client/api-error";
import { WHEEL_LINE_PX } from "../../ui/scrollbars/geometry";
import type { ReactionPreference } from "../model/reaction-preferences";
import { is_reaction_emoji, REACTION_QUERY_LIMIT, ReactionChoices, ReactionNames, type ReactionEmoji } from "../model/reactions";

export interface ReactionRow {
  emoji: ReactionEmoji;
  count: number;
  mine: boolean;
}

/** Message id -> its rows, as the service reports them. */
export type ReactionSnapshot = Record<string, ReactionRow[]>;

export const INVALID_SNAPSHOT = "无效的回应快照";
export const MISSING_TOGGLE_CONFIRMATION = "缺少回应提交确认";

const is_row = (value: unknown): value is ReactionRow => {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const { emoji, count, mine } = value as Record<string, unknown>;
  return typeof emoji === "string" && is_reaction_emoji(emoji) && Number.isSafeInteger(count) && (count as number) > 0 && typeof mine === "boolean";
};

/** The reply of a snapshot query: an object of arrays of valid rows, else "无效的回应快照". */
export function parse_reaction_snapshot(value: unknown): ReactionSnapshot {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Error(INVALID_SNAPSHOT);
  const out: ReactionSnapshot = {};
  for (const [id, rows] of Object.entries(value as Record<string, unknown>)) {
    if (!Array.isArray(rows) || !rows.every(is_row)) throw new Error(INVALID_SNAPSHOT);
    out[id] = rows.map((r) => ({ emoji: r.emoji, count: r.count, mine: r.mine }));
  }
  return out;
}

/** The rows after the user set `selected` for `emoji`: a new row when adding, a row reaching 0 dropped. */
export function apply_reaction_toggle(rows: readonly ReactionRow[], emoji: ReactionEmoji, selected: boolean): ReactionRow[] {
  const at = rows.findIndex((r) => r.emoji === emoji);
  const row = at < 0 ? null : rows[at]!;
  if ((row?.mine ?? false) === selected) return [...rows];
  if (!row) return [...rows, { emoji, count: 1, mine: true }];
  const count = row.count + (selected ? 1 : -1);
  const out = [...rows];
  if (count <= 0) out.splice(at, 1);
  else out[at] = { emoji, count, mine: selected };
  return out;
}

/** The ids cut into batches of at most 100, in list order. */
export function reaction_batches(ids: readonly string[]): string[][] {
  const out: string[][] = [];
  for (let i = 0; i < ids.length; i += REACTION_QUERY_LIMIT) out.push(ids.slice(i, i + REACTION_QUERY_LIMIT));
  return out;
}

/** Worth another try: anything but a service error, or 408, 429 and 5xx. */
export function is_retryable_reaction_error(error: unknown): boolean {
  if (!(error instanceof ApiError)) return true;
  return error.status === 408 || error.status === 429 || error.status >= 500;
}

/** The strip's emoji: the enabled entries in the user's order (none: no strip). */
export const strip_emoji = (preferences: readonly ReactionPreference[]): ReactionEmoji[] =>
  preferences.filter((p) => p.enabled && (ReactionChoices as readonly string[]).includes(p.emoji)).map((p) => p.emoji);

/** Chips by count, largest first (ties keep the service's order). */
export const sorted_chips = (rows: readonly ReactionRow[]): ReactionRow[] => [...rows].sort((a, b) => b.count - a.count);

export const chip_label = (row: ReactionRow): string => `${ReactionNames[row.emoji]}，${row.count} 人`;

/** The horizontal scroll of a wheel turn over the strip, or null when the wheel is left alone. */
export function strip_wheel_delta(event: { deltaX: number; deltaY: number; deltaMode: number; ctrlKey: boolean; shiftKey: boolean }, strip_width: number): number | null {
  if (event.ctrlKey || event.shiftKey) return null;
  if (event.deltaY === 0 || Math.abs(event.deltaX) >= Math.abs(event.deltaY)) return null;
  if (event.deltaMode === 1) return event.deltaY * WHEEL_LINE_PX;
  if (event.deltaMode === 2) return event.deltaY * strip_width;
  return event.deltaY;
}

export const STRIP_FADE_MAX_PX = 22;

/** The fade of each edge: min(22 px, the width hidden on that side). */
export function strip_fades(scroll_left: number, scroll_width: number, client_width: number): { start: number; end: number } {
  const hidden_end = Math.max(0, scroll_width - client_width - scroll_left);
  return { start: Math.min(STRIP_FADE_MAX_PX, Math.max(0, scroll_left)), end: Math.min(STRIP_FADE_MAX_PX, hidden_end) };
}

export const DRAG_THRESHOLD_PX = 5;
