import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "./api-error";
import { reset_session, set_session_access } from "./session-state";
import { install_fake_fetch, json_reply } from "./test-fetch";
import { fetch_session_json, open_group_chat, open_member_chat } from "./session-requests";

beforeEach(() => {
  reset_session();
  set_session_access("access-1", "s1");
});
afterEach(() => vi.unstubAllGlobals());

function context(available: boolean) {
  return { sessionId: "s1", refreshConversationAvailability: vi.fn(async () => available), show_conversation: vi.fn() };
}

describe("opening chats from a group", () => {
  it("opens the group's conversation and shows it when the core lists it", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, {}));
    const ctx = context(true);
    await open_group_chat(ctx, "g1", "u2");
    expect(calls.map((c) => [c.method, c.path, c.body])).toEqual([["POST", "/conversations/g1/open-group", { peerId: "u2" }]]);
    expect(ctx.show_conversation).toHaveBeenCalledWith("g1");
  });

  it("fails with 404 conversation_not_found when the core says it is not available", async () => {
    install_fake_fetch(() => json_reply(200, {}));
    const ctx = context(false);
    await expect(open_group_chat(ctx, "g1", "u2")).rejects.toMatchObject({ status: 404, code: "conversation_not_found" });
    expect(ctx.show_conversation).not.toHaveBeenCalled();
  });

  it("passes the request's error on, and an aborted signal's reason", async () => {
    install_fake_fetch(() => json_reply(403, { error: "not_member" }));
    await expect(open_member_chat(context(true), "g1", "u2")).rejects.toEqual(new ApiError(403, "not_member"));
    install_fake_fetch(() => json_reply(200, { id: "d9" }));
    const outer = new AbortController();
    outer.abort(new DOMException("gone", "AbortError"));
    await expect(open_member_chat(context(true), "g1", "u2", outer.signal)).rejects.toMatchObject({ message: "gone" });
  });

  it("a member chat shows the conversation the reply names", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, { id: "d9" }));
    const ctx = context(true);
    await open_member_chat(ctx, "g1", "u2");
    expect(calls[0]!.body).toEqual({ groupId: "g1", otherUserId: "u2" });
    expect(ctx.refreshConversationAvailability).toHaveBeenCalledWith("d9", expect.anything());
    expect(ctx.show_conversation).toHaveBeenCalledWith("d9");
  });
});

describe("fetch_session_json", () => {
  it("reads with the session guard: a reply after the session changed fails", async () => {
    install_fake_fetch(() => {
      reset_session();
      return json_reply(200, { ok: true });
    });
    await expect(fetch_session_json("/conversations?summary=1", "s1")).rejects.toMatchObject({ code: "session_changed" });
  });
});
