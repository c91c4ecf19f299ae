import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startStandin, type LoginReply, type Standin } from "../client.ts";
import { authedSocket, sleep } from "./helpers.ts";

const USERS = [
  { accountNumber: "49001", displayName: "甲", password: "pw-retention-1" },
  { accountNumber: "49002", displayName: "乙", password: "pw-retention-2" },
  { accountNumber: "49003", displayName: "丙", password: "pw-retention-3" },
];

describe("retention settings and catch-up lists", () => {
  let s: Standin;
  let a: LoginReply;
  let b: LoginReply;
  let c: LoginReply;
  let ids: Record<string, string>;
  let direct: string;
  let group: string;
  let paged: string;

  const send = async (who: LoginReply, conversation: string, text: string) => {
    const reply = await s.api(who.accessToken, "POST", `/conversations/${conversation}/messages`, { clientMessageId: `c-${Math.random()}`, text });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    return reply.body.message as { id: string; seq: string; expiresAt: string | null; retentionVersion: string };
  };
  const expiry = async (who: LoginReply, conversation: string, id: string) =>
    (await s.api(who.accessToken, "GET", `/conversations/${conversation}/message-expiry?messageId=${id}`)).body;
  const walk = async (who: LoginReply, conversation: string, list: string) => {
    const pages: { messages: { id: string; seq: string }[]; hasMore: boolean }[] = [];
    let cursor = "0";
    for (;;) {
      const reply = await s.api(who.accessToken, "GET", `/conversations/${conversation}/${list}?afterSeq=${cursor}`);
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
      pages.push(reply.body);
      if (!reply.body.hasMore) return pages;
      cursor = reply.body.messages.at(-1).seq;
    }
  };

  before(async () => {
    s = await startStandin({ catchUpPageSize: 2 });
    const seeded = await s.control.seed({
      users: USERS,
      contacts: [["49001", "49002"]],
      conversations: [
        { kind: "direct", members: ["49001", "49002"] },
        { kind: "group", name: "保留群", members: [{ account: "49001", role: "OWNER" }, "49002"] },
        {
          kind: "direct",
          members: ["49001", "49003"],
          messages: [
            { from: "49003", text: "one" },
            { from: "49003", text: "two", deletedFor: ["49001"] },
            { from: "49003", text: "three", deletedForEveryone: true },
            { from: "49003", text: "four", recalled: true },
            { from: "49003", text: "five", deletedFor: ["49001"] },
            { from: "49003", text: "six", deletedFor: ["49003"] },
          ],
        },
      ],
    });
    ids = seeded.users;
    [direct, group, paged] = seeded.conversations as [string, string, string];
    [a, b, c] = await Promise.all(USERS.map((u) => s.signIn(u.accountNumber, u.password)));
  });

  after(() => s.stop());

  it("a setting is null until set, takes the five values and refuses others", async () => {
    const path = `/message-retention/CONTACT/${ids["49002"]}`;
    assert.deepEqual((await s.api(a.accessToken, "GET", path)).body, { retention: null });
    for (const value of ["read3", "1d", "3d", "1m", "3m"]) {
      assert.equal((await s.api(a.accessToken, "PUT", path, { retention: value })).status, 200);
      assert.deepEqual((await s.api(a.accessToken, "GET", path)).body, { retention: value });
    }
    for (const bad of ["7d", null, 3]) {
      const reply = await s.api(a.accessToken, "PUT", path, { retention: bad });
      assert.equal(reply.status, 400);
      assert.equal(reply.body.error, "invalid_retention");
    }
    // The other side's setting is its own.
    assert.deepEqual((await s.api(b.accessToken, "GET", `/message-retention/CONTACT/${ids["49001"]}`)).body, { retention: null });
    // The control API stores any text.
    await s.control.setRetentionSetting({ userId: ids["49001"]!, kind: "GROUP", targetId: group, retention: "7d" });
    assert.deepEqual((await s.api(a.accessToken, "GET", `/message-retention/GROUP/${group}`)).body, { retention: "7d" });
    await s.control.setRetentionSetting({ userId: ids["49001"]!, kind: "GROUP", targetId: group, retention: null });
    await s.api(a.accessToken, "PUT", path, { retention: "3m" });
  });

  it("answers 404 for a non-contact, a foreign group and an unknown kind", async () => {
    const cases: [LoginReply, string, string][] = [
      [a, `/message-retention/CONTACT/${ids["49003"]}`, "contact_not_found"],
      [c, `/message-retention/GROUP/${group}`, "conversation_not_found"],
      [a, `/message-retention/GROUP/${direct}`, "conversation_not_found"],
      [a, `/message-retention/USER/${ids["49002"]}`, "not_found"],
    ];
    for (const [who, path, code] of cases) {
      for (const [method, suffix, body] of [["GET", "", undefined], ["PUT", "", { retention: "1d" }], ["POST", "/history", { retention: "1d" }]] as const) {
        const reply = await s.api(who.accessToken, method, path + suffix, body);
        assert.equal(reply.status, 404, `${method} ${path}${suffix}`);
        assert.equal(reply.body.error, code);
      }
    }
  });

  it("stamps the setter's new messages with the chosen time and version 1", async () => {
    await s.api(a.accessToken, "PUT", `/message-retention/GROUP/${group}`, { retention: "1d" });
    const mine = await send(a, group, "一天后删除");
    assert.equal(mine.retentionVersion, "1");
    assert.ok(Math.abs(Date.parse(mine.expiresAt!) - Date.now() - 86_400_000) < 10_000);
    assert.equal((await expiry(b, group, mine.id)).retention, "1d");
    // The other member's messages are not stamped.
    const theirs = await send(b, group, "不删除");
    assert.equal(theirs.expiresAt, null);
    assert.equal(theirs.retentionVersion, "0");
  });

  it("expires by the service clock", async () => {
    const mine = await send(a, group, "会过期");
    await s.control.setClockOffset(86_400_000 + 60_000);
    try {
      // Tokens run out over a day: a fresh session under the moved clock.
      const later = await s.signIn(USERS[1]!.accountNumber, USERS[1]!.password);
      const page = await s.api(later.accessToken, "GET", `/conversations/${group}/messages?afterSeq=0&limit=100`);
      assert.equal(page.status, 200, JSON.stringify(page.body));
      assert.ok(!page.body.messages.some((m: { id: string }) => m.id === mine.id));
      const states = (await walk(later, group, "retention-state")).flatMap((p) => p.messages) as unknown as { id: string; deleted: boolean }[];
      assert.equal(states.find((e) => e.id === mine.id)?.deleted, true);
    } finally {
      await s.control.setClockOffset(0);
    }
  });

  it("read3: the first read by another member stamps 3 minutes and sends RETENTION_SET", async () => {
    await s.api(a.accessToken, "PUT", `/message-retention/CONTACT/${ids["49002"]}`, { retention: "read3" });
    const message = await send(a, direct, "阅后即焚");
    assert.equal(message.expiresAt, null);
    assert.equal(message.retentionVersion, "1");
    const socket = await authedSocket(s, a.accessToken);
    try {
      const read = await s.api(b.accessToken, "POST", `/conversations/${direct}/read`, { seq: message.seq });
      assert.equal(read.status, 200, JSON.stringify(read.body));
      let receipt;
      for (let i = 0; i < 5 && !receipt; i++) {
        const e = await socket.next(2_000);
        if (e.body.case === "receipt" && e.body.value.kind === "RETENTION_SET") receipt = e.body.value;
      }
      assert.ok(receipt, "RETENTION_SET arrives");
      assert.equal(receipt.messageId, message.id);
      assert.equal(receipt.seq, 2n);
      const state = await expiry(a, direct, message.id);
      assert.equal(state.expiresAt, receipt.occurredAt);
      assert.ok(Math.abs(Date.parse(state.expiresAt) - Date.now() - 180_000) < 10_000);
      // A second read changes nothing.
      await s.api(b.accessToken, "POST", `/conversations/${direct}/read`, { seq: message.seq });
      assert.equal((await expiry(a, direct, message.id)).expiresAt, state.expiresAt);
    } finally {
      socket.close();
    }
  });

  it("/history restamps the caller's earlier messages and tells the members", async () => {
    const before = await send(b, direct, "乙的旧消息");
    await s.api(b.accessToken, "POST", `/conversations/${direct}/read`, { seq: before.seq });
    const socket = await authedSocket(s, a.accessToken);
    try {
      const none = await s.api(c.accessToken, "POST", `/message-retention/CONTACT/${ids["49001"]}/history`, { retention: "1d" });
      assert.equal(none.status, 404);
      const applied = await s.api(b.accessToken, "POST", `/message-retention/CONTACT/${ids["49001"]}/history`, { retention: "3d" });
      assert.deepEqual(applied.body, { appliedCount: 1 });
      const state = await expiry(a, direct, before.id);
      assert.equal(state.retention, "3d");
      let kinds: string[] = [];
      for (let i = 0; i < 5 && !kinds.includes("RETENTION"); i++) {
        const e = await socket.next(2_000);
        if (e.body.case === "receipt") kinds = [...kinds, e.body.value.kind];
      }
      assert.ok(kinds.includes("RETENTION"));
      const bad = await s.api(b.accessToken, "POST", `/message-retention/CONTACT/${ids["49001"]}/history`, { retention: "1w" });
      assert.equal(bad.body.error, "invalid_retention");
    } finally {
      socket.close();
    }
  });

  it("deletions list what the caller lost, by seq in pages of 2; members only", async () => {
    const pages = await walk(a, paged, "deletions");
    assert.deepEqual(pages.map((p) => p.messages.map((m) => m.seq)), [["2", "3"], ["5"]]);
    assert.deepEqual(pages.map((p) => p.hasMore), [true, false]);
    // Cleared history joins the list.
    await s.api(c.accessToken, "POST", `/conversations/${paged}/clear-history`);
    const all = (await walk(a, paged, "deletions")).flatMap((p) => p.messages.map((m) => m.seq));
    assert.deepEqual(all, ["1", "2", "3", "4", "5", "6"]);
    const outsider = await s.api(b.accessToken, "GET", `/conversations/${paged}/deletions?afterSeq=0`);
    assert.equal(outsider.status, 404);
    assert.equal(outsider.body.error, "conversation_not_found");
    assert.equal((await s.api(a.accessToken, "GET", `/conversations/${paged}/deletions?afterSeq=x`)).status, 400);
  });

  it("recalls list the recalled forms after the cursor", async () => {
    const first = await send(a, group, "撤回一");
    const second = await send(a, group, "撤回二");
    for (const m of [first, second]) await s.api(a.accessToken, "POST", `/conversations/${group}/recall`, { messageId: m.id });
    const list = (await walk(b, group, "recalls")).flatMap((p) => p.messages) as unknown as { id: string; text: string | null; recalledAt: string }[];
    assert.deepEqual(list.map((m) => m.id), [first.id, second.id]);
    assert.ok(list.every((m) => m.text === null && typeof m.recalledAt === "string"));
    const after = await s.api(b.accessToken, "GET", `/conversations/${group}/recalls?afterSeq=${second.seq}`);
    assert.deepEqual(after.body, { messages: [], hasMore: false });
  });

  it("a canned 2xx answer stands in for the real page; other 2xx need a body", async () => {
    const stuck = { messages: [{ id: "x", seq: "1" }], hasMore: true };
    await s.control.queueFailure({ path: `/conversations/${paged}/deletions`, status: 200, body: stuck, count: 2 });
    for (let i = 0; i < 2; i++) assert.deepEqual((await s.api(a.accessToken, "GET", `/conversations/${paged}/deletions?afterSeq=0`)).body, stuck);
    assert.notDeepEqual((await s.api(a.accessToken, "GET", `/conversations/${paged}/deletions?afterSeq=0`)).body, stuck);
    await assert.rejects(s.control.queueFailure({ path: "*", status: 200 }));
    await sleep(0);
  });
});
