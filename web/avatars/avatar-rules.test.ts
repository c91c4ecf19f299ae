import { describe, expect, it } from "vitest";
import { avatar_id_of, avatar_url, builtin_avatar_index, group_avatar, service_avatar_address, user_avatar_fallback } from "./avatar-ids";
import { DefaultReactions, ReactionChoices, ReactionNames, is_reaction_emoji } from "../messages/model/reactions";

const API = "http://127.0.0.1:8787/api";
const G = 2 ** 30;

describe("user avatar ids", () => {
  it.each([
    // id, fallback, service asked, avatar_url
    [0, "/user-avatars/1.jpg", false, "/user-avatars/1.jpg"],
    [7, "/user-avatars/7.jpg", false, "/user-avatars/7.jpg"],
    [31, "/user-avatars/31.jpg", false, "/user-avatars/31.jpg"],
    [32, "/user-avatars/1.jpg", true, `${API}/avatars/32`],
    [40, "/user-avatars/1.jpg", true, `${API}/avatars/40`],
    [G + 37, "/user-avatars/5.jpg", true, `${API}/avatars/${G + 37}`],
    [G + 64, "/user-avatars/1.jpg", true, `${API}/avatars/${G + 64}`],
    [2 ** 31, "/user-avatars/1.jpg", false, `${API}/avatars/${2 ** 31}`],
    [-3, "/user-avatars/1.jpg", false, "/user-avatars/1.jpg"],
    [1.5, "/user-avatars/1.jpg", false, "/user-avatars/1.jpg"],
    [G + 5.5, "/user-avatars/1.jpg", false, "/user-avatars/1.jpg"],
    [Number.NaN, "/user-avatars/1.jpg", false, "/user-avatars/1.jpg"],
  ])("%s falls back to %s (service asked: %s), avatar_url %s", (id, fallback, asked, url) => {
    expect(user_avatar_fallback(id)).toBe(fallback);
    expect(service_avatar_address(id, API) !== null).toBe(asked);
    expect(avatar_url(id, API)).toBe(url);
  });

  it("an absent id is 1", () => {
    expect(builtin_avatar_index()).toBe(1);
    expect(avatar_url()).toBe("/user-avatars/1.jpg");
  });

  it.each([
    [`${API}/avatars/1001`, 1001],
    [`${API}/avatars/1001x`, Number.NaN],
    ["/user-avatars/3.jpg", null],
    ["http://elsewhere/api/avatars/1001", null],
  ])("the id in %s is %s", (src, id) => {
    expect(avatar_id_of(src, API)).toBe(id);
  });
});

describe("group avatar ids", () => {
  it.each([
    [5, 1, "/group-avatars/5.jpg"],
    [12, 1, "/group-avatars/1.jpg"],
    [40, 1, "/group-avatars/1.jpg"],
    [G + 1_024, 1, "/group-avatars/1.jpg"],
    [G + 1_033, G + 1_033, "/group-avatars/9.jpg"],
    [G + 1_034, 1, "/group-avatars/1.jpg"],
    [0, 1, "/group-avatars/1.jpg"],
  ])("%s asks the service for %s and falls back to %s", (id, service_id, fallback) => {
    expect(group_avatar(id)).toEqual({ serviceId: service_id, fallback });
  });
});

describe("reaction names", () => {
  it("lists twenty emoji in order, the first ten by default, the first seventeen to choose", () => {
    const emoji = Object.keys(ReactionNames);
    expect(emoji).toHaveLength(20);
    expect([emoji[0], ReactionNames["\u2764\uFE0F"]]).toEqual(["\u2764\uFE0F", "爱心"]);
    expect(ReactionNames["\u{1F622}"]).toBe("难过");
    expect(DefaultReactions).toEqual(emoji.slice(0, 10));
    expect(DefaultReactions.at(-1)).toBe("\u{1F4A9}");
    expect(ReactionChoices).toEqual(emoji.slice(0, 17));
    expect(ReactionChoices.at(-1)).toBe("\u{1F4AF}");
    expect(is_reaction_emoji("\u{1F970}")).toBe(true);
    expect(is_reaction_emoji("\u2764")).toBe(false);
  });
});
