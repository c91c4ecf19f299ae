import { describe, expect, it } from "vitest";
import { DefaultReactions, ReactionChoices } from "./reactions";
import { keyed_reaction_move, moved_reaction, parse_reaction_preferences, toggled_reaction, type ReactionPreference } from "./reaction-preferences";

const [A, B, C, D] = ReactionChoices as [string, string, string, string];
const abcd = [A, B, C, D].map((emoji) => ({ emoji, enabled: true })) as ReactionPreference[];
const order = (list: readonly ReactionPreference[]) => list.map((item) => item.emoji);

/** The handle's key applied as the page applies it. */
function keyed(list: ReactionPreference[], emoji: string, key: "ArrowUp" | "ArrowDown"): string[] {
  const move = keyed_reaction_move(list, emoji, key);
  return order(move ? moved_reaction(list, emoji, move.before) : list);
}

describe("reaction preferences", () => {
  it.each([
    [A, "ArrowDown", [B, A, C, D]],
    [C, "ArrowDown", [A, B, D, C]],
    [B, "ArrowUp", [B, A, C, D]],
    [A, "ArrowUp", [A, B, C, D]],
    [D, "ArrowDown", [A, B, C, D]],
  ] as const)("%s %s", (emoji, key, expected) => {
    expect(keyed(abcd, emoji, key)).toEqual(expected);
  });

  it("moves before another, to the end, and ignores itself and unknown emoji", () => {
    expect(order(moved_reaction(abcd, D, A))).toEqual([D, A, B, C]);
    expect(order(moved_reaction(abcd, A, null))).toEqual([B, C, D, A]);
    expect(order(moved_reaction(abcd, B, B))).toEqual([A, B, C, D]);
    expect(order(moved_reaction(abcd, "x", A))).toEqual([A, B, C, D]);
    expect(order(moved_reaction(abcd, A, "x"))).toEqual([A, B, C, D]);
    expect(toggled_reaction(abcd, B)[1]).toEqual({ emoji: B, enabled: false });
  });

  it("parses the stored order first, drops invalid entries and appends the rest with their defaults", () => {
    const stored = JSON.stringify([{ emoji: C, enabled: false }, { emoji: C, enabled: true }, { emoji: "🙂", enabled: true }, { emoji: A, enabled: "yes" }, null]);
    const list = parse_reaction_preferences(stored);
    expect(list).toHaveLength(ReactionChoices.length);
    expect(list[0]).toEqual({ emoji: C, enabled: false });
    expect(list.slice(1).map((item) => item.enabled)).toEqual(ReactionChoices.filter((e) => e !== C).map((e) => DefaultReactions.includes(e)));
    expect(parse_reaction_preferences("{not json")).toEqual(parse_reaction_preferences(null));
  });
});
