// What a reply shows of its quote: a recall of the quoted message after the reply reaches every
// copy the core holds (live store, page window, the cache facade), and the row's label and text.
import { afterEach, describe, expect, it, vi } from "vitest";
import { api_request } from "../../service/client/api";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import { ChatCore } from "./chat-core";
import { ConversationPages } from "../history/conversation-pages";
import { INVITE_CARD_PREFIX } from "../model/invite-card";
import { bind_message_cache, message_cache_seam, read_cached_messages, store_cached_messages } from "../cache/message-cache";
import { RECALLED_QUOTE_SUMMARY, type MessageQuote, type MessageRecord } from "../model/records";
import { direct, message } from "../model/test-records";
import { quote_row_text, quote_sender_name, type RowSenderContext } from "../view/view-names";

const SESSION = { user: { id: "me", displayName: "Me", avatarId: 1, accountNumber: "10001" }, deviceId: "d1", sessionId: "s1" };
const CARD = `${INVITE_CARD_PREFIX}${JSON.stringify({ token: "abcdefghijkl", name: "周末徒步" })}`;

const quote_of = (target: MessageRecord, over: Partial<MessageQuote> = {}): MessageQuote => ({
  messageId: target.id,
  seq: target.seq,
  senderUserId: target.senderUserId,
  senderName: "林晓",
  kind: "text",
  summary: target.text ?? "",
  recalled: false,
  ...over,
});

use_signed_in_session({ fakeTimers: true });
afterEach(() => bind_message_cache(null, null));

/** A core with its page windows and the cache facade bound, the direct conversation c1 listed with `history` (seq 1..n). */
async function world(history: MessageRecord[]) {
  const record = direct("c1", { nextSeq: String(history.length), lastReadSeq: String(history.length) });
  install_fake_fetch((call) => {
    if (call.path === "/conversations?summary=1") return json_reply(200, { conversations: [record] });
    if (call.path === "/contact-requests?scope=incoming") return json_reply(200, { incoming: [] });
    const before = /beforeSeq=(\d+)/.exec(call.path);
    if (before) {
      const older = history.filter((m) => Number(m.seq) < Number(before[1]));
      return json_reply(200, { messages: older.slice(-50), hasMore: older.length > 50 });
    }
    return json_reply(404, { error: "not_found" });
  });
  bind_message_cache(SESSION.user.id, SESSION.sessionId);
  const core = new ChatCore({
    session: SESSION,
    get: (path, signal) => api_request(path, { signal, expectedSessionId: SESSION.sessionId }),
    realtime: () => ({ start: () => {}, stop: () => {} }),
    keyPass: () => Promise.resolve(),
    isLocked: () => false,
    cache: message_cache_seam,
    log: () => {},
    seams: { catchUp: { deletion_pass: () => {}, expiry_pass: () => {}, recall_catch_up: () => {}, dispose: () => {} } },
  });
  const pages = new ConversationPages({
    userId: SESSION.user.id,
    get: (path, signal) => api_request(path, { signal, expectedSessionId: SESSION.sessionId }),
    conversation: (id) => core.listed_record(id),
    selected: () => "c1",
    anchors: new Map(),
    store: (messages) => void store_cached_messages(messages, SESSION.user.id),
    reloadList: () => {},
    isGone: () => false,
    mergeLive: (id, messages) => core.merge(id, messages),
    budget: 1_200,
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  });
  core.attach_page_loader(pages);
  core.start();
  await vi.advanceTimersByTimeAsync(0);
  await pages.load_page("c1", "initial");
  return { core, pages };
}

describe("quote display", () => {
  it("a recall after the reply shows 原消息已撤回 in the live copy, the page copy and the cached copy", async () => {
    // The quoted message lies far before the window, so its recall arrives for a message the window does not hold.
    const history = Array.from({ length: 80 }, (_, i) => message({ id: `m${i + 1}`, seq: String(i + 1), text: `第 ${i + 1} 条` }));
    const { core, pages } = await world(history);
    const target = history[0]!;
    const reply = message({ id: "r", seq: "81", senderUserId: "me", text: "同意", quote: quote_of(target) });
    core.merge("c1", [reply]);
    // The recall catch-up hands over the recalled copy.
    core.merge("c1", [{ ...target, text: null, recalledAt: "2026-01-01T00:05:00.000Z" }]);
    await vi.advanceTimersByTimeAsync(0);

    const quote_in = (list: readonly MessageRecord[] | undefined) => list?.find((m) => m.id === "r")?.quote;
    const copies = {
      live: quote_in(core.get_snapshot().liveMessages.get("c1")),
      page: quote_in(pages.items("c1")),
      cache: quote_in(await read_cached_messages("c1", SESSION.user.id, SESSION.sessionId)),
    };
    const marked = { summary: RECALLED_QUOTE_SUMMARY, recalled: true };
    expect(copies).toEqual({ live: expect.objectContaining(marked), page: expect.objectContaining(marked), cache: expect.objectContaining(marked) });
    expect(pages.items("c1")[0]!.seq).not.toBe("1");
    expect(quote_row_text(copies.page!, "林晓").line).toBe("林晓：原消息已撤回");
  });

  it.each<[string, Partial<MessageQuote>, string]>([
    ["a plain summary", { summary: "明天见" }, "林晓：明天见"],
    ["an invitation card", { summary: CARD }, "林晓：[群聊邀请] 周末徒步"],
    ["a broken card", { summary: `${INVITE_CARD_PREFIX}{` }, "林晓：[群聊邀请]"],
    ["recalled, whatever the summary says", { summary: "不该再出现的原文", recalled: true }, "林晓：原消息已撤回"],
    ["deleted", { summary: "原消息已删除", recalled: true }, "林晓：原消息已撤回"],
    ["markup stays a plain string", { summary: "<b>粗体</b>" }, "林晓：<b>粗体</b>"],
  ])("row text: %s", (_name, over, line) => {
    expect(quote_row_text(quote_of(message(), over), "林晓")).toEqual({ label: "查看引用消息：林晓", line });
  });

  const context = (over: Partial<RowSenderContext>): RowSenderContext => ({ ownUserId: "me", group: true, roster: null, remarks: new Map(), profileName: "我自己", ...over });
  it.each<[string, Partial<MessageQuote>, Partial<RowSenderContext>, string]>([
    ["group: the member's nickname over the quote's name", { senderUserId: "u2" }, { members: new Map([["u2", { id: "u2", displayName: "Lin", groupNickname: "小林" }]]) }, "小林"],
    ["group: a remark first", { senderUserId: "u2" }, { remarks: new Map([["u2", "老同学"]]) }, "老同学"],
    ["group: an unknown member by the quote's name", { senderUserId: "u9" }, {}, "林晓"],
    ["group: own quote by the profile name", { senderUserId: "me" }, {}, "我自己"],
    ["direct: the quote's own name", { senderUserId: "u2" }, { group: false, remarks: new Map([["u2", "老同学"]]) }, "林晓"],
    ["direct: no name at all", { senderUserId: "u2", senderName: " " }, { group: false }, "未知用户"],
  ])("sender: %s", (_name, over, ctx, expected) => {
    expect(quote_sender_name(quote_of(message(), over), context(ctx))).toBe(expected);
  });
});
