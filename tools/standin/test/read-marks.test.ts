import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { LoginReply, Socket, Standin } from "../client.ts";
import { seededStandin } from "./helpers.ts";

describe("read marks, read receipts and message readers", () => {
  let s: Standin;
  let users: Record<string, string>;
  let direct: string;
  let group: string;
  let quotes: string;
  let owner: LoginReply;
  let plain: LoginReply;
  let third: LoginReply;
  let outsider: LoginReply;

  before(async () => {
    const seeded = await seededStandin(["46001", "46002", "46003", "46004"], {
      users: [
        { accountNumber: "46001", displayName: "甲", password: "pw-a-46001", username: "jia" },
        { accountNumber: "46002", displayName: "乙", password: "pw-b-46002", username: "yi" },
        { accountNumber: "46003", displayName: "丙", password: "pw-c-46003", username: "bing" },
        { accountNumber: "46004", displayName: "丁", password: "pw-d-46004" },
      ],
      conversations: [
        { kind: "direct", members: [{ account: "46001", lastReadSeq: "0" }, { account: "46002", lastReadSeq: "0" }], generate: { count: 10, from: ["46002"] } },
        {
          kind: "group",
          name: "读者",
          members: [{ account: "46001", role: "OWNER" }, "46002", "46003"],
          messages: [{ from: "46001", text: "第一条" }, { from: "46001", text: "第二条" }, { from: "46002", text: "乙说" }],
        },
        { kind: "direct", members: ["46001", "46002"] },
      ],
    });
    s = seeded.s;
    users = seeded.users;
    [direct, group, quotes] = seeded.conversations as [string, string, string];
    [owner, plain, third, outsider] = seeded.sessions;
  });

  after(() => s.stop());

  const read = (who: LoginReply, conversation: string, seq: unknown) => s.api(who.accessToken, "POST", `/conversations/${conversation}/read`, { seq });
  const readers = (who: LoginReply, ids: unknown) => s.api(who.accessToken, "POST", `/conversations/${group}/message-readers`, { messageIds: ids });

  /** The READ receipts a socket gets until it falls silent, as "reader:seq". */
  const readReceipts = async (socket: Socket) => {
    const out: string[] = [];
    for (;;) {
      let got;
      try {
        got = await socket.next(300);
      } catch {
        return out;
      }
      if (got.body.case === "receipt" && got.body.value.kind === "READ") {
        assert.equal(got.body.value.conversationId, direct);
        out.push(`${got.body.value.recipientUserId}:${got.body.value.seq}`);
      }
    }
  };

  it("raises the mark only, never past the newest seq, counting others' visible messages above it", async () => {
    const cases: [unknown, { lastReadSeq: string; unreadCount: number; nextSeq: string }][] = [
      ["4", { lastReadSeq: "4", unreadCount: 6, nextSeq: "10" }],
      ["2", { lastReadSeq: "4", unreadCount: 6, nextSeq: "10" }],
      ["99", { lastReadSeq: "10", unreadCount: 0, nextSeq: "10" }],
    ];
    for (const [seq, reply] of cases) {
      const res = await read(owner, direct, seq);
      assert.deepEqual([res.status, res.body], [200, reply], `seq ${seq}`);
    }
    const listed = (await s.api(owner.accessToken, "GET", "/conversations?summary=1")).body.conversations.find((c: { id: string }) => c.id === direct);
    assert.deepEqual([listed.lastReadSeq, listed.unreadCount], ["10", 0]);
    for (const [body, word] of [
      [{ seq: 5 }, "seq"],
      [{ seq: "-1" }, "seq"],
      [{}, "seq"],
    ] as const) {
      const res = await s.api(owner.accessToken, "POST", `/conversations/${direct}/read`, body);
      assert.equal(res.status, 400, JSON.stringify(body));
      assert.match(res.body.message, new RegExp(word));
    }
    const foreign = await read(outsider, direct, "1");
    assert.deepEqual([foreign.status, foreign.body.error], [404, "conversation_not_found"]);
  });

  it("a raised mark reaches the other participant and the reader's other devices, the control read mark too", async () => {
    const second = await s.signIn("46002", "pw-b-46002");
    const [peer, own, other] = await Promise.all([owner, plain, second].map((who) => s.socket(who.accessToken)));
    await Promise.all([peer!, own!, other!].map((w) => w.drain()));
    const b = users["46002"]!;
    assert.equal((await read(plain, direct, "3")).status, 200);
    assert.deepEqual(await readReceipts(peer!), [`${b}:3`]);
    assert.deepEqual(await readReceipts(other!), [`${b}:3`]);
    assert.deepEqual(await readReceipts(own!), [], "not the requesting device");
    await read(plain, direct, "2");
    assert.deepEqual(await readReceipts(peer!), [], "a mark that did not rise sends nothing");
    await s.control.member({ conversationId: direct, account: "46002", action: "read", seq: "7" });
    for (const w of [peer!, own!, other!]) assert.deepEqual(await readReceipts(w), [`${b}:7`]);
    await s.control.member({ conversationId: direct, account: "46002", action: "read", seq: "1" });
    const listed = (await s.api(plain.accessToken, "GET", "/conversations?summary=1")).body.conversations.find((c: { id: string }) => c.id === direct);
    assert.equal(listed.lastReadSeq, "7", "the control mark never lowers either");
    [peer, own, other].forEach((w) => w!.close());
  });

  it("message readers: members other than the sender at or past the seq; at most 200 ids; members only", async () => {
    const page = (await s.api(owner.accessToken, "GET", `/conversations/${group}/messages?afterSeq=0`)).body.messages as { id: string; seq: string; text: string }[];
    const [first, secondMessage, byB] = ["第一条", "第二条", "乙说"].map((t) => page.find((m) => m.text === t)!);
    await s.control.member({ conversationId: group, account: "46002", action: "read", seq: first!.seq });
    await read(third, group, byB!.seq);
    const reply = await readers(owner, [first!.id, secondMessage!.id, byB!.id, "unknown"]);
    assert.equal(reply.status, 200);
    assert.deepEqual(
      reply.body.readers.map((r: { messageId: string; displayName: string; role: string }) => [r.messageId, r.displayName, r.role]),
      [
        [first!.id, "乙", "MEMBER"],
        [first!.id, "丙", "MEMBER"],
        [secondMessage!.id, "丙", "MEMBER"],
        [byB!.id, "丙", "MEMBER"],
      ],
    );
    assert.deepEqual(Object.keys(reply.body.readers[0]).sort(), ["accountNumber", "avatarId", "displayName", "id", "messageId", "role", "username"]);
    const many = await readers(owner, Array.from({ length: 201 }, (_, i) => `m${i}`));
    assert.equal(many.status, 400);
    assert.equal((await readers(owner, Array.from({ length: 200 }, (_, i) => `m${i}`))).status, 200);
    const wrong = await readers(owner, "all");
    assert.deepEqual([wrong.status, /messageIds/.test(wrong.body.message)], [400, true]);
    const foreign = await readers(outsider, [first!.id]);
    assert.deepEqual([foreign.status, foreign.body.error], [404, "conversation_not_found"]);
    // One who joined later has a mark past the message but never saw it.
    await s.control.member({ conversationId: group, account: "46004", action: "join" });
    const later = await readers(owner, [first!.id]);
    assert.deepEqual(later.body.readers.map((r: { displayName: string }) => r.displayName), ["乙", "丙"]);
  });

  it("hides plain members' numbers and login names from a plain member while the group restricts contact", async () => {
    const page = (await s.api(owner.accessToken, "GET", `/conversations/${group}/messages?afterSeq=0`)).body.messages as { id: string; text: string }[];
    const id = page.find((m) => m.text === "第一条")!.id;
    await s.control.member({ conversationId: group, account: "46001", action: "read" });
    const shown = async (viewer: LoginReply) =>
      ((await readers(viewer, [id])).body.readers as { displayName: string; accountNumber?: string; username?: string }[]).map((r) => [r.displayName, r.accountNumber ?? null, r.username ?? null]);
    const cases: [string, boolean, LoginReply, (string | null)[][]][] = [
      ["plain viewer, unrestricted", false, plain, [["乙", "46002", "yi"], ["丙", "46003", "bing"]]],
      ["plain viewer, restricted", true, plain, [["乙", "46002", "yi"], ["丙", null, null]]],
      ["owner viewer, restricted", true, owner, [["乙", "46002", "yi"], ["丙", "46003", "bing"]]],
    ];
    for (const [name, restricted, viewer, expected] of cases) {
      await s.control.groupSettings({ conversationId: group, memberContactRestricted: restricted });
      assert.deepEqual(await shown(viewer), expected, name);
    }
    await s.control.member({ conversationId: group, account: "46003", action: "role", role: "ADMIN" });
    assert.deepEqual(await shown(plain), [["乙", "46002", "yi"], ["丙", "46003", "bing"]], "an admin reader keeps the number");
    await s.control.member({ conversationId: group, account: "46003", action: "role", role: "MEMBER" });
    await s.control.groupSettings({ conversationId: group, memberContactRestricted: false });
  });

  it("a reply's quote turns recalled once the quoted message is recalled or deleted, in pages and around-windows", async () => {
    const post = (who: LoginReply, body: Record<string, unknown>) => s.api(who.accessToken, "POST", `/conversations/${quotes}/messages`, body);
    const recalled = (await post(owner, { clientMessageId: "q-1", text: "将撤回" })).body.message;
    const deleted = (await post(owner, { clientMessageId: "q-2", text: "将删除" })).body.message;
    const toRecalled = (await post(plain, { clientMessageId: "q-3", text: "回一", quoteMessageId: recalled.id })).body.message;
    const toDeleted = (await post(plain, { clientMessageId: "q-4", text: "回二", quoteMessageId: deleted.id })).body.message;
    assert.deepEqual([toRecalled.quote.recalled, toDeleted.quote.recalled], [false, false]);
    await s.api(owner.accessToken, "POST", `/conversations/${quotes}/recall`, { messageId: recalled.id });
    await s.api(owner.accessToken, "POST", `/conversations/${quotes}/delete`, { messageId: deleted.id, scope: "EVERYONE" });
    const quoteOf = (list: { id: string; quote: { recalled: boolean; summary: string } | null }[], id: string) => {
      const q = list.find((m) => m.id === id)!.quote!;
      return [q.recalled, q.summary];
    };
    const page = (await s.api(plain.accessToken, "GET", `/conversations/${quotes}/messages?afterSeq=0`)).body.messages;
    const around = (await s.api(plain.accessToken, "GET", `/conversations/${quotes}/messages?aroundMessageId=${toRecalled.id}`)).body.messages;
    for (const list of [page, around]) {
      assert.deepEqual(quoteOf(list, toRecalled.id), [true, "原消息已撤回"]);
      assert.deepEqual(quoteOf(list, toDeleted.id), [true, "原消息已删除"]);
    }
  });
});
