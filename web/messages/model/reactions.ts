// The reaction emoji with their Chinese names (accessible labels and tooltips), in strip order.

const TABLE = [
  ["\u2764\uFE0F", "爱心"],
  ["\u{1F44D}", "赞"],
  ["\u{1F44E}", "踩"],
  ["\u{1F525}", "火热"],
  ["\u{1F389}", "庆祝"],
  ["\u{1F44F}", "鼓掌"],
  ["\u{1F602}", "笑哭"],
  ["\u{1F631}", "惊讶"],
  ["\u{1F62D}", "大哭"],
  ["\u{1F4A9}", "便便"],
  ["\u{1F601}", "开心"],
  ["\u{1F914}", "思考"],
  ["\u{1F60D}", "心动"],
  ["\u{1FAE1}", "敬礼"],
  ["\u{1F64F}", "合十"],
  ["\u{1F91D}", "握手"],
  ["\u{1F4AF}", "满分"],
  ["\u{1F929}", "太棒了"],
  ["\u{1F970}", "喜欢"],
  ["\u{1F622}", "难过"],
] as const;

export type ReactionEmoji = (typeof TABLE)[number][0];

/** Every emoji valid in a reaction summary, mapped to its name, in this order. */
export const ReactionNames: Readonly<Record<ReactionEmoji, string>> = Object.freeze(
  Object.fromEntries(TABLE) as Record<ReactionEmoji, string>,
);

/** The strip's emoji when the user has not chosen otherwise (❤️ to 💩). */
export const DefaultReactions: readonly ReactionEmoji[] = Object.freeze(TABLE.slice(0, 10).map(([emoji]) => emoji));

/** The emoji a user can enable and order for the strip (❤️ to 💯). */
export const ReactionChoices: readonly ReactionEmoji[] = Object.freeze(TABLE.slice(0, 17).map(([emoji]) => emoji));

/** True for an emoji a reaction summary may carry. */
export function is_reaction_emoji(emoji: string): emoji is ReactionEmoji {
  return Object.prototype.hasOwnProperty.call(ReactionNames, emoji);
}

/** The particle each burst scatters three of around the emoji ("" for none). */
export const ReactionParticles: Readonly<Record<ReactionEmoji, string>> = Object.freeze({
  "\u2764\uFE0F": "\u2665",
  "\u{1F44D}": "\u2726",
  "\u{1F44E}": "\u00B7",
  "\u{1F525}": "\u{1F525}",
  "\u{1F389}": "",
  "\u{1F44F}": "\u2726",
  "\u{1F602}": "\u{1F4A7}",
  "\u{1F631}": "\u2755",
  "\u{1F62D}": "\u{1F4A7}",
  "\u{1F4A9}": "\u00B7",
  "\u{1F601}": "\u2726",
  "\u{1F914}": "?",
  "\u{1F60D}": "\u2665",
  "\u{1FAE1}": "\u2726",
  "\u{1F64F}": "\u2727",
  "\u{1F91D}": "\u2726",
  "\u{1F4AF}": "\u2726",
  "\u{1F929}": "\u2B50",
  "\u{1F970}": "\u2665",
  "\u{1F622}": "\u{1F4A7}",
});

/** Reaction queries carry at most this many message ids each. */
export const REACTION_QUERY_LIMIT = 100;
