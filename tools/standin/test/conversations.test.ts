import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startStandin, type LoginReply, type Standin } from "../client.ts";
import { seededStandin } from "./helpers.ts";
import { loadFixture } from "../src/store.ts";

const ISO = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const PAST = "2020-01-01T00:00:00.000Z";
const FUTURE = "2099-01-01T00:00:00.000Z";

describe("conversations and messages", () => {
  let s: Standin;
  let r: LoginReply;
  let other: LoginReply;
  let ids: Record<string, string>;
  let groupId: string;
  let directId: string;

  const list = async (token = r.accessToken, query = "?summary=1") => (await s.api(token, "GET", `/conversations${query}`)).body;
  const page = async (id: string, token = r.accessToken) => (await s.api(token, "GET", `/conversations/${id}/messages?afterSeq=0&limit=100`)).body;

  before(async () => {
    const seeded = await seededStandin(["30001", "30003"], {
      users: [
        { accountNumber: "30001", displayName: "读者", password: "pw-reader-1" },
        { accountNumber: "30002", displayName: "作者", password: "pw-writer-2" },
        { accountNumber: "30003", displayName: "旁人", password: "pw-other-3" },
      ],
      contacts: [["30001", "30002"]],
      conversations: [
        {
          kind: "group",
          name: "可见性",
          members: [{ account: "30002", role: "OWNER" }, { account: "30001", clearedThroughSeq: "2", historyStartSeq: "2" }],
          joinNotices: true,
          messages: [
            { from: "30002", text: "cleared" },
            { from: "30002", text: "deleted for R", deletedFor: ["30001"] },
            { from: "30002", text: "expired", expiresAt: PAST },
            { from: "30002", text: "recalled", recalled: true },
            { from: "30002", text: "deleted for all", deletedForEveryone: true },
            { from: "30002", text: "quotes the recall", quote: 3 },
            { from: "30002", text: "quotes a deleted one", quote: 1 },
            { from: "30002", text: "  last   one\n", expiresAt: FUTURE },
          ],
        },
        { kind: "direct", members: ["30001", "30002"], messages: [{ from: "30002", file: { filename: "报告.pdf", size: "12" } }] },
      ],
    });
    s = seeded.s;
    ids = seeded.users;
    [groupId, directId] = seeded.conversations as [string, string];
    [r, other] = seeded.sessions;
  });

  after(() => s.stop());

  it("shows R only what R may see, recalled messages in their recalled form and marked quotes", async () => {
    const { messages } = await page(groupId);
    const byText = (t: string) => messages.find((m: any) => m.text === t);
    // seq 1 is the join notice, below R's history; 2 is cleared for R; the deleted and expired ones are gone.
    assert.deepEqual(
      messages.map((m: any) => m.seq),
      ["5", "7", "8", "9"],
    );
    const recalled = messages.find((m: any) => m.seq === "5");
    assert.equal(recalled.text, null);
    assert.deepEqual(recalled.files, []);
    assert.match(recalled.recalledAt, ISO);
    assert.deepEqual(
      [byText("quotes the recall").quote, byText("quotes a deleted one").quote].map((q: any) => [q.recalled, q.summary]),
      [
        [true, "原消息已撤回"],
        [true, "原消息已删除"],
      ],
    );
    const writerView = await page(groupId, (await s.signIn("30002", "pw-writer-2")).accessToken);
    assert.equal(writerView.messages.length, 7, "the writer sees its own history but not the expired or deleted-for-all ones");
  });

  it("numbers messages from 1 without gaps, notices included, with service times and distinct ids", async () => {
    const writer = await s.signIn("30002", "pw-writer-2");
    const { messages } = await page(groupId, writer.accessToken);
    // Gaps only where the writer's view leaves out the expired (4) and the deleted-for-all (6) ones.
    assert.deepEqual(messages.map((m: any) => m.seq), ["1", "2", "3", "5", "7", "8", "9"]);
    const notice = messages[0];
    assert.equal(notice.id, notice.clientMessageId);
    assert.equal("senderDeviceId" in notice, false);
    assert.equal(notice.senderUserId, ids["30001"]);
    assert.equal(notice.text, "读者 加入了群聊");
    for (const m of messages.slice(1)) {
      assert.notEqual(m.id, m.clientMessageId);
      assert.match(m.acceptedAt, ISO);
      assert.equal(typeof m.seq, "string");
    }
    const { body } = await s.api(writer.accessToken, "GET", `/conversations/${directId}/messages?beforeSeq=100&limit=10`);
    assert.deepEqual(body.messages[0].file.size, "12");
    assert.equal(typeof body.messages[0].file.chunkSize, "number");
  });

  it("lists R's conversations with unread counts, the newest visible message, presence and the file assistant", async () => {
    const socket = await s.socket((await s.signIn("30002", "pw-writer-2")).accessToken);
    try {
      const reply = await list();
      const group = reply.conversations.find((c: any) => c.id === groupId);
      assert.equal(group.kind, "GROUP");
      assert.equal(group.nextSeq, "9");
      assert.equal(group.historyStartSeq, "2");
      assert.deepEqual(group.lastMessage.text, "last one");
      assert.equal(group.lastMessage.expiresAt, FUTURE);
      assert.equal(group.unreadCount, 4);
      assert.equal(group.group.onlineMemberCount, 1);
      assert.equal(group.group.ownerUserId, ids["30002"]);
      const direct = reply.conversations.find((c: any) => c.id === directId);
      assert.equal(direct.lastMessage.text, "[文件] 报告.pdf");
      assert.deepEqual([direct.otherUser.id, direct.otherUser.online, direct.otherUser.isFileAssistant], [ids["30002"], true, false]);
      const assistant = reply.conversations.find((c: any) => c.otherUser?.isFileAssistant);
      assert.equal(assistant.otherUser.id, ids["30001"]);
      assert.match(assistant.createdAt, ISO);
      const counts = (await s.api(r.accessToken, "GET", "/conversations/group-online-counts")).body.counts;
      assert.deepEqual(counts, { [groupId]: 1 });
    } finally {
      socket.close();
    }
  });

  it("answers 404 conversation_not_found to a non-member", async () => {
    const res = await s.api(other.accessToken, "GET", `/conversations/${groupId}/messages?afterSeq=0&limit=10`);
    assert.equal(res.status, 404);
    assert.equal(res.body.error, "conversation_not_found");
    assert.equal((await list(other.accessToken)).conversations.some((c: any) => c.id === groupId), false);
  });

  it("keeps hidden and muted conversations apart in the summary, and lists hidden ones in the full list", async () => {
    await s.control.member({ conversationId: directId, account: "30001", action: "hide" });
    await s.control.member({ conversationId: groupId, account: "30001", action: "mute" });
    const summary = await list();
    assert.deepEqual(summary.hiddenConversationIds, [directId]);
    assert.equal(summary.conversations.some((c: any) => c.id === directId), false);
    assert.deepEqual(summary.notificationMutedConversationIds, [groupId]);
    assert.equal((await list(r.accessToken, "")).conversations.some((c: any) => c.id === directId), true);
    await s.control.member({ conversationId: directId, account: "30001", action: "unhide" });
  });

  it("a member who leaves and rejoins starts a new history after a join notice", async () => {
    await s.control.member({ conversationId: groupId, account: "30001", action: "leave" });
    assert.equal((await page(groupId)).error, "conversation_not_found");
    await s.control.member({ conversationId: groupId, account: "30001", action: "join" });
    const group = (await list()).conversations.find((c: any) => c.id === groupId);
    assert.equal(group.historyStartSeq, "10");
    assert.deepEqual((await page(groupId)).messages.map((m: any) => [m.seq, m.text]), [["10", "读者 加入了群聊"]]);
  });

  it("a deleted peer leaves the conversation listed without otherUser", async () => {
    await s.control.seed({ users: [{ accountNumber: "30009", displayName: "将删除", password: "pw-gone-9" }], conversations: [{ kind: "direct", members: ["30001", "30009"] }] });
    await s.control.deleteAccount("30009");
    const orphans = (await list()).conversations.filter((c: any) => c.kind === "DIRECT" && !c.otherUser);
    assert.equal(orphans.length, 1);
  });

  it("refuses a malformed seed naming the member, applying nothing", async () => {
    for (const [seed, text] of [
      [{ conversations: [{ kind: "group", name: "x", members: ["30001", "99999"] }] }, "conversations[0].members[1].account: unknown member 99999"],
      [{ conversations: [{ kind: "group", name: "x", members: ["30001"], messages: [{ from: "30001", expiresAt: "soon" }] }] }, "conversations[0].messages[0].expiresAt"],
      [{ users: [{ accountNumber: "30100", displayName: "a", password: "p" }], requests: [{ from: "30100", to: "404040" }] }, "requests[0].to: unknown member 404040"],
    ] as const) {
      await assert.rejects(s.control.seed(seed as never), (e: Error) => e.message.includes("invalid_seed") && e.message.includes(text));
    }
    const users = await s.control.users();
    assert.equal(users.users.some((u) => u.accountNumber === "30100"), false);
  });
});

describe("friend requests, failures and counters", () => {
  let s: Standin;
  before(async () => {
    s = await startStandin();
  });
  after(() => s.stop());

  it("serves the demo: a direct chat with 60 messages and 12 unread, the group with join notices, the file assistant, one request", async () => {
    const me = await s.signIn("10001", "demo-password-1");
    const { conversations } = (await s.api(me.accessToken, "GET", "/conversations?summary=1")).body;
    const direct = conversations.find((c: any) => c.otherUser?.accountNumber === "10002");
    assert.deepEqual([direct.nextSeq, direct.unreadCount, direct.lastMessage.seq], ["60", 12, "60"]);
    const group = conversations.find((c: any) => c.group?.name === "产品讨论组");
    assert.equal(group.group.memberCount, 3);
    const page = (await s.api(me.accessToken, "GET", `/conversations/${group.id}/messages?afterSeq=0&limit=10`)).body.messages;
    assert.deepEqual(page.slice(0, 2).map((m: any) => m.text), ["陈明远 加入了群聊", "王淑芬 加入了群聊"]);
    assert.equal(conversations.filter((c: any) => c.otherUser?.isFileAssistant).length, 1);
    const { incoming } = (await s.api(me.accessToken, "GET", "/contact-requests?scope=incoming")).body;
    assert.equal(incoming.length, 1);
    assert.deepEqual(Object.keys(incoming[0]).sort(), ["createdAt", "id", "message", "source", "sourceGroupName", "user"]);
    assert.equal(incoming[0].user.displayName, "王淑芬");
    assert.equal((await s.api(me.accessToken, "GET", "/contact-requests?scope=outgoing")).status, 400);
  });

  it("orders pending requests newest first", async () => {
    await s.control.seed({
      users: [{ accountNumber: "40001", displayName: "甲", password: "pw-40001" }],
      requests: [
        { from: "10002", to: "40001", createdAt: "2026-01-01T00:00:00.000Z" },
        { from: "10003", to: "40001", createdAt: "2026-03-01T00:00:00.000Z" },
      ],
    });
    const me = await s.signIn("40001", "pw-40001");
    const { incoming } = (await s.api(me.accessToken, "GET", "/contact-requests?scope=incoming")).body;
    assert.deepEqual(incoming.map((i: any) => i.user.displayName), ["王淑芬", "陈明远"]);
  });

  it("fails paths matched by a pattern, holds replies back by delayMs, and counts per session", async () => {
    const a = await s.signIn("10001", "demo-password-1");
    const b = await s.signIn("10002", "demo-password-2");
    await s.control.queueFailure({ path: "/conversations/*/messages", kind: "503", count: 1 });
    const failed = await s.api(a.accessToken, "GET", "/conversations/x/messages?afterSeq=0");
    assert.equal(failed.status, 503);
    await s.control.queueFailure({ path: "/conversations?summary=1", delayMs: 300 });
    const started = Date.now();
    const late = await s.api(a.accessToken, "GET", "/conversations?summary=1");
    assert.equal(late.status, 200);
    assert.ok(Date.now() - started >= 290, "the real reply came late");
    const plain = await s.api(a.accessToken, "GET", "/conversations");
    assert.equal(plain.status, 200);
    await s.api(b.accessToken, "GET", "/conversations?summary=1");
    const own = await s.control.counters(a.sessionId);
    assert.deepEqual(own, { "GET /conversations/x/messages": 1, "GET /conversations": 2 });
    assert.equal((await s.control.counters(b.sessionId))["GET /conversations"], 1);
  });
});

describe("fixture files", () => {
  it("refuses a fixture naming an unknown member, and one with a bad role", () => {
    const dir = mkdtempSync(path.join(tmpdir(), "standin-fixture-"));
    const write = (name: string, value: unknown) => {
      const file = path.join(dir, name);
      writeFileSync(file, JSON.stringify(value));
      return file;
    };
    const users = [{ accountNumber: "10001", displayName: "a", password: "p" }];
    assert.throws(() => loadFixture(write("a.json", { users, conversations: [{ kind: "direct", members: ["10001", "77777"] }] })), /conversations\[0\]\.members\[1\]\.account: unknown member 77777/);
    assert.throws(() => loadFixture(write("b.json", { users, conversations: [{ kind: "group", name: "g", members: [{ account: "10001", role: "KING" }] }] })), /conversations\[0\]\.members\[0\]\.role/);
    assert.throws(() => loadFixture(write("c.json", { users: {} })), /"users" must be a list/);
  });
});
