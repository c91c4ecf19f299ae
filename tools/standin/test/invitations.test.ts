import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Standin } from "../client.ts";
import { authedSocket, seededStandin } from "./helpers.ts";

const pw = (n: string) => `pw-invite-${n}`;
const account = (n: string) => `5400${n}`;

describe("group sharing and invitations", () => {
  let s: Standin;
  const tokens = new Map<string, string>();
  // 1 owns "g-open" (2 an admin, 3 a member); 1 owns "g-approval", which asks for approval; 5 is in neither.
  const token = async (n: string) => {
    let t = tokens.get(n);
    if (!t) tokens.set(n, (t = (await s.signIn(account(n), pw(n))).accessToken));
    return t;
  };
  const link = (group: string) => `/conversations/${group}/registration-link`;
  const issue = async (n: string, group: string) => {
    const reply = await s.api(await token(n), "POST", link(group));
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    return reply.body.token as string;
  };
  const share = async (n: string, group: string, enabled: boolean) => s.api(await token(n), "PATCH", link(group), { enabled });

  before(async () => {
    const seeded = await seededStandin([], {
      users: ["1", "2", "3", "4", "5", "6"].map((n) => ({ accountNumber: account(n), displayName: `用户${n}`, password: pw(n) })),
      conversations: [
        { id: "g-open", kind: "group", name: "开放群", members: [{ account: account("1"), role: "OWNER" }, { account: account("2"), role: "ADMIN" }, account("3")] },
        { id: "g-approval", kind: "group", name: "审批群", inviteApprovalRequired: true, members: [{ account: account("1"), role: "OWNER" }] },
        { id: "g-off", kind: "group", name: "停用群", members: [{ account: account("1"), role: "OWNER" }, account("3")] },
        { id: "d-12", kind: "direct", members: [account("1"), account("2")] },
      ],
    });
    s = seeded.s;
  });

  after(() => s.stop());

  it("issues a fresh 12-character token of the URL-safe alphabet on every request", async () => {
    const seen = new Set<string>();
    for (let i = 0; i < 1000; i++) {
      const t = await issue(i % 2 === 0 ? "1" : "3", "g-open");
      assert.match(t, /^[A-Za-z0-9_-]{12}$/);
      seen.add(t);
    }
    assert.equal(seen.size, 1000);
  });

  it("tells members the settings, lets only managers switch them, and knows no one else", async () => {
    for (const [n, canManage] of [["1", true], ["2", true], ["3", false]] as const) {
      const reply = await s.api(await token(n), "GET", link("g-open"));
      assert.deepEqual([reply.status, reply.body], [200, { enabled: true, canManage }], n);
    }
    const plain = await share("3", "g-open", false);
    assert.deepEqual([plain.status, plain.body.error], [403, "group_manager_required"]);
    assert.equal((await share("2", "g-open", "no" as unknown as boolean)).status, 400);
    for (const [method, path] of [["GET", link("g-open")], ["PATCH", link("g-open")], ["POST", link("g-open")], ["GET", link("d-12")], ["POST", link("missing")]]) {
      const reply = await s.api(await token("5"), method!, path!, method === "PATCH" ? { enabled: false } : undefined);
      assert.deepEqual([reply.status, reply.body.error], [404, "conversation_not_found"], `${method} ${path}`);
    }
    assert.equal((await s.api(null, "GET", link("g-open"))).status, 401);
    // The refusals changed nothing.
    assert.equal((await s.api(await token("1"), "GET", link("g-open"))).body.enabled, true);
  });

  it("shows an invitation and joins through it with a notice and a contacts change to the members", async () => {
    const t = await issue("3", "g-open");
    const four = await token("4");
    const seen = await s.api(four, "GET", `/group-invitations/${t}?from=card`);
    assert.deepEqual(seen.body, { status: "available", hidden: false, id: "g-open", name: "开放群", avatarId: 1, memberCount: 3 });
    const owner = await authedSocket(s, await token("1"));
    await owner.drain();
    const joined = await s.api(four, "POST", `/group-invitations/${t}?from=card`);
    assert.deepEqual([joined.status, joined.body.status, joined.body.memberCount], [200, "member", 4]);
    const frames = [await owner.next(), await owner.next()];
    const notice = frames.find((f) => f.body.case === "newMessage")?.body.value as { text?: string; senderDeviceId: string } | undefined;
    assert.ok(notice, "a join notice");
    assert.equal(notice.senderDeviceId, "");
    const changed = frames.find((f) => f.body.case === "contactsChanged")?.body.value as { conversationId: string } | undefined;
    assert.equal(changed?.conversationId, "g-open");
    owner.close();
    // Joining again is no error and changes nothing.
    const again = await s.api(four, "POST", `/group-invitations/${t}`);
    assert.deepEqual([again.body.status, again.body.memberCount], ["member", 4]);
    const counted = (await s.control.invitations()).find((i) => i.token === t);
    assert.equal(counted?.fromCard, 2);
  });

  it("restores a hidden member's conversation", async () => {
    const t = await issue("1", "g-open");
    const three = await token("3");
    assert.equal((await s.api(three, "POST", "/conversations/g-open/hide")).status, 200);
    assert.deepEqual((await s.api(three, "GET", `/group-invitations/${t}`)).body.hidden, true);
    const listed = async () => ((await s.api(three, "GET", "/conversations?summary=1")).body.conversations as { id: string }[]).some((c) => c.id === "g-open");
    assert.equal(await listed(), false);
    const restored = await s.api(three, "POST", `/group-invitations/${t}?restore=1&from=card`);
    assert.deepEqual([restored.status, restored.body.status, restored.body.hidden], [200, "member", false]);
    assert.equal(await listed(), true);
    // Restoring is for members only.
    const six = await s.api(await token("6"), "POST", `/group-invitations/${t}?restore=1`);
    assert.deepEqual([six.status, six.body.error], [400, "not_group_member"]);
  });

  it("leaves a join request pending where the group asks for approval", async () => {
    const t = await issue("1", "g-approval");
    const five = await token("5");
    for (let i = 0; i < 2; i++) {
      const reply = await s.api(five, "POST", `/group-invitations/${t}`);
      assert.deepEqual([reply.status, reply.body.status, reply.body.memberCount], [200, "pending", 1]);
    }
    assert.equal((await s.api(five, "GET", `/group-invitations/${t}`)).body.status, "pending");
    assert.equal((await s.api(five, "GET", link("g-approval"))).status, 404, "still no member");
  });

  it("refuses tokens while sharing is off and ends every earlier one for good", async () => {
    const old = await issue("1", "g-off");
    const off = await share("1", "g-off", false);
    assert.deepEqual(off.body, { enabled: false, canManage: true });
    const refused = await s.api(await token("3"), "POST", link("g-off"));
    assert.deepEqual([refused.status, refused.body.error], [403, "group_sharing_disabled"]);
    assert.equal(typeof refused.body.message, "string");
    const four = await token("4");
    for (const method of ["GET", "POST"]) {
      const reply = await s.api(four, method, `/group-invitations/${old}`);
      assert.deepEqual([reply.status, reply.body.error], [403, "group_invitation_disabled"], method);
    }
    assert.deepEqual((await share("1", "g-off", true)).body, { enabled: true, canManage: true });
    assert.equal((await s.api(four, "GET", `/group-invitations/${old}`)).body.error, "group_invitation_disabled");
    const fresh = await issue("1", "g-off");
    assert.equal((await s.api(four, "GET", `/group-invitations/${fresh}`)).body.status, "available");
  });

  it("answers 410 once a token expires, 404 for an unknown one", async () => {
    const t = await issue("1", "g-open");
    const six = await token("6");
    await s.control.expireInvitation(t);
    for (const method of ["GET", "POST"]) {
      const reply = await s.api(six, method, `/group-invitations/${t}`);
      assert.deepEqual([reply.status, reply.body.error], [410, "invitation_expired"], method);
    }
    const unknown = await s.api(six, "GET", "/group-invitations/AAAAAAAAAAAA");
    assert.deepEqual([unknown.status, unknown.body.error], [404, "invitation_not_found"]);
    assert.equal((await s.api(null, "GET", `/group-invitations/${t}`)).status, 401);
  });

  it("answers a queued account_issuance_failed with its own message", async () => {
    await s.control.queueFailure({ path: "/conversations/*/registration-link", method: "POST", status: 503, code: "account_issuance_failed", message: "账号签发服务暂不可用，请稍后重试" });
    const reply = await s.api(await token("1"), "POST", link("g-open"));
    assert.deepEqual([reply.status, reply.body], [503, { error: "account_issuance_failed", message: "账号签发服务暂不可用，请稍后重试" }]);
    assert.equal((await s.api(await token("1"), "POST", link("g-open"))).status, 200);
  });
});

describe("the token lifetime", () => {
  it("is 7 days by default", async () => {
    const { s } = await seededStandin([], {
      users: [{ accountNumber: "54101", displayName: "甲", password: "pw-ttl-1" }, { accountNumber: "54102", displayName: "乙", password: "pw-ttl-2" }],
      conversations: [{ id: "g-ttl", kind: "group", name: "时效群", members: [{ account: "54101", role: "OWNER" }] }],
    });
    try {
      const one = (await s.signIn("54101", "pw-ttl-1")).accessToken;
      const t = (await s.api(one, "POST", "/conversations/g-ttl/registration-link")).body.token as string;
      const [listed] = await s.control.invitations();
      const ttl = Date.parse(listed!.expiresAt) - Date.now();
      assert.ok(ttl > 7 * 24 * 3600_000 - 60_000 && ttl <= 7 * 24 * 3600_000 + 1_000, `default 7 days, got ${ttl} ms`);
      await s.control.setClockOffset(7 * 24 * 3600_000 + 1_000);
      const two = (await s.signIn("54102", "pw-ttl-2")).accessToken;
      assert.equal((await s.api(two, "GET", `/group-invitations/${t}`)).status, 410);
    } finally {
      await s.stop();
    }
  });
});
