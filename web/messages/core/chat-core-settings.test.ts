// The conversation settings of the chat core over a scripted service.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_session_store } from "../../service/client/auth";
import { reset_session, set_session_access } from "../../service/client/session-state";
import { deferred, install_fake_fetch, json_reply, type FakeCall } from "../../service/client/test-fetch";
import { ChatCore, MUTE_BUSY_TEXT, VIDEO_CALL_TEXT, VOICE_CALL_TEXT } from "./chat-core";
import type { ConversationRecord } from "../model/records";
import { test_core } from "./test-core";
import { direct, group, message } from "../model/test-records";
import { visible_conversations } from "../list/visible-conversations";

const LIST = "/conversations?summary=1";

type Handler = (call: FakeCall) => Response | Promise<Response>;

function make(routes: Record<string, Handler>) {
  const fake = install_fake_fetch((call) => {
    const handler = routes[`${call.method} ${call.path}`];
    return handler ? handler(call) : json_reply(404, { error: "not_found" });
  });
  const walks: string[] = [];
  const dispatched: string[] = [];
  const { core, notice } = test_core({
    retryDelays: [],
    events: { listen: () => () => {}, dispatch: (name) => void dispatched.push(name) },
    seams: {
      catchUp: {
        deletion_pass: (id, p) => void walks.push(`deletion ${id}${p ? " prioritised" : ""}`),
        expiry_pass: () => {},
        recall_catch_up: () => {},
        dispose: () => {},
      },
    },
  });
  return { core, calls: fake.calls, walks, dispatched, notice };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const order = (core: ChatCore) => {
  const state = core.get_snapshot();
  return visible_conversations({ conversations: state.conversations, live: state.liveMessages, records: { has: () => false }, overlay: { is_gone: () => false, apply: (m) => m }, query: "" }).map((e) => e.conversation.id);
};

beforeEach(() => {
  vi.useFakeTimers();
  reset_session();
  install_session_store(null);
  set_session_access("token", "s1");
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("conversation settings", () => {
  it("re-pinning renews the pin time and moves the conversation to the top", async () => {
    let list: ConversationRecord[] = [
      direct("a", { pinnedAt: "2026-01-02T00:00:00.000Z" }),
      direct("b", { pinnedAt: "2026-01-01T00:00:00.000Z", lastMessage: { id: "m", seq: "1", text: "新", acceptedAt: "2026-03-01T00:00:00.000Z" } }),
      direct("c"),
    ];
    const h = make({
      [`GET ${LIST}`]: () => json_reply(200, { conversations: list }),
      "PATCH /conversations/b/pin": (call) => {
        const pinnedAt = (call.body as { pinned: boolean }).pinned ? "2026-01-03T00:00:00Z" : null;
        list = list.map((c) => (c.id === "b" ? { ...c, pinnedAt } : c));
        return json_reply(200, { pinnedAt });
      },
    });
    h.core.start();
    await flush();
    expect(order(h.core)).toEqual(["a", "b", "c"]);
    const pinning = h.core.pin_conversation("b", true);
    expect(h.calls.at(-1)).toMatchObject({ method: "PATCH", path: "/conversations/b/pin", body: { pinned: true } });
    await flush();
    await pinning;
    expect(order(h.core)).toEqual(["b", "a", "c"]);
    await h.core.pin_conversation("b", false);
    expect(h.core.get_snapshot().conversations.find((c) => c.id === "b")?.pinnedAt).toBeNull();
    expect(order(h.core)).toEqual(["a", "b", "c"]);
  });

  it("refuses a second mute change of the same conversation while one runs; the in-flight mute counts as muted", async () => {
    const reply = deferred<Response>();
    const h = make({
      [`GET ${LIST}`]: () => json_reply(200, { conversations: [direct("a"), direct("b")], notificationMutedConversationIds: [] }),
      "PATCH /conversations/a/notifications": () => reply.promise,
      "PATCH /conversations/b/notifications": () => json_reply(200, { notificationMuted: true }),
    });
    h.core.start();
    await flush();
    expect(h.core.is_muted("a")).toBe(false);
    const first = h.core.set_conversation_muted("a", true);
    expect(h.core.is_muted("a")).toBe(true);
    await expect(h.core.set_conversation_muted("a", false)).rejects.toThrow(MUTE_BUSY_TEXT);
    // Another conversation is not held up.
    await h.core.set_conversation_muted("b", true);
    reply.resolve(json_reply(200, { notificationMuted: true }));
    await first;
    const state = h.core.get_snapshot();
    expect([...(state.mutedIds ?? [])].sort()).toEqual(["a", "b"]);
    expect(state.muteChanges.size).toBe(0);
    expect(state.conversations.find((c) => c.id === "a")?.notificationMuted).toBe(true);
    expect(h.dispatched.filter((e) => e === "quorvin-unread-changed").length).toBeGreaterThanOrEqual(2);
  });

  it("an unmute in flight leaves the conversation muted until the reply; a failed change rejects and clears its mark", async () => {
    const reply = deferred<Response>();
    const h = make({
      [`GET ${LIST}`]: () => json_reply(200, { conversations: [direct("a", { notificationMuted: true })], notificationMutedConversationIds: ["a"] }),
      "PATCH /conversations/a/notifications": () => reply.promise,
    });
    h.core.start();
    await flush();
    const change = h.core.set_conversation_muted("a", false);
    expect(h.core.is_muted("a")).toBe(true);
    reply.resolve(json_reply(500, { error: "internal" }));
    await expect(change).rejects.toBeTruthy();
    expect(h.core.get_snapshot().muteChanges.size).toBe(0);
    expect(h.core.is_muted("a")).toBe(true);
  });

  it("a hide racing a newer message keeps the conversation; a plain hide removes it and clears the selection", async () => {
    const hide_a = deferred<Response>();
    let conversations = [direct("a", { nextSeq: "4" }), direct("b", { nextSeq: "2" })];
    const h = make({
      [`GET ${LIST}`]: () => json_reply(200, { conversations }),
      "POST /conversations/a/hide": () => hide_a.promise,
      "POST /conversations/b/hide": () => {
        conversations = conversations.filter((c) => c.id !== "b");
        return json_reply(200, { hiddenThroughSeq: "2" });
      },
    });
    h.core.start();
    await flush();
    h.core.set_selected("b");
    const hiding = h.core.remove_conversation_from_list("a");
    await flush();
    h.notice({ type: "message", message: message({ id: "m5", conversationId: "a", seq: "5", text: "又来一条" }) });
    conversations = conversations.map((c) => (c.id === "a" ? { ...c, nextSeq: "5" } : c));
    hide_a.resolve(json_reply(200, { hiddenThroughSeq: "4" }));
    await hiding;
    expect(h.core.get_snapshot().conversations.map((c) => c.id)).toEqual(["a", "b"]);

    await h.core.remove_conversation_from_list("b");
    const state = h.core.get_snapshot();
    expect(state.conversations.map((c) => c.id)).toEqual(["a"]);
    expect(state.selected).toBe("");
    expect(state.removedIds.has("b")).toBe(true);
  });

  it("clears history with the session's call, then reloads and runs a prioritised deletion pass; a failure rejects", async () => {
    let fail = false;
    const h = make({
      [`GET ${LIST}`]: () => json_reply(200, { conversations: [group("g")] }),
      "POST /conversations/g/clear-history": () => (fail ? json_reply(503, { error: "unavailable" }) : json_reply(204, null)),
    });
    h.core.start();
    await flush();
    const loads = () => h.calls.filter((c) => c.path === LIST).length;
    const before = loads();
    await h.core.clear_conversation_history("g");
    expect(h.walks).toContain("deletion g prioritised");
    expect(loads()).toBe(before + 1);
    expect(h.calls.find((c) => c.path === "/conversations/g/clear-history")?.headers.Authorization).toBe("Bearer token");
    fail = true;
    h.walks.length = 0;
    await expect(h.core.clear_conversation_history("g")).rejects.toBeTruthy();
    expect(h.walks).toEqual([]);
  });

  it("call actions show the not-yet-available alerts, except in the file assistant", async () => {
    const assistant = direct("fa", { otherUser: { ...direct("fa").otherUser!, isFileAssistant: true } });
    const h = make({ [`GET ${LIST}`]: () => json_reply(200, { conversations: [direct("a"), assistant] }) });
    h.core.start();
    await flush();
    h.core.set_selected("a");
    h.core.handle_call_action("voice");
    expect(h.core.get_snapshot().callNotice).toBe(VOICE_CALL_TEXT);
    h.core.handle_call_action("video");
    expect(h.core.get_snapshot().callNotice).toBe(VIDEO_CALL_TEXT);
    h.core.set_call_notice("");
    h.core.set_selected("fa");
    h.core.handle_call_action("voice");
    expect(h.core.get_snapshot().callNotice).toBe("");
  });
});

it("shows its user texts as written", () => {
  expect(MUTE_BUSY_TEXT).toBe("正在更新消息提醒设置，请稍候");
  expect(VIDEO_CALL_TEXT).toBe("视频通话功能尚未上线，敬请期待。");
  expect(VOICE_CALL_TEXT).toBe("语音通话功能尚未上线，敬请期待。");
});
