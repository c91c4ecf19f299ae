// The chat core against a private stand-in: the snapshot and the friend requests as the service sends them.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startStandin, type LoginReply, type Standin } from "../../../tools/standin/client";
import { api_request } from "../../service/client/api";
import { set_service_base_url } from "../../service/client/config";
import { reset_session, set_session_access } from "../../service/client/session-state";
import { ChatCore } from "./chat-core";

let standin: Standin;
let me: LoginReply;
let ids: { direct: string; group: string; hidden: string };

function core_for(login: LoginReply, hidden: string[][] = []): ChatCore {
  set_session_access(login.accessToken, login.sessionId);
  return new ChatCore({
    session: { user: { ...login.user, accountNumber: login.user.accountNumber }, deviceId: login.deviceId, sessionId: login.sessionId },
    get: (path, signal) => api_request(path, { signal, expectedSessionId: login.sessionId }),
    realtime: () => ({ start: () => {}, stop: () => {} }),
    keyPass: () => Promise.resolve(),
    isLocked: () => false,
    retryDelays: [20, 20, 20],
    log: () => {},
    seams: { previewChecks: { set_hidden: (list) => void hidden.push([...list]), pending: () => false } },
  });
}

describe("chat core against the stand-in", () => {
  beforeAll(async () => {
    standin = await startStandin();
    set_service_base_url(standin.url);
    const seeded = await standin.control.seed({
      users: [
        { accountNumber: "50001", displayName: "核心", password: "pw-core-1" },
        { accountNumber: "50002", displayName: "对方", password: "pw-core-2" },
      ],
      conversations: [
        { kind: "direct", members: [{ account: "50001", lastReadSeq: "3" }, "50002"], generate: { count: 9, from: ["50002"] } },
        { kind: "group", name: "核心群", members: [{ account: "50002", role: "OWNER" }, "50001"], joinNotices: true, messages: [{ from: "50002", text: "  群里\n好  " }] },
        { kind: "direct", members: [{ account: "50001", hiddenThroughSeq: "1" }, "10003"], messages: [{ from: "10003", text: "hidden" }] },
      ],
      requests: [{ from: "10001", to: "50001", message: "加个好友" }],
    });
    ids = { direct: seeded.conversations[0]!, group: seeded.conversations[1]!, hidden: seeded.conversations[2]! };
    me = await standin.signIn("50001", "pw-core-1");
  }, 90_000);
  afterAll(async () => {
    await standin?.stop();
  });
  afterEach(async () => {
    reset_session();
    await standin.control.clearFailures();
  });

  it("commits the seeded snapshot and request with the service's unread counts, nextSeq and last message", async () => {
    const hidden: string[][] = [];
    const core = core_for(me, hidden);
    await Promise.all([core.reload(), core.retry_requests()]);
    const state = core.get_snapshot();
    const direct = state.conversations.find((c) => c.id === ids.direct)!;
    expect(direct).toMatchObject({ unreadCount: 6, nextSeq: "9", lastMessage: { seq: "9", text: "消息 9" } });
    const group = state.conversations.find((c) => c.id === ids.group)!;
    expect(group).toMatchObject({ kind: "GROUP", nextSeq: "2", historyStartSeq: "1", lastMessage: { text: "群里 好", groupSenderName: "对方" } });
    expect(state.unreadCounts.get(ids.direct)).toBe(6);
    expect(state.contactRequests.map((r) => r.user.displayName)).toEqual(["林晓雨"]);
    expect(state.conversationLoad).toBe("ready");
    expect(state.listedIds.has(ids.hidden)).toBe(false);
    expect(hidden).toEqual([[ids.hidden]]);
    core.dispose();
  });

  it("loads the list after two 503s through two retries", async () => {
    await standin.control.queueFailure({ path: "/conversations?summary=1", kind: "503", count: 2 });
    const session = await standin.signIn("50001", "pw-core-1");
    const core = core_for(session);
    await core.reload();
    expect(core.get_snapshot().listedIds.has(ids.direct)).toBe(true);
    expect((await standin.control.counters(session.sessionId))["GET /conversations"]).toBe(3);
    core.dispose();
  });
});
