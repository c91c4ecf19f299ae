import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { LoginReply, Socket, Standin } from "../client.ts";
import { seededStandin } from "./helpers.ts";

describe("message pages, search and fan-out", () => {
  let s: Standin;
  let a: LoginReply;
  let b: LoginReply;
  let outsider: LoginReply;
  let users: Record<string, string>;
  let big: string;
  let group: string;
  let direct: string;

  before(async () => {
    const seeded = await seededStandin(["41001", "41002", "41003"], {
      users: [
        { accountNumber: "41001", displayName: "甲", password: "pw-a-41001" },
        { accountNumber: "41002", displayName: "乙", password: "pw-b-41002" },
        { accountNumber: "41003", displayName: "丙", password: "pw-c-41003" },
      ],
      contacts: [["41001", "41002"]],
      conversations: [
        { kind: "direct", members: ["41001", "41002"], generate: { count: 260, from: ["41001", "41002"], text: "第" } },
        {
          kind: "group",
          name: "小组",
          members: [{ account: "41001", role: "OWNER" }, "41002"],
          messages: [
            { from: "41001", text: "Hello World" },
            { from: "41002", text: "nothing" },
            { from: "41002", file: { filename: "hello.PDF" } },
            { from: "41001", text: "hello again", recalled: true },
            { from: "41002", text: "HELLO hidden", deletedFor: ["41001"] },
          ],
        },
        { kind: "direct", members: ["41002", "41003"] },
      ],
    });
    s = seeded.s;
    users = seeded.users;
    [big, group, direct] = seeded.conversations as [string, string, string];
    [a, b, outsider] = seeded.sessions;
  });

  after(() => s.stop());

  const get = (path: string, token = a.accessToken) => s.api(token, "GET", path);

  it("pages are exclusive and ascending; bad parameters name themselves; non-members get conversation_not_found", async () => {
    const older = await get(`/conversations/${big}/messages?beforeSeq=11&limit=5`);
    assert.deepEqual([older.body.messages.map((m: { seq: string }) => m.seq), older.body.hasMore], [["6", "7", "8", "9", "10"], true]);
    const wide = await get(`/conversations/${big}/messages?afterSeq=0&limit=200`);
    assert.deepEqual([wide.body.messages.length, wide.body.hasMore], [200, true]);
    for (const [query, word] of [
      ["afterSeq=0&limit=201", "limit"],
      ["afterSeq=1.5", "afterSeq"],
      ["beforeSeq=-1", "beforeSeq"],
      ["beforeSeq=5&afterSeq=1", "beforeSeq"],
    ] as const) {
      const res = await get(`/conversations/${big}/messages?${query}`);
      assert.equal(res.status, 400, query);
      assert.match(res.body.message, new RegExp(word), query);
    }
    const foreign = await get(`/conversations/${big}/messages?afterSeq=0`, outsider.accessToken);
    assert.deepEqual([foreign.status, foreign.body.error], [404, "conversation_not_found"]);
  });

  it("around a message: up to 50 with the target in the middle, or message_not_found", async () => {
    const page = await get(`/conversations/${big}/messages?afterSeq=99&limit=1`);
    const target = page.body.messages[0];
    const around = await get(`/conversations/${big}/messages?aroundMessageId=${encodeURIComponent(target.id)}`);
    const seqs = around.body.messages.map((m: { seq: string }) => Number(m.seq));
    assert.deepEqual([seqs.length, seqs[0], seqs.at(-1), around.body.hasOlder, around.body.hasNewer], [50, 75, 124, true, true]);
    const edge = (await get(`/conversations/${big}/messages?afterSeq=258&limit=1`)).body.messages[0];
    const newest = await get(`/conversations/${big}/messages?aroundMessageId=${encodeURIComponent(edge.id)}`);
    assert.deepEqual([newest.body.messages.length, newest.body.hasNewer], [50, false]);
    const missing = await get(`/conversations/${big}/messages?aroundMessageId=nope`);
    assert.deepEqual([missing.status, missing.body.error], [404, "message_not_found"]);
  });

  it("search finds visible text and file names case-insensitively, pages with a scanned cursor, and answers indexing", async () => {
    const found = await s.api(a.accessToken, "POST", `/conversations/${group}/search`, { query: "hello", afterSeq: "0", limit: 200 });
    assert.deepEqual(
      found.body.messages.map((m: { text: string | null; files: { filename: string }[] }) => m.text ?? m.files[0]!.filename),
      ["Hello World", "hello.PDF"],
    );
    assert.deepEqual([found.body.hasMore, found.body.nextCursor, found.body.indexing], [false, "5", false]);
    const first = await s.api(a.accessToken, "POST", `/conversations/${big}/search`, { query: "第", afterSeq: "0", limit: 100 });
    assert.deepEqual([first.body.messages.length, first.body.hasMore, first.body.nextCursor], [100, true, "100"]);
    const bad = await s.api(a.accessToken, "POST", `/conversations/${big}/search`, { query: "第", afterSeq: "x", limit: 100 });
    assert.equal(bad.status, 400);
    await s.control.setSearchIndexing(true);
    const indexing = await s.api(a.accessToken, "POST", `/conversations/${group}/search`, { query: "hello", afterSeq: "0", limit: 200 });
    assert.equal(indexing.body.indexing, true);
    await s.control.setSearchIndexing(false);
  });

  it("an accepted message reaches every device of every member, the sender's too; recalls and deletes follow their scope", async () => {
    const a2 = await s.signIn("41001", "pw-a-41001");
    const sockets: Socket[] = await Promise.all([a, a2, b].map((x) => s.socket(x.accessToken)));
    await Promise.all(sockets.map((w) => w.drain()));
    const { message } = await s.control.send({ userId: users["41002"]!, conversationId: group, text: "大家好" });
    for (const w of sockets) {
      const got = await w.next();
      assert.equal(got.body.case, "newMessage");
      if (got.body.case !== "newMessage") continue;
      assert.deepEqual([got.body.value.id, got.body.value.groupName, got.body.value.groupSenderName], [message.id, "小组", "乙"]);
    }
    await s.control.recall({ userId: users["41002"]!, conversationId: group, messageId: message.id });
    for (const w of sockets) {
      const got = await w.next();
      assert.deepEqual([got.body.case, got.body.case === "receipt" && got.body.value.kind], ["receipt", "RECALL"]);
    }
    const own = await s.control.send({ userId: users["41001"]!, conversationId: group, text: "删我" });
    await Promise.all(sockets.map((w) => w.next()));
    await s.control.deleteMessage({ userId: users["41002"]!, conversationId: group, messageId: own.message.id, scope: "SELF" });
    const [s1, s2, sb] = sockets as [Socket, Socket, Socket];
    const self = await sb.next();
    assert.deepEqual([self.body.case, self.body.case === "receipt" && self.body.value.kind], ["receipt", "DELETE"]);
    assert.ok(await s1.silent(), "a deletion for oneself reaches only the requester's devices");
    await s.control.deleteMessage({ userId: users["41001"]!, conversationId: group, messageId: own.message.id, scope: "EVERYONE" });
    for (const w of [s1, s2, sb]) assert.equal((await w.next()).body.case, "receipt");
    sockets.forEach((w) => w.close());
  });

  it("a user's first socket and last close announce presence to contacts and co-members with shared group counts", async () => {
    const wa = await s.socket(a.accessToken);
    const wc = await s.socket(outsider.accessToken);
    await Promise.all([wa.drain(), wc.drain()]);
    const wb = await s.socket(b.accessToken);
    for (const [w, counts] of [
      [wa, { [group]: 2 }],
      [wc, {}],
    ] as const) {
      const got = await w.next();
      assert.equal(got.body.case, "contactsChanged");
      if (got.body.case !== "contactsChanged") continue;
      assert.deepEqual([got.body.value.presence?.userId, got.body.value.presence?.online, got.body.value.presence?.groupOnlineCounts], [users["41002"], true, counts]);
    }
    const second = await s.socket(b.accessToken);
    assert.ok(await wa.silent(), "a second socket announces nothing");
    second.close();
    assert.ok(await wa.silent(), "nor does closing one of two");
    wb.close();
    const gone = await wa.next();
    assert.ok(gone.body.case === "contactsChanged" && gone.body.value.presence?.online === false);
    void direct;
    [wa, wc].forEach((w) => w.close());
  });
});
