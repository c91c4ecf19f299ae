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
