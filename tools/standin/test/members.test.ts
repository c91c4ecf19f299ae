import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Standin } from "../client.ts";
import { seededStandin } from "./helpers.ts";

describe("conversation members", () => {
  let s: Standin;
  let groupId: string;

  before(async () => {
    const seeded = await seededStandin([], {
      users: [
        { accountNumber: "40001", displayName: "群主", password: "pw-owner-1" },
        { accountNumber: "40002", displayName: "成员甲", password: "pw-member-2" },
        { accountNumber: "40003", displayName: "成员乙", password: "pw-member-3" },
        { accountNumber: "40004", displayName: "外人", password: "pw-stranger-4" },
      ],
      conversations: [{ kind: "group", name: "测试群", members: [{ account: "40001", role: "OWNER" }, { account: "40002" }, { account: "40003" }] }],
    });
    s = seeded.s;
    groupId = (seeded.conversations as string[])[0]!;
  });

  after(() => s.stop());

  const members = async (account: string, password: string) => {
    const r = await s.signIn(account, password);
    return s.api(r.accessToken, "GET", `/conversations/${groupId}/members`);
  };

  it("lists members with their fields for members only", async () => {
    await s.control.member({ conversationId: groupId, account: "40002", action: "nickname", nickname: "小甲" });
    await s.control.member({ conversationId: groupId, account: "40003", action: "role", role: "ADMIN" });
    const reply = await members("40002", "pw-member-2");
    assert.equal(reply.status, 200);
    assert.deepEqual(reply.body.pendingMembers, []);
    assert.deepEqual(
      reply.body.members.map((m: any) => [m.displayName, m.personalDisplayName, m.groupNickname ?? null, m.accountNumber, m.role, typeof m.online, typeof m.avatarId]),
      [
        ["群主", "群主", null, "40001", "OWNER", "boolean", "number"],
        ["小甲", "成员甲", "小甲", "40002", "MEMBER", "boolean", "number"],
        ["成员乙", "成员乙", null, "40003", "ADMIN", "boolean", "number"],
      ],
    );
    assert.equal((await members("40004", "pw-stranger-4")).status, 404);
  });

  it("hides other plain members' numbers from a plain member of a restricted group", async () => {
    await s.control.groupSettings({ conversationId: groupId, memberContactRestricted: true });
    await s.control.member({ conversationId: groupId, account: "40003", action: "role", role: "MEMBER" });
    const plain = (await members("40002", "pw-member-2")).body.members;
    assert.deepEqual(plain.map((m: any) => m.accountNumber ?? null), ["40001", "40002", null]);
    const owner = (await members("40001", "pw-owner-1")).body.members;
    assert.deepEqual(owner.map((m: any) => m.accountNumber ?? null), ["40001", "40002", "40003"]);
  });
});
