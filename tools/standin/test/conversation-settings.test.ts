import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { LoginReply, Socket, Standin } from "../client.ts";
import { api, seededStandin } from "./helpers.ts";

describe("conversation settings: pin, notifications, hide and clear history", () => {
  let s: Standin;
  let a: LoginReply;
  let b: LoginReply;
  let c: LoginReply;
  let users: Record<string, string>;
  let direct: string;
  let group: string;
  let spare: string;

  before(async () => {
    const seeded = await seededStandin(["43001", "43002", "43003"], {
      users: [
        { accountNumber: "43001", displayName: "甲", password: "pw-a-43001" },
        { accountNumber: "43002", displayName: "乙", password: "pw-b-43002" },
        { accountNumber: "43003", displayName: "丙", password: "pw-c-43003" },
      ],
      contacts: [["43001", "43002"]],
      conversations: [
        { kind: "direct", members: ["43001", "43002"], messages: [{ from: "43002", text: "一" }, { from: "43001", text: "二" }] },
        { kind: "group", name: "小组", members: [{ account: "43001", role: "OWNER" }, "43002", "43003"], messages: [{ from: "43001", text: "我的" }, { from: "43002", text: "乙的" }, { from: "43001", text: "我的二" }] },
        { kind: "direct", members: ["43002", "43003"], messages: [{ from: "43003", text: "别处" }] },
      ],
    });
    s = seeded.s;
    users = seeded.users;
    [direct, group, spare] = seeded.conversations as [string, string, string];
    [a, b, c] = seeded.sessions;
  });

  after(() => s.stop());

  const listed = async (token: string) => (await s.api(token, "GET", "/conversations?summary=1")).body;
  const entry = async (token: string, id: string) => (await listed(token)).conversations.find((x: { id: string }) => x.id === id);

  it("a PATCH from the page's origin passes the preflight and its body is read", async () => {
    const origin = "quorvin://localhost";
    const pre = await api(s, `/conversations/${direct}/pin`, {
      method: "OPTIONS",
      origin,
      headers: { "Access-Control-Request-Method": "PATCH", "Access-Control-Request-Headers": "authorization,content-type" },
    });
    assert.equal(pre.status, 204);
    assert.match(pre.headers.get("access-control-allow-methods")!, /\bPATCH\b/);
    const res = await api(s, `/conversations/${direct}/pin`, { method: "PATCH", origin, token: a.accessToken, body: { pinned: true } });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("access-control-allow-origin"), origin);
    assert.equal(typeof res.body.pinnedAt, "string");
  });

  it("pins with a renewed time, unpins to null, and mutes; the list reflects each", async () => {
    const first = await s.api(a.accessToken, "PATCH", `/conversations/${group}/pin`, { pinned: true });
    await new Promise((r) => setTimeout(r, 5));
    const again = await s.api(a.accessToken, "PATCH", `/conversations/${group}/pin`, { pinned: true });
    assert.equal(first.status, 200);
    assert.ok(Date.parse(again.body.pinnedAt) > Date.parse(first.body.pinnedAt), "each pin renews the time");
    assert.equal((await entry(a.accessToken, group)).pinnedAt, again.body.pinnedAt);
    const unpinned = await s.api(a.accessToken, "PATCH", `/conversations/${group}/pin`, { pinned: false });
    assert.deepEqual(unpinned.body, { pinnedAt: null });
    assert.equal((await entry(a.accessToken, group)).pinnedAt, null);
    assert.equal((await entry(b.accessToken, group)).pinnedAt, null, "the settings are the member's own");

    const muted = await s.api(a.accessToken, "PATCH", `/conversations/${group}/notifications`, { muted: true });
    assert.deepEqual(muted.body, { notificationMuted: true });
    const list = await listed(a.accessToken);
    assert.ok(list.notificationMutedConversationIds.includes(group));
    assert.equal(list.conversations.find((x: { id: string }) => x.id === group).notificationMuted, true);
    await s.api(a.accessToken, "PATCH", `/conversations/${group}/notifications`, { muted: false });
    assert.ok(!(await listed(a.accessToken)).notificationMutedConversationIds.includes(group));
  });

  it("refuses bodies of the wrong type naming the member, and non-members with 404", async () => {
    for (const [path, body, member] of [
      ["pin", { pinned: "yes" }, "pinned"],
      ["pin", {}, "pinned"],
      ["notifications", { muted: 1 }, "muted"],
    ] as const) {
      const res = await s.api(a.accessToken, "PATCH", `/conversations/${direct}/${path}`, body);
      assert.equal(res.status, 400, path);
      assert.match(res.body.message, new RegExp(member));
    }
    for (const [method, path, body] of [
      ["PATCH", "pin", { pinned: true }],
      ["PATCH", "notifications", { muted: true }],
      ["POST", "hide", undefined],
      ["POST", "clear-history", undefined],
    ] as const) {
      const res = await s.api(a.accessToken, method, `/conversations/${spare}/${path}`, body);
      assert.deepEqual([res.status, res.body.error], [404, "conversation_not_found"], path);
    }
  });

  it("hides a conversation through its current seq until a newer message arrives", async () => {
    const before = await entry(b.accessToken, spare);
    const hidden = await s.api(b.accessToken, "POST", `/conversations/${spare}/hide`);
    assert.deepEqual(hidden.body, { hiddenThroughSeq: before.nextSeq });
    let list = await listed(b.accessToken);
    assert.ok(list.hiddenConversationIds.includes(spare));
    assert.ok(!list.conversations.some((x: { id: string }) => x.id === spare));
    await s.control.send({ userId: users["43003"]!, conversationId: spare, text: "又来了" });
    list = await listed(b.accessToken);
    assert.ok(!list.hiddenConversationIds.includes(spare));
    assert.equal(list.conversations.find((x: { id: string }) => x.id === spare).lastMessage.text, "又来了");
  });

  const receipts = async (socket: Socket, count: number) => {
    const out: string[] = [];
    for (let i = 0; i < count; i++) {
      const got = await socket.next();
      assert.equal(got.body.case, "receipt");
      if (got.body.case === "receipt") out.push(`${got.body.value.kind}:${got.body.value.messageId}`);
    }
    assert.ok(await socket.silent(), "no further receipt");
    return out.sort();
  };

  it("clears a group's own messages and a direct conversation's for both, with a DELETE receipt per message to every member", async () => {
    const pageOf = async (token: string, id: string) => (await s.api(token, "GET", `/conversations/${id}/messages`)).body.messages as { id: string; text: string }[];
    const groupBefore = await pageOf(a.accessToken, group);
    const mine = groupBefore.filter((m) => m.text.startsWith("我的")).map((m) => `DELETE:${m.id}`).sort();
    const sockets = await Promise.all([a, b, c].map((who) => s.socket(who.accessToken)));
    await Promise.all(sockets.map((w) => w.drain()));
    const cleared = await s.api(a.accessToken, "POST", `/conversations/${group}/clear-history`);
    assert.equal(cleared.status, 204);
    for (const w of sockets) assert.deepEqual(await receipts(w, 2), mine);
    assert.deepEqual((await pageOf(b.accessToken, group)).map((m) => m.text), ["乙的"]);

    const directBefore = (await pageOf(b.accessToken, direct)).map((m) => `DELETE:${m.id}`).sort();
    assert.equal(directBefore.length, 2);
    const res = await s.api(b.accessToken, "POST", `/conversations/${direct}/clear-history`);
    assert.equal(res.status, 204);
    assert.deepEqual(await receipts(sockets[0]!, 2), directBefore);
    assert.deepEqual(await receipts(sockets[1]!, 2), directBefore);
    assert.ok(await sockets[2]!.silent(), "a non-member hears nothing");
    assert.deepEqual(await pageOf(a.accessToken, direct), []);
    assert.deepEqual(await pageOf(b.accessToken, direct), []);
    sockets.forEach((w) => w.close());
  });
});
