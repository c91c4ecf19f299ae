import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { LoginReply, Standin } from "../client.ts";
import { seededStandin } from "./helpers.ts";

describe("members sending, forwarding, recalling and deleting", () => {
  let s: Standin;
  let a: LoginReply;
  let b: LoginReply;
  let c: LoginReply;
  let users: Record<string, string>;
  let direct: string;
  let group: string;
  let restricted: string;
  let other: string;
  let quoting: string;
  let assistant: string;

  before(async () => {
    const seeded = await seededStandin(["42001", "42002", "42003"], {
      users: [
        { accountNumber: "42001", displayName: "甲", password: "pw-a-42001" },
        { accountNumber: "42002", displayName: "乙", password: "pw-b-42002" },
        { accountNumber: "42003", displayName: "丙", password: "pw-c-42003" },
      ],
      contacts: [["42001", "42002"]],
      conversations: [
        { kind: "direct", members: ["42001", "42002"], messages: [{ from: "42002", text: "你好" }] },
        { kind: "group", name: "小组", members: [{ account: "42001", role: "OWNER" }, "42002", "42003"], messages: [{ from: "42003", file: { filename: "a.pdf" } }] },
        { kind: "group", name: "只许图片", fileSharingRestricted: true, members: [{ account: "42001", role: "OWNER" }, "42002"] },
        { kind: "direct", members: ["42002", "42003"], messages: [{ from: "42003", file: { filename: "secret.pdf" } }] },
        {
          kind: "group",
          name: "引用",
          members: [{ account: "42001", role: "OWNER" }, "42002"],
          messages: [
            { from: "42002", text: "文字" },
            { from: "42002", file: { filename: "p.png", mime: "image/png" } },
            { from: "42002", file: { filename: "r.pdf", mime: "application/pdf" } },
            { from: "42002", encrypted: true },
            { from: "42001", text: "回密文", quote: 3 },
          ],
        },
      ],
    });
    s = seeded.s;
    users = seeded.users;
    [direct, group, restricted, other, quoting] = seeded.conversations as [string, string, string, string, string];
    [a, b, c] = seeded.sessions;
    const list = await s.api(a.accessToken, "GET", "/conversations?summary=1");
    assistant = list.body.conversations.find((x: { otherUser?: { isFileAssistant: boolean } }) => x.otherUser?.isFileAssistant).id;
  });

  after(() => s.stop());

  const post = (token: string, path: string, body: unknown) => s.api(token, "POST", path, body);

  it("a text is accepted once per client message id: a repeat answers the stored message with no second notice", async () => {
    const socket = await s.socket(b.accessToken);
    await socket.drain();
    const first = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "cm-1", text: "一次" });
    assert.equal(first.status, 200);
    assert.equal((await socket.next()).body.case, "newMessage");
    const again = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "cm-1", text: "一次" });
    assert.deepEqual([again.status, again.body.message.id, again.body.message.seq], [200, first.body.message.id, first.body.message.seq]);
    assert.ok(await socket.silent(), "no second notice");
    socket.close();
  });

  it("a quote's kind names what was quoted: text, image, file or encrypted, when sent and when seeded", async () => {
    const page = (await s.api(a.accessToken, "GET", `/conversations/${quoting}/messages?afterSeq=0`)).body.messages as { id: string; quote: { kind: string } | null }[];
    const kinds = [];
    for (const [n, target] of page.slice(0, 4).entries()) {
      const sent = await post(a.accessToken, `/conversations/${quoting}/messages`, { clientMessageId: `quote-kind-${n}`, text: "回", quoteMessageId: target.id });
      assert.equal(sent.status, 200);
      kinds.push(sent.body.message.quote.kind);
    }
    assert.deepEqual(kinds, ["text", "image", "file", "encrypted"]);
    assert.equal(page[4]!.quote!.kind, "encrypted");
  });

  it("refuses bad bodies naming the member, and sends to members only", async () => {
    for (const [body, word] of [
      [{ text: "x" }, "clientMessageId"],
      [{ clientMessageId: "cm-2" }, "text"],
      [{ clientMessageId: "cm-2", text: "x".repeat(16_385) }, "text"],
      [{ clientMessageId: "cm-2", text: "x", forwardFileIds: "f" }, "forwardFileIds"],
      [{ clientMessageId: "cm-2", text: "x", forwardFileIds: Array.from({ length: 21 }, (_, i) => `f${i}`) }, "forwardFileIds"],
      [{ clientMessageId: "cm-2", text: "x", quoteMessageId: 5 }, "quoteMessageId"],
    ] as const) {
      const res = await post(a.accessToken, `/conversations/${direct}/messages`, body);
      assert.equal(res.status, 400, JSON.stringify(body).slice(0, 80));
      assert.match(res.body.message, new RegExp(word));
    }
    const foreign = await post(c.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "cm-3", text: "x" });
    assert.deepEqual([foreign.status, foreign.body.error], [404, "conversation_not_found"]);
    const ids = await post(a.accessToken, `/conversations/${group}/attachment-updates`, { ids: Array.from({ length: 101 }, (_, i) => `m${i}`) });
    assert.equal(ids.status, 400);
    assert.match(ids.body.message, /ids/);
  });

  it("a quote must be visible to the sender", async () => {
    const mine = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "cm-q0", text: "被引用" });
    const ok = await post(b.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "cm-q1", text: "引用", quoteMessageId: mine.body.message.id });
    assert.equal(ok.body.message.quote.messageId, mine.body.message.id);
    await post(b.accessToken, `/conversations/${direct}/delete`, { messageId: mine.body.message.id, scope: "SELF" });
    const hidden = await post(b.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "cm-q2", text: "引用", quoteMessageId: mine.body.message.id });
    assert.deepEqual([hidden.status, hidden.body.error], [400, "quote_unavailable"]);
  });

  it("forwards files of the sender's conversations; others are not found, legacy ones wait for their key, restricted groups take media only", async () => {
    const page = await s.api(b.accessToken, "GET", `/conversations/${group}/messages?afterSeq=0`);
    const pdf = page.body.messages[0].files[0];
    const forwarded = await post(b.accessToken, `/conversations/${direct}/messages`, {
      clientMessageId: "fw-1",
      text: "转发",
      forwardFileIds: [pdf.id],
      images: [],
    });
    assert.deepEqual([forwarded.status, forwarded.body.message.files[0].id, forwarded.body.message.files[0].filename], [200, pdf.id, "a.pdf"]);
    const secret = (await s.api(c.accessToken, "GET", `/conversations/${other}/messages?afterSeq=0`)).body.messages[0].files[0];
    const stolen = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "fw-2", text: "", forwardFileIds: [secret.id] });
    assert.deepEqual([stolen.status, stolen.body.error], [404, "file_not_found"]);
    const shared = await post(b.accessToken, `/conversations/${restricted}/messages`, { clientMessageId: "fw-3", text: "", forwardFileIds: [pdf.id] });
    assert.deepEqual([shared.status, shared.body.error], [403, "group_file_sharing_restricted"]);
    const legacy = await s.control.createLegacyFile({ conversationId: group });
    const pending = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "fw-4", text: "", forwardFileIds: [legacy.id] });
    assert.deepEqual([pending.status, pending.body.error], [409, "file_key_migration_pending"]);
    await s.api(a.accessToken, "PUT", `/files/${legacy.id}/key`, { fileKey: legacy.fileKey });
    const migrated = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "fw-4", text: "", forwardFileIds: [legacy.id] });
    assert.equal(migrated.status, 200);
  });

  it("recalls only the sender's own messages within 120 s of the service clock", async () => {
    const sent = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "rc-1", text: "撤回我" });
    const id = sent.body.message.id;
    const foreign = await post(b.accessToken, `/conversations/${direct}/recall`, { messageId: id });
    assert.deepEqual([foreign.status, foreign.body.error], [404, "message_not_found"]);
    const late = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "rc-2", text: "太晚" });
    await s.control.setClockOffset(121_000);
    try {
      const expired = await post(a.accessToken, `/conversations/${direct}/recall`, { messageId: late.body.message.id });
      assert.deepEqual([expired.status, expired.body.error], [400, "recall_window_expired"]);
    } finally {
      await s.control.setClockOffset(0);
    }
    const recalled = await post(a.accessToken, `/conversations/${direct}/recall`, { messageId: id });
    assert.equal(recalled.status, 200);
    assert.ok(recalled.body.message.recalledAt);
  });

  it("deletes for everyone by the rules of the conversation; pinned messages stay", async () => {
    const of_b = await post(b.accessToken, `/conversations/${group}/messages`, { clientMessageId: "dl-1", text: "乙的" });
    const plain = await post(c.accessToken, `/conversations/${group}/delete`, { messageId: of_b.body.message.id, scope: "EVERYONE" });
    assert.deepEqual([plain.status, plain.body.error], [403, "message_delete_forbidden"]);
    const owner = await post(a.accessToken, `/conversations/${group}/delete`, { messageId: of_b.body.message.id, scope: "EVERYONE" });
    assert.equal(owner.status, 204);
    const in_direct = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "dl-2", text: "甲的" });
    assert.equal((await post(b.accessToken, `/conversations/${direct}/delete`, { messageId: in_direct.body.message.id, scope: "EVERYONE" })).status, 204);
    const note = await post(a.accessToken, `/conversations/${assistant}/messages`, { clientMessageId: "dl-3", text: "备忘" });
    const assistant_all = await post(a.accessToken, `/conversations/${assistant}/delete`, { messageId: note.body.message.id, scope: "EVERYONE" });
    assert.deepEqual([assistant_all.status, assistant_all.body.error], [403, "message_delete_forbidden"]);
    const pinned = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "dl-4", text: "置顶" });
    await s.control.pinMessage({ conversationId: direct, messageId: pinned.body.message.id });
    const refused = await post(a.accessToken, `/conversations/${direct}/delete`, { messageId: pinned.body.message.id, scope: "SELF" });
    assert.deepEqual([refused.status, refused.body.error], [400, "message_pinned"]);
    const bad = await post(a.accessToken, `/conversations/${direct}/delete`, { messageId: pinned.body.message.id });
    assert.equal(bad.status, 400);
    assert.match(bad.body.message, /scope/);
  });

  it("commit, then drop the reply: the message is stored, the client gets no answer", async () => {
    await s.control.queueFailure({ path: `/conversations/${direct}/messages`, method: "POST", kind: "drop_reply" });
    await assert.rejects(post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "dr-1", text: "丢了回复" }));
    const again = await post(a.accessToken, `/conversations/${direct}/messages`, { clientMessageId: "dr-1", text: "丢了回复" });
    const page = await s.api(a.accessToken, "GET", `/conversations/${direct}/messages?beforeSeq=999999&limit=200`);
    assert.equal(page.body.messages.filter((m: { clientMessageId: string }) => m.clientMessageId === "dr-1").length, 1);
    assert.equal(again.status, 200);
  });

  it("attachment updates answer the visible file messages of the ids, a finished placeholder with its file", async () => {
    const { message } = await s.control.send({
      userId: users["42002"]!,
      conversationId: group,
      text: null,
      files: [{ id: "", conversationId: group, filename: "upload.bin", size: "10", mime: "application/octet-stream", chunkSize: 5242880, chunkCount: 0, blake3: "", noncePrefix: "", encryptionVersion: 1, voiceDurationMs: 0, imageWidth: 0, imageHeight: 0, imagePreview: "", keyEnvelopes: [] }],
    });
    const before = await post(a.accessToken, `/conversations/${group}/attachment-updates`, { ids: [message.id, "unknown"] });
    assert.deepEqual(before.body.messages.map((m: { files: { id: string }[] }) => m.files[0]!.id), [""]);
    const { fileId } = await s.control.finishPlaceholder({ conversationId: group, messageId: message.id });
    const after_ = await post(a.accessToken, `/conversations/${group}/attachment-updates`, { ids: [message.id] });
    assert.deepEqual([after_.body.messages[0].files[0].id, after_.body.messages[0].files[0].chunkCount], [fileId, 1]);
  });
});
