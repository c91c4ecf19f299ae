import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { LoginReply, Socket, Standin } from "../client.ts";
import { authedSocket, seededStandin } from "./helpers.ts";

const LIKE = "\u{1F44D}";

describe("reactions and pinned messages", () => {
  let s: Standin;
  let direct: string;
  let group: string;
  let assistant: string;
  let owner: LoginReply;
  let admin: LoginReply;
  let member: LoginReply;
  let outsider: LoginReply;

  before(async () => {
    const seeded = await seededStandin(["47001", "47002", "47003", "47004"], {
      users: [
        { accountNumber: "47001", displayName: "甲", password: "pw-a-47001" },
        { accountNumber: "47002", displayName: "乙", password: "pw-b-47002" },
        { accountNumber: "47003", displayName: "丙", password: "pw-c-47003" },
        { accountNumber: "47004", displayName: "丁", password: "pw-d-47004" },
      ],
      conversations: [
        { kind: "direct", members: ["47001", "47002"], messages: [{ from: "47002", text: "你好" }] },
        { kind: "group", name: "置顶群", members: [{ account: "47001", role: "OWNER" }, { account: "47002", role: "ADMIN" }, "47003"], generate: { count: 3, from: ["47003"] } },
      ],
    });
    s = seeded.s;
    [direct, group] = seeded.conversations as [string, string];
    [owner, admin, member, outsider] = seeded.sessions;
    const list = await s.api(owner.accessToken, "GET", "/conversations?summary=1");
    assistant = list.body.conversations.find((x: { otherUser?: { isFileAssistant: boolean } }) => x.otherUser?.isFileAssistant).id;
  });

  after(() => s.stop());

  const send = async (who: LoginReply, conversation: string, text: string) =>
    (await s.api(who.accessToken, "POST", `/conversations/${conversation}/messages`, { clientMessageId: `c-${Math.random()}`, text })).body.message.id as string;
  const react = (who: LoginReply, conversation: string, messageId: string, emoji: string, selected: boolean) =>
    s.api(who.accessToken, "PUT", `/conversations/${conversation}/reactions`, { messageId, emoji, selected });
  const query = (who: LoginReply, conversation: string, messageIds: unknown) => s.api(who.accessToken, "POST", `/conversations/${conversation}/reactions/query`, { messageIds });
  const pin = (who: LoginReply, conversation: string, messageId: string, scope: string, remove = false, pinId?: string) =>
    s.api(who.accessToken, "POST", `/conversations/${conversation}/pins`, { messageId, scope, remove, ...(pinId ? { pinId } : {}) });
  const pins = (who: LoginReply, conversation: string, query = "afterSeq=0") => s.api(who.accessToken, "GET", `/conversations/${conversation}/pins?${query}`);
  const receipts = async (socket: Socket, kind: string) => {
    const out: string[] = [];
    for (;;) {
      let got;
      try {
        got = await socket.next(300);
      } catch {
        return out;
      }
      if (got.body.case === "receipt" && got.body.value.kind === kind) out.push(got.body.value.messageId);
    }
  };

  it("queries at most 100 messages, members only", async () => {
    const id = await send(owner, direct, "查询");
    const ids = Array.from({ length: 101 }, (_, i) => `m${i}`);
    const refused = await query(owner, direct, ids);
    assert.deepEqual([refused.status, refused.body.error], [400, "too_many_messages"]);
    const ok = await query(owner, direct, [id, "unknown"]);
    assert.deepEqual([ok.status, ok.body], [200, { [id]: [] }]);
    const stranger = await query(outsider, direct, [id]);
    assert.deepEqual([stranger.status, stranger.body.error], [404, "conversation_not_found"]);
  });

  it("sets, never toggles: twice is once, with one receipt; 🤩 is taken, 🦄 refused", async () => {
    const id = await send(owner, direct, "回应我");
    const socket = await authedSocket(s, owner.accessToken);
    try {
      await receipts(socket, "REACTIONS");
      for (let i = 0; i < 2; i++) assert.deepEqual((await react(admin, direct, id, LIKE, true)).body, { ok: true });
      assert.deepEqual(await receipts(socket, "REACTIONS"), [id]);
      assert.deepEqual((await query(owner, direct, [id])).body[id], [{ emoji: LIKE, count: 1, mine: false }]);
      assert.deepEqual((await query(admin, direct, [id])).body[id], [{ emoji: LIKE, count: 1, mine: true }]);
      assert.equal((await react(owner, direct, id, "\u{1F929}", true)).status, 200);
      const unicorn = await react(owner, direct, id, "\u{1F984}", true);
      assert.deepEqual([unicorn.status, unicorn.body.error], [400, "invalid_reaction"]);
      await react(admin, direct, id, LIKE, false);
      await react(admin, direct, id, LIKE, false);
      assert.deepEqual((await query(owner, direct, [id])).body[id], [{ emoji: "\u{1F929}", count: 1, mine: true }]);
      assert.equal((await receipts(socket, "REACTIONS")).length, 2, "the 🤩 and the one real removal");
    } finally {
      socket.close();
    }
  });

  it("refuses reactions on recalled messages", async () => {
    const id = await send(owner, direct, "撤回我");
    await s.api(owner.accessToken, "POST", `/conversations/${direct}/recall`, { messageId: id });
    const refused = await react(admin, direct, id, LIKE, true);
    assert.deepEqual([refused.status, refused.body.error], [404, "message_not_found"]);
    assert.deepEqual((await query(owner, direct, [id])).body, {});
  });

  it("lets managers pin for everyone: direct, owner, admin; not a member or the file assistant", async () => {
    const cases: [string, LoginReply, string, number][] = [
      ["direct", admin, direct, 204],
      ["owner", owner, group, 204],
      ["admin", admin, group, 204],
      ["member", member, group, 403],
      ["file assistant", owner, assistant, 403],
    ];
    for (const [name, who, conversation, status] of cases) {
      const id = await send(who, conversation, `置顶 ${name}`);
      const reply = await pin(who, conversation, id, "EVERYONE");
      assert.equal(reply.status, status, name);
      if (status === 403) assert.equal(reply.body.error, "message_pin_forbidden", name);
    }
  });

  it("lists EVERYONE pins and the caller's own SELF pins, with events in the window", async () => {
    const id = await send(member, group, "私人置顶");
    const before = (await pins(owner, group)).body;
    assert.equal((await pin(member, group, id, "SELF")).status, 204);
    const mine = (await pins(member, group)).body;
    const self = mine.pins.find((p: { message: { id: string } }) => p.message.id === id);
    assert.deepEqual([self.scope, self.actorName], ["SELF", "丙"]);
    const event = mine.events.find((e: { pinId: string }) => e.pinId === self.id);
    assert.ok(event, "its event");
    assert.deepEqual((await pins(owner, group)).body, before, "invisible to others");
    const anchor = Number(event.anchorSeq);
    assert.ok(!(await pins(member, group, `afterSeq=${anchor + 1}`)).body.events.some((e: { pinId: string }) => e.pinId === self.id));
    assert.ok(!(await pins(member, group, `afterSeq=0&beforeSeq=${anchor - 1}`)).body.events.some((e: { pinId: string }) => e.pinId === self.id));
    const others = await pin(owner, group, id, "SELF", true, self.id);
    assert.deepEqual([others.status, others.body.error], [403, "message_pin_forbidden"], "SELF pins come off only by their owner");
    assert.equal((await pin(member, group, id, "SELF", true, self.id)).status, 204);
    assert.ok(!(await pins(member, group)).body.pins.some((p: { id: string }) => p.id === self.id));
  });

  it("a recall drops the pin and its event; PINS go to members or the actor's devices", async () => {
    const id = await send(member, group, "要撤回的置顶");
    const [to_owner, to_member] = await Promise.all([authedSocket(s, owner.accessToken), authedSocket(s, member.accessToken)]);
    try {
      await Promise.all([receipts(to_owner, "PINS"), receipts(to_member, "PINS")]);
      await pin(admin, group, id, "EVERYONE");
      assert.deepEqual(await receipts(to_owner, "PINS"), [id]);
      await pin(member, group, id, "SELF");
      assert.deepEqual(await receipts(to_owner, "PINS"), [], "a SELF pin tells only its actor");
      assert.deepEqual(await receipts(to_member, "PINS"), [id, id]);
    } finally {
      to_owner.close();
      to_member.close();
    }
    assert.ok((await pins(member, group)).body.pins.some((p: { message: { id: string } }) => p.message.id === id));
    await s.api(member.accessToken, "POST", `/conversations/${group}/recall`, { messageId: id });
    const after_recall = (await pins(member, group)).body;
    assert.ok(!after_recall.pins.some((p: { message: { id: string } }) => p.message.id === id));
    assert.ok(!after_recall.events.some((e: { message: { id: string } }) => e.message.id === id));
  });

  it("refuses a delete only for a shared pin or the requester's own private pin", async () => {
    const del = (who: LoginReply, messageId: string, scope: string) => s.api(who.accessToken, "POST", `/conversations/${group}/delete`, { messageId, scope });
    // Someone else's private pin neither blocks nor shows.
    const private_pin = await send(member, group, "丙私下置顶的");
    await pin(member, group, private_pin, "SELF");
    assert.equal((await del(owner, private_pin, "EVERYONE")).status, 204);
    // The requester's own private pin blocks the requester.
    const own = await send(member, group, "自己置顶的");
    await pin(member, group, own, "SELF");
    assert.deepEqual([(await del(member, own, "SELF")).body.error], ["message_pinned"]);
    // A shared pin blocks everyone.
    const shared = await send(member, group, "共享置顶的");
    await pin(admin, group, shared, "EVERYONE");
    const refused = await del(owner, shared, "EVERYONE");
    assert.deepEqual([refused.status, refused.body.error, refused.body.message], [400, "message_pinned", "已置顶的消息不能删除"]);
    // The control pin is a shared pin by the sender.
    const controlled = await send(member, group, "控制置顶的");
    await s.control.pinMessage({ conversationId: group, messageId: controlled });
    const listed = (await pins(owner, group)).body.pins.find((p: { message: { id: string } }) => p.message.id === controlled);
    assert.deepEqual([listed.scope, listed.actorUserId], ["EVERYONE", member.user.id]);
    assert.equal((await del(member, controlled, "SELF")).body.error, "message_pinned");
  });
});
