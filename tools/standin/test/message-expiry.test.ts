import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { LoginReply, Standin } from "../client.ts";
import { seededStandin } from "./helpers.ts";

describe("message expiry", () => {
  let s: Standin;
  let member: LoginReply;
  let outsider: LoginReply;
  let conversationId: string;
  let messageIds: string[];

  const expiry = (token: string, query: string) => s.api(token, "GET", `/conversations/${conversationId}/message-expiry${query}`);

  before(async () => {
    const seeded = await seededStandin(["31001", "31003"], {
      users: [
        { accountNumber: "31001", displayName: "成员", password: "pw-expiry-1" },
        { accountNumber: "31002", displayName: "作者", password: "pw-expiry-2" },
        { accountNumber: "31003", displayName: "旁人", password: "pw-expiry-3" },
      ],
      conversations: [
        {
          kind: "direct",
          members: ["31001", "31002"],
          messages: [{ from: "31002", text: "stamped" }, { from: "31002", text: "plain" }, { from: "31002", text: "mine only", deletedFor: ["31001"] }],
        },
      ],
    });
    s = seeded.s;
    conversationId = seeded.conversations[0]!;
    [member, outsider] = seeded.sessions;
    const page = await s.api(member.accessToken, "GET", `/conversations/${conversationId}/messages?afterSeq=0&limit=100`);
    messageIds = page.body.messages.map((m: { id: string }) => m.id);
  });

  after(() => s.stop());

  it("answers the stamped retention, the expiry and the service's time", async () => {
    const expiresAt = new Date(Date.now() + 3 * 86_400_000).toISOString();
    const stamped = await s.control.stampRetention({ messageId: messageIds[0]!, retention: "3d", expiresAt });
    assert.equal(stamped.retentionVersion, "1");
    await s.control.setClockOffset(-60_000);
    const reply = await expiry(member.accessToken, `?messageId=${messageIds[0]}`);
    await s.control.setClockOffset(0);
    assert.equal(reply.status, 200);
    assert.deepEqual(Object.keys(reply.body), ["retention", "expiresAt", "serverNow"]);
    assert.equal(reply.body.retention, "3d");
    assert.equal(reply.body.expiresAt, expiresAt);
    assert.ok(Math.abs(Date.parse(reply.body.serverNow) - (Date.now() - 60_000)) < 5_000);
    const page = await s.api(member.accessToken, "GET", `/conversations/${conversationId}/messages?afterSeq=0&limit=100`);
    assert.equal(page.body.messages[0].retentionVersion, "1");
    assert.deepEqual((await expiry(member.accessToken, `?messageId=${messageIds[1]}`)).body.retention, null);
  });

  it("refuses a missing messageId, a message the caller cannot see and a non-member", async () => {
    const missing = await expiry(member.accessToken, "");
    assert.equal(missing.status, 400);
    assert.match(missing.body.message, /messageId/);
    assert.equal((await expiry(member.accessToken, "?messageId=nope")).body.error, "message_not_found");
    const hidden = (await s.api((await s.signIn("31002", "pw-expiry-2")).accessToken, "GET", `/conversations/${conversationId}/messages?afterSeq=0&limit=100`)).body.messages[2].id;
    const deleted_for_me = await expiry(member.accessToken, `?messageId=${hidden}`);
    assert.deepEqual([deleted_for_me.status, deleted_for_me.body.error], [404, "message_not_found"]);
    const expired = new Date(Date.now() - 1000).toISOString();
    await s.control.stampRetention({ messageId: messageIds[1]!, retention: "1d", expiresAt: expired });
    assert.equal((await expiry(member.accessToken, `?messageId=${messageIds[1]}`)).status, 404);
    assert.equal((await expiry(outsider.accessToken, `?messageId=${messageIds[0]}`)).status, 404);
  });

  it("the control call checks its values", async () => {
    await assert.rejects(s.control.stampRetention({ messageId: messageIds[0]!, retention: "2d" as never, expiresAt: null }), /invalid_retention/);
    await assert.rejects(s.control.stampRetention({ messageId: messageIds[0]!, retention: null, expiresAt: "later" }), /invalid_expires_at/);
    await assert.rejects(s.control.stampRetention({ messageId: "nope", retention: null, expiresAt: null }), /message_not_found/);
  });
});
