// The user's reaction strip: which emoji it offers and in what order. Kept per user in
// localStorage (in memory when storage fails) and announced by a page event on every change.
import { useEffect, useState } from "react";
import { DefaultReactions, ReactionChoices, type ReactionEmoji } from "./reactions";

export const REACTION_PREFERENCES_EVENT = "quorvin:reaction-preferences-changed";
export const reaction_preferences_key = (user_id: string) => `quorvin:reaction-preferences:${user_id}`;

export interface ReactionPreference {
  emoji: ReactionEmoji;
  enabled: boolean;
}

/** The stored order first (valid, distinct strip emoji only), then the missing emoji with their defaults. */
export function parse_reaction_preferences(text: string | null): ReactionPreference[] {
  let stored: unknown;
  try {
    stored = text === null ? [] : JSON.parse(text);
  } catch {
    stored = [];
  }
  const list: ReactionPreference[] = [];
  const taken = new Set<string>();
  for (const entry of Array.isArray(stored) ? stored : []) {
    if (typeof entry !== "object" || entry === null) continue;
    const { emoji, enabled } = entry as { emoji?: unknown; enabled?: unknown };
    if (typeof enabled !== "boolean" || typeof emoji !== "string" || taken.has(emoji)) continue;
    if (!(ReactionChoices as readonly string[]).includes(emoji)) continue;
    taken.add(emoji);
    list.push({ emoji: emoji as ReactionEmoji, enabled });
  }
  for (const emoji of ReactionChoices) {
    if (!taken.has(emoji)) list.push({ emoji, enabled: DefaultReactions.includes(emoji) });
  }
  return list;
}

/** Moves `emoji` in front of `before`, or to the end for null; unknown emoji or a move onto itself change nothing. */
export function moved_reaction(list: readonly ReactionPreference[], emoji: string, before: string | null): ReactionPreference[] {
  const from = list.findIndex((item) => item.emoji === emoji);
  if (from < 0 || emoji === before) return [...list];
  if (before !== null && !list.some((item) => item.emoji === before)) return [...list];
  const rest = list.filter((_, i) => i !== from);
  const at = before === null ? rest.length : rest.findIndex((item) => item.emoji === before);
  rest.splice(at, 0, list[from]!);
  return rest;
}

export function toggled_reaction(list: readonly ReactionPreference[], emoji: string): ReactionPreference[] {
  return list.map((item) => (item.emoji === emoji ? { ...item, enabled: !item.enabled } : item));
}

/**
 * The target of the Up and Down keys on an item's handle: Up moves it before the previous item,
 * Down before the item two places further down (the end when there is none); null at the edges.
 */
export function keyed_reaction_move(list: readonly ReactionPreference[], emoji: string, key: "ArrowUp" | "ArrowDown"): { before: string | null } | null {
  const at = list.findIndex((item) => item.emoji === emoji);
  if (at < 0) return null;
  if (key === "ArrowUp") return at === 0 ? null : { before: list[at - 1]!.emoji };
  if (at === list.length - 1) return null;
  return { before: list[at + 2]?.emoji ?? null };
}

const in_memory = new Map<string, string>();

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function read_reaction_preferences(user_id: string): ReactionPreference[] {
  const key = reaction_preferences_key(user_id);
  let text: string | null = null;
  try {
    text = storage()?.getItem(key) ?? null;
  } catch {
    text = null;
  }
  return parse_reaction_preferences(in_memory.get(key) ?? text);
}

/** Reads the current list, applies the change, stores it and announces it. */
export function update_reaction_preferences(user_id: string, change: (list: ReactionPreference[]) => ReactionPreference[]): void {
  const key = reaction_preferences_key(user_id);
  const text = JSON.stringify(change(read_reaction_preferences(user_id)));
  try {
    const store = storage();
    if (!store) throw new Error("localStorage is unavailable");
    store.setItem(key, text);
    in_memory.delete(key);
  } catch {
    in_memory.set(key, text);
  }
  window.dispatchEvent(new Event(REACTION_PREFERENCES_EVENT));
}

export function toggle_reaction_enabled(user_id: string, emoji: string): void {
  update_reaction_preferences(user_id, (list) => toggled_reaction(list, emoji));
}

export function move_reaction(user_id: string, emoji: string, before: string | null): void {
  update_reaction_preferences(user_id, (list) => moved_reaction(list, emoji, before));
}

/** The user's list, read again on every change in this page and on storage events of other windows. */
export function use_reaction_preferences(user_id: string): ReactionPreference[] {
  const [state, set_state] = useState(() => ({ user_id, list: read_reaction_preferences(user_id) }));
  useEffect(() => {
    const reread = () => set_state({ user_id, list: read_reaction_preferences(user_id) });
    reread();
    const on_storage = (event: StorageEvent) => {
      if (event.key === null || event.key === reaction_preferences_key(user_id)) reread();
    };
    window.addEventListener(REACTION_PREFERENCES_EVENT, reread);
    window.addEventListener("storage", on_storage);
    return () => {
      window.removeEventListener(REACTION_PREFERENCES_EVENT, reread);
      window.removeEventListener("storage", on_storage);
    };
  }, [user_id]);
  return state.user_id === user_id ? state.list : read_reaction_preferences(user_id);
}
