import { describe, expect, it } from "vitest";
import { ApiError } from "../../service/client/api-error";
import { web_link } from "../../service/client/config";
import { ends_held_card, group_share_link, HeldInviteCards, share_failure_text } from "./share-rules";

describe("share rules", () => {
  it("builds the link from web_link(\"/\") with the token as g", () => {
    expect(group_share_link("AbCdEf_12-34")).toBe(`${web_link("/")}?g=AbCdEf_12-34`);
  });

  it.each([
    ["a 403", new ApiError(403, "group_sharing_disabled"), true],
    ["a 404", new ApiError(404, "conversation_not_found"), true],
    ["a 410 wrapped by the send", new Error("群邀请发送失败", { cause: new ApiError(410, "invitation_expired") }), true],
    ["a 500", new ApiError(500, "internal_error"), false],
    ["a network error", new TypeError("Failed to fetch"), false],
  ])("%s ends the held card: %s", (_, error, ends) => {
    expect(ends_held_card(error)).toBe(ends);
  });

  it.each([
    ["account_issuance_failed with its message", new ApiError(503, "account_issuance_failed", "签发繁忙"), "签发繁忙"],
    ["account_issuance_failed without one", new ApiError(503, "account_issuance_failed"), "兜底"],
    ["another code", new ApiError(403, "group_sharing_disabled", "群分享已停用"), "兜底"],
    ["a plain error", new Error("x"), "兜底"],
  ])("%s", (_, error, text) => {
    expect(share_failure_text(error, "兜底")).toBe(text);
  });

  it("keeps a recipient's card until dropped, with one client id per conversation and token", () => {
    let n = 0;
    const cards = new HeldInviteCards(() => `id${++n}`);
    cards.hold("group:g", { token: "t1", conversationId: "g" });
    expect(cards.held("group:g")).toEqual({ token: "t1", conversationId: "g" });
    expect(cards.client_id("g", "t1")).toBe("id1");
    expect(cards.client_id("g", "t1")).toBe("id1");
    expect(cards.client_id("g", "t2")).toBe("id2");
    cards.drop("group:g");
    expect(cards.held("group:g")).toBeUndefined();
  });
});
