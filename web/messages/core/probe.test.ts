import { describe, expect, it } from "vitest";
import { ChatCore } from "./chat-core";
import { probe_summary } from "./probe";
import { direct, message } from "../model/test-records";

describe("the chat core's probe summary", () => {
  it("lists ids, load states, the selection and live counts, and no message content", async () => {
    const core = new ChatCore({
      session: { user: { id: "me", displayName: "Me", avatarId: 1, accountNumber: "1" }, deviceId: "d", sessionId: "s" },
      get: async (path) =>
        path.startsWith("/conversations")
          ? { conversations: [direct("c1"), direct("c2")], hiddenConversationIds: [] }
          : { incoming: [{ id: "r1", user: { id: "u", displayName: "U", avatarId: 1 }, message: "hi", source: "", sourceGroupName: "", createdAt: "t" }] },
      realtime: () => ({ start: () => {}, stop: () => {} }),
      keyPass: async () => {},
      isLocked: () => false,
      log: () => {},
    });
    await Promise.all([core.reload(), core.retry_requests()]);
    core.set_selected("c2");
    core.merge("c1", [message({ id: "m1", conversationId: "c1", text: "secret" })]);
    const summary = probe_summary(core.get_snapshot());
    expect(summary).toEqual({
      listedIds: ["c1", "c2"],
      removedIds: [],
      conversationLoad: "ready",
      conversationSnapshotReady: true,
      requestLoad: "ready",
      requestIds: ["r1"],
      selected: "c2",
      liveMessageCounts: { c1: 1 },
      online: false,
    });
    expect(JSON.stringify(summary)).not.toContain("secret");
  });
});
