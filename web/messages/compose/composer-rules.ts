// The composer's key and mention rules. Plain functions: no React, no DOM.

export const COMPOSER_MAX_LENGTH = 16_384;

export interface SendKeyEvent {
  key: string;
  isComposing?: boolean;
  keyCode?: number;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

/** Enter outside a composition, without Shift or Alt; Ctrl or Cmd held exactly in Ctrl+Enter mode. */
export function is_send_key(event: SendKeyEvent, ctrl_enter: boolean): boolean {
  if (event.key !== "Enter" || event.isComposing || event.keyCode === 229) return false;
  if (event.shiftKey || event.altKey) return false;
  const command = event.ctrlKey || event.metaKey;
  return ctrl_enter ? command : !command;
}

export interface MentionQuery {
  /** Position of the at sign. */
  start: number;
  /** The caret. */
  end: number;
  query: string;
}

const AT = new Set(["@", "＠"]);
const WORD = /[A-Za-z0-9_@＠]/;
const SPACE = /\s/;

/** The "@" query that ends at the caret, or null: an at sign at the start or after a non-word character. */
export function mention_query_at(text: string, caret: number): MentionQuery | null {
  const before = text.slice(0, Math.max(0, Math.min(caret, text.length)));
  for (let at = before.length - 1; at >= 0; at--) {
    const char = before[at]!;
    if (AT.has(char)) {
      if (at > 0 && WORD.test(before[at - 1]!)) return null;
      return { start: at, end: before.length, query: before.slice(at + 1) };
    }
    if (SPACE.test(char)) return null;
  }
  return null;
}

/**
 * `text` cut to at most `limit` UTF-16 units, never between the two halves of a surrogate pair
 * (a lone half cannot be encoded for the shell's cache).
 */
export function cut_to_length(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end--;
  return text.slice(0, end);
}

/** The field's text with `insert` in place of [start, end), cut to the limit; the caret after the insertion. */
export function insert_text(text: string, start: number, end: number, insert: string, limit = COMPOSER_MAX_LENGTH): { text: string; caret: number } {
  const from = Math.max(0, Math.min(start, text.length));
  const to = Math.max(from, Math.min(end, text.length));
  const joined = text.slice(0, from) + insert + text.slice(to);
  const cut = cut_to_length(joined, limit);
  // A caret inside a cut pair would stand between its halves.
  return { text: cut, caret: Math.min(from + insert.length, cut.length) };
}

/** A group member as the mention picker shows it. The number is absent where the group hides it. */
export interface MentionMember {
  id: string;
  displayName: string;
  accountNumber?: string;
  username?: string;
  avatarId?: number | string | null;
  role?: "OWNER" | "ADMIN" | "MEMBER";
}

interface MentionIndexEntry {
  name: string;
  number: string;
  login: string;
}

// The lower-cased search fields of a roster, built once per roster array.
const mention_indexes = new WeakMap<readonly MentionMember[], MentionIndexEntry[]>();

function mention_index(roster: readonly MentionMember[]): MentionIndexEntry[] {
  let index = mention_indexes.get(roster);
  if (!index) {
    index = roster.map((m) => ({ name: m.displayName.toLowerCase(), number: m.accountNumber ?? "", login: (m.username ?? "").toLowerCase() }));
    mention_indexes.set(roster, index);
  }
  return index;
}

/** Members other than oneself whose name, shown number or login name holds the query (case-insensitive). */
export function mention_candidates<M extends MentionMember>(roster: readonly M[], query: string, own_user_id: string): M[] {
  const needle = query.toLowerCase();
  const index = mention_index(roster);
  const out: M[] = [];
  for (let i = 0; i < roster.length; i++) {
    const member = roster[i]!;
    if (member.id === own_user_id) continue;
    const entry = index[i]!;
    // A number only where the roster entry carries one: the group may hide plain members' numbers.
    if (needle === "" || entry.name.includes(needle) || (entry.number !== "" && entry.number.includes(query)) || (entry.login !== "" && entry.login.includes(needle))) out.push(member);
  }
  return out;
}

/** "@<query>" replaced by "@<name> ", caret after it; null when the text would pass the limit. */
export function pick_mention(text: string, query: MentionQuery, display_name: string, limit = COMPOSER_MAX_LENGTH): { text: string; caret: number } | null {
  const inserted = `@${display_name} `;
  const next = text.slice(0, query.start) + inserted + text.slice(query.end);
  if (next.length > limit) return null;
  return { text: next, caret: query.start + inserted.length };
}

export const MENTION_FLIP_PX = 112;
export const MENTION_MAX_HEIGHT_PX = 420;
export const MENTION_MARGIN_PX = 8;

export interface MentionPlacement {
  below: boolean;
  maxHeight: number;
}

/**
 * Above the field inside the message panel (8 px margins), below it only when less than 112 px
 * are free above and at least 112 px below; the height is capped by the free space and 420 px.
 */
export function mention_placement(field: { top: number; bottom: number }, panel: { top: number; bottom: number }): MentionPlacement {
  const above = Math.max(0, field.top - panel.top - 2 * MENTION_MARGIN_PX);
  const below = Math.max(0, panel.bottom - field.bottom - 2 * MENTION_MARGIN_PX);
  const flip = above < MENTION_FLIP_PX && below >= MENTION_FLIP_PX;
  return { below: flip, maxHeight: Math.min(MENTION_MAX_HEIGHT_PX, flip ? below : above) };
}

export type MentionKey = "next" | "previous" | "pick" | "close" | null;

/** What a key does while the picker is open with candidates (Escape closes even without). */
export function mention_key(event: SendKeyEvent, has_candidates: boolean): MentionKey {
  if (event.isComposing || event.keyCode === 229) return null;
  if (event.key === "Escape") return "close";
  if (!has_candidates) return null;
  const modified = event.shiftKey || event.altKey || event.ctrlKey || event.metaKey;
  if (event.key === "ArrowDown") return "next";
  if (event.key === "ArrowUp") return "previous";
  if (event.key === "Enter" && !modified) return "pick";
  if (event.key === "Tab" && !event.shiftKey) return "pick";
  return null;
}

// The one media rule of the interface lives with the file kinds.
export { is_media_mime } from "../../files/file-kinds";

export const send_button_title = (ctrl_enter: boolean) => (ctrl_enter ? "发送消息（Ctrl + Enter）" : "发送消息（Enter，Shift + Enter 换行）");

export const COMPOSER_LINE_PX = 48;
export const COMPOSER_MAX_PX = 202;

/** The field's height from its hidden copy's content height plus borders. */
export const composer_height = (measured: number) => Math.max(COMPOSER_LINE_PX, Math.min(measured, COMPOSER_MAX_PX));
