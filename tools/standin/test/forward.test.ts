import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { LoginReply, Standin } from "../client.ts";
import { seededStandin } from "./helpers.ts";

describe("forwarded files", () => {
  let s: Standin;
  let a: LoginReply;
  let b: LoginReply;
  let c: LoginReply;
  let d: LoginReply;
  let withB: string;
  let withC: string;
  let fileId: string;

  before(async () => {
    const seeded = await seededStandin(["53001", "53002", "53003", "53004"], {
      users: [
        { accountNumber: "53001", displayName: "甲", password: "pw-fw-53001" },
        { accountNumber: "53002", displayName: "乙", password: "pw-fw-53002" },
        { accountNumber: "53003", displayName: "丙", password: "pw-fw-53003" },
        { accountNumber: "53004", displayName: "丁", password: "pw-fw-53004" },
      ],
      contacts: [
        ["53001", "53002"],
        ["53001", "53003"],
      ],
      conversations: [
        { kind: "direct", members: ["53001", "53002"] },
        { kind: "direct", members: ["53001", "53003"] },
      ],
    });
    s = seeded.s;
    [withB, withC] = seeded.conversations as [string, string];
    [a, b, c, d] = seeded.sessions as [LoginReply, LoginReply, LoginReply, LoginReply];
    const legacy = await s.control.createLegacyFile({ conversationId: withB, filename: "b.pdf" });
    fileId = legacy.id;
    assert.equal((await s.api(b.accessToken, "PUT", `/files/${fileId}/key`, { fileKey: legacy.fileKey })).status, 204);
  });

  after(() => s.stop());

  const read = async (who: LoginReply) => {
    const key = await s.api(who.accessToken, "GET", `/files/${fileId}/key`);
    const access = await s.api(who.accessToken, "GET", `/files/${fileId}/access`);
    return [key.status, access.body.accessible];
  };

  it("the target's members read a forwarded file's key and access; others still get nothing", async () => {
    assert.deepEqual(await read(c), [403, false]);
    const sent = await s.api(a.accessToken, "POST", `/conversations/${withC}/messages`, { clientMessageId: "fw-c-1", text: "转发", forwardFileIds: [fileId] });
    assert.equal(sent.status, 200);
    assert.deepEqual(await read(b), [200, true]);
    assert.deepEqual(await read(c), [200, true]);
    assert.deepEqual(await read(d), [403, false]);
    // The recipient may pass it on in turn, and its chunk addresses are theirs to read.
    const record = await s.api(c.accessToken, "GET", `/files/${fileId}`);
    assert.equal(record.status, 200);
    const again = await s.api(c.accessToken, "POST", `/conversations/${withC}/messages`, { clientMessageId: "fw-c-2", text: "", forwardFileIds: [fileId] });
    assert.equal(again.status, 200);
  });

  it("previews come only when asked, from a message carrying the image", async () => {
    const image = await s.control.createFile({ conversationId: withB, uploader: "53002", filename: "p.jpg", mime: "image/jpeg", size: 100, seed: "p", complete: true });
    const preview = Buffer.from("preview-bytes").toString("base64");
    const sent = await s.api(b.accessToken, "POST", `/conversations/${withB}/messages`, {
      clientMessageId: "fw-img-1",
      text: "",
      forwardFileIds: [image.id],
      images: [{ fileId: image.id, imageWidth: 40, imageHeight: 30, imagePreview: preview }],
    });
    assert.equal(sent.status, 200, JSON.stringify(sent.body));
    const plain = await s.api(a.accessToken, "GET", `/files/${image.id}/access`);
    assert.deepEqual(plain.body, { accessible: true });
    const asked = await s.api(a.accessToken, "GET", `/files/${image.id}/access?preview=1`);
    assert.deepEqual(asked.body, { accessible: true, imagePreview: preview, imageWidth: 40, imageHeight: 30 });
    // Another image of the conversation without a preview anywhere answers without one.
    const bare = await s.control.createFile({ conversationId: withB, uploader: "53002", filename: "q.jpg", mime: "image/jpeg", size: 100, seed: "q", complete: true });
    assert.deepEqual((await s.api(a.accessToken, "GET", `/files/${bare.id}/access?preview=1`)).body, { accessible: true });
  });

  it("a deleted file reads as inaccessible to everyone, its key gone", async () => {
    const doomed = await s.control.createLegacyFile({ conversationId: withB, filename: "gone.pdf" });
    assert.equal((await s.api(b.accessToken, "PUT", `/files/${doomed.id}/key`, { fileKey: doomed.fileKey })).status, 204);
    assert.deepEqual((await s.api(a.accessToken, "GET", `/files/${doomed.id}/access`)).body, { accessible: true });
    await s.control.deleteFile(doomed.id);
    for (const who of [a, b]) {
      assert.deepEqual((await s.api(who.accessToken, "GET", `/files/${doomed.id}/access?preview=1`)).body, { accessible: false });
      assert.notEqual((await s.api(who.accessToken, "GET", `/files/${doomed.id}/key`)).status, 200);
    }
  });

  it("a recalled forward takes the copy's readers' access away", async () => {
    const list = (await s.api(c.accessToken, "GET", `/conversations/${withC}/messages?afterSeq=0`)).body.messages as { id: string; senderUserId: string }[];
    for (const m of list) {
      const recalled = await Promise.all([a, c].map((who) => s.api(who.accessToken, "POST", `/conversations/${withC}/recall`, { messageId: m.id })));
      assert.equal(recalled.filter((r) => r.status === 200).length, 1);
    }
    assert.deepEqual(await read(c), [403, false]);
    assert.deepEqual(await read(b), [200, true]);
  });
});
