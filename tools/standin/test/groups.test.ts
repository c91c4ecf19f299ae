import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import type { Standin } from "../client.ts";
import { authedSocket, jpegDeclaring, seededStandin } from "./helpers.ts";

const table = JSON.parse(readFileSync(new URL("../../../tests/contract/group-permissions.json", import.meta.url), "utf8")) as {
  actions: Record<string, string>;
  rows: { viewer: string; target: string; allowed: string[] }[];
};
const MEMBER_ACTIONS = ["transfer", "appoint", "revoke", "remove", "mute"];
const GROUP_ACTIONS = ["settings", "approval", "rename", "dissolve", "leave"];

// Accounts: an owner, two admins, two plain members, and two outsiders who are contacts of some.
const USERS = [
  ["53001", "群主甲"],
  ["53002", "管理乙"],
  ["53003", "管理丙"],
  ["53004", "成员丁"],
  ["53005", "成员戊"],
  ["53006", "外人己"],
  ["53007", "外人庚"],
] as const;
const password = (account: string) => `pw-groups-${account}`;

describe("groups", () => {
  let s: Standin;
  let ids: Record<string, string>;
  const tokens: Record<string, string> = {};
  const call = (account: string, method: string, path: string, body?: unknown) => s.api(tokens[account]!, method, path, body);

  /** A fresh group: 53001 owner, 53002 and 53003 admins, 53004 and 53005 plain members. */
  const freshGroup = async (extra: Record<string, unknown> = {}): Promise<string> => {
    const seeded = await s.control.seed({
      conversations: [
        {
          kind: "group",
          name: "权限测试群",
          members: [
            { account: "53001", role: "OWNER" },
            { account: "53002", role: "ADMIN" },
            { account: "53003", role: "ADMIN" },
            "53004",
            "53005",
          ],
          ...extra,
        },
      ],
    } as never);
    return seeded.conversations[0]!;
  };
  const roster = async (account: string, group: string) => (await call(account, "GET", `/conversations/${group}/members`)).body;

  before(async () => {
    const seeded = await seededStandin(
      USERS.map(([a]) => a),
      {
        users: USERS.map(([accountNumber, displayName]) => ({ accountNumber, displayName, password: password(accountNumber) })),
        contacts: [
          ["53001", "53002"],
          ["53001", "53004"],
          ["53001", "53006"],
          ["53004", "53007"],
        ],
      } as never,
    );
    s = seeded.s;
    ids = seeded.users;
    seeded.sessions.forEach((session, i) => (tokens[USERS[i]![0]] = session.accessToken));
  });

  after(() => s.stop());

  /** The request that performs an action of the table, by `viewer` on `target` (an account). */
  const perform = (action: string, viewer: string, target: string, group: string) => {
    const base = `/conversations/${group}`;
    const uid = ids[target]!;
    switch (action) {
      case "transfer":
        return call(viewer, "POST", `${base}/owner`, { userId: uid });
      case "appoint":
        return call(viewer, "PATCH", `${base}/admins`, { userId: uid, admin: true });
      case "revoke":
        return call(viewer, "PATCH", `${base}/admins`, { userId: uid, admin: false });
      case "remove":
        return call(viewer, "DELETE", `${base}/members/${uid}`);
      case "mute":
        return call(viewer, "PUT", `${base}/members/${uid}/mute`, { durationSeconds: 3600 });
      case "settings":
        return call(viewer, "PATCH", `${base}/group`, { memberContactRestricted: true });
      case "approval":
        return call(viewer, "PATCH", `${base}/group`, { inviteApprovalRequired: true });
      case "rename":
        return call(viewer, "PATCH", `${base}/group`, { name: "改过的群名" });
      case "dissolve":
        return call(viewer, "DELETE", base);
      case "leave":
        return call(viewer, "POST", `${base}/leave`);
    }
    throw new Error(action);
  };

  const ACCOUNT_OF: Record<string, [string, string]> = { OWNER: ["53001", "53001"], ADMIN: ["53002", "53003"], MEMBER: ["53004", "53005"] };

  it("enforces the permission table row by row, refusing with each action's code", async () => {
    for (const row of table.rows) {
      const viewer = ACCOUNT_OF[row.viewer]![0];
      // Another member of the target's role (the second admin or member when the roles match).
      const target = row.target === "self" ? viewer : ACCOUNT_OF[row.target]![row.target === row.viewer ? 1 : 0];
      const actions = row.target === "self" ? [...GROUP_ACTIONS, ...MEMBER_ACTIONS] : MEMBER_ACTIONS;
      for (const action of actions) {
        const group = await freshGroup();
        const reply = await perform(action, viewer, target, group);
        const where = `${row.viewer} → ${row.target}: ${action}`;
        if (row.allowed.includes(action)) assert.ok(reply.status >= 200 && reply.status < 300, `${where} answered ${reply.status} ${JSON.stringify(reply.body)}`);
        else {
          assert.equal(reply.status, 403, `${where} answered ${reply.status}`);
          assert.equal(reply.body.error, table.actions[action], where);
        }
      }
    }
  });

  it("answers non-members 404 on every group route", async () => {
    const group = await freshGroup();
    for (const [method, path, body] of [
      ["GET", "/members"],
      ["GET", "/mute"],
      ["PUT", "/mute", { durationSeconds: 3600 }],
      ["PATCH", "/group", { name: "外人改名" }],
      ["PUT", "/members/me/nickname", { nickname: "外人" }],
      ["POST", "/members", { userIds: [ids["53007"]] }],
      ["POST", "/leave"],
      ["DELETE", ""],
    ] as const) {
      const reply = await call("53006", method, `/conversations/${group}${path}`, body);
      assert.equal(reply.status, 404, `${method} ${path}`);
      assert.equal(reply.body.error, "conversation_not_found");
    }
  });

  it("creates a group of the creator's contacts with a join notice each", async () => {
    const create = (body: unknown) => call("53001", "POST", "/conversations/groups", body);
    const members = [ids["53002"], ids["53004"]];
    assert.equal((await create({ name: " x ", avatarId: 3, memberUserIds: members })).body.error, "invalid_group_name");
    assert.equal((await create({ name: "第一\n行", avatarId: 3, memberUserIds: members })).body.error, "invalid_group_name");
    assert.equal((await create({ name: "周末一起玩", avatarId: 3, memberUserIds: [ids["53007"]] })).body.error, "contact_required");
    assert.equal((await create({ name: "周末一起玩", avatarId: 3, memberUserIds: [] })).status, 400);
    assert.equal((await create({ name: "周末一起玩", avatarId: 10, memberUserIds: members })).body.error, "invalid_avatar");
    const socket = await authedSocket(s, tokens["53004"]!);
    const made = await create({ name: "  周末一起玩 ", avatarId: 3, memberUserIds: members });
    assert.equal(made.status, 200);
    const id = made.body.id as string;
    const list = (await call("53004", "GET", "/conversations")).body.conversations as any[];
    const group = list.find((c) => c.id === id);
    assert.equal(group.group.name, "周末一起玩");
    assert.equal(group.group.avatarId, 3);
    assert.equal(group.group.ownerUserId, ids["53001"]);
    const got = await roster("53001", id);
    assert.deepEqual(got.members.map((m: any) => [m.id, m.role]), [[ids["53001"], "OWNER"], [ids["53002"], "MEMBER"], [ids["53004"], "MEMBER"]]);
    const messages = (await call("53004", "GET", `/conversations/${id}/messages`)).body.messages as any[];
    assert.deepEqual(messages.map((m) => m.text), ["欢迎管理乙入群", "欢迎成员丁入群"]);
    const kinds: string[] = [];
    for (let i = 0; i < 3; i++) kinds.push((await socket.next()).body.case as string);
    assert.deepEqual(kinds.sort(), ["contactsChanged", "newMessage", "newMessage"]);
    socket.close();
  });

  it("mutes the group and members for the allowed durations, refusing sends while muted", async () => {
    const group = await freshGroup();
    const send = (account: string, text: string) => call(account, "POST", `/conversations/${group}/messages`, { clientMessageId: `c-${Math.random()}`, text });
    for (const bad of [1, 60, 7200, "3600", null]) {
      assert.equal((await call("53002", "PUT", `/conversations/${group}/members/${ids["53004"]}/mute`, { durationSeconds: bad })).status, 400, `member ${bad}`);
      assert.equal((await call("53002", "PUT", `/conversations/${group}/mute`, { durationSeconds: bad })).status, 400, `group ${bad}`);
    }
    const muted = await call("53002", "PUT", `/conversations/${group}/members/${ids["53004"]}/mute`, { durationSeconds: 3600 });
    assert.ok(Math.abs(Date.parse(muted.body.mutedUntil) - Date.now() - 3_600_000) < 5_000);
    const refused = await send("53004", "还能说话吗");
    assert.equal(refused.status, 403);
    assert.equal(refused.body.error, "member_muted");
    assert.equal((await send("53005", "我可以")).status, 200);
    const entry = (await roster("53001", group)).members.find((m: any) => m.id === ids["53004"]);
    assert.equal(entry.mutedUntil, muted.body.mutedUntil);
    const forever = await call("53001", "PUT", `/conversations/${group}/members/${ids["53004"]}/mute`, { durationSeconds: -1 });
    assert.equal(forever.body.mutedUntil, "9999-12-31T23:59:59.999Z");
    const lifted = await call("53001", "PUT", `/conversations/${group}/members/${ids["53004"]}/mute`, { durationSeconds: 0 });
    assert.equal(lifted.body.mutedUntil, null);
    assert.equal((await send("53004", "解禁了")).status, 200);
    assert.equal((await roster("53001", group)).members.find((m: any) => m.id === ids["53004"]).mutedUntil, undefined);

    // A whole-group mute holds plain members only.
    const whole = await call("53002", "PUT", `/conversations/${group}/mute`, { durationSeconds: 86400 });
    assert.ok(Math.abs(Date.parse(whole.body.mutedUntil) - Date.now() - 86_400_000) < 5_000);
    assert.equal((await call("53005", "GET", `/conversations/${group}/mute`)).body.mutedUntil, whole.body.mutedUntil);
    assert.equal((await send("53005", "全员禁言中")).body.error, "member_muted");
    assert.equal((await send("53003", "管理员照常")).status, 200);
    assert.equal((await send("53001", "群主照常")).status, 200);
    await call("53001", "PUT", `/conversations/${group}/mute`, { durationSeconds: 0 });
    assert.equal((await call("53005", "GET", `/conversations/${group}/mute`)).body.mutedUntil, null);

    const texts = ((await call("53001", "GET", `/conversations/${group}/messages`)).body.messages as any[]).filter((m) => m.id === m.clientMessageId).map((m) => m.text);
    assert.deepEqual(texts, [
      "成员丁 被管理员禁言 1 小时",
      "成员丁 被群主永久禁言",
      "成员丁 被群主解除禁言",
      "管理员开启了全群禁言，时长 1 天",
      "群主解除了全群禁言",
    ]);
  });

  it("changes one setting at a time: names checked, avatars bounded, the own nickname", async () => {
    const group = await freshGroup();
    const patch = (account: string, body: unknown) => call(account, "PATCH", `/conversations/${group}/group`, body);
    assert.equal((await patch("53001", { name: "两项", memberContactRestricted: true })).status, 400);
    assert.equal((await patch("53001", {})).status, 400);
    assert.equal((await patch("53002", { name: "x" })).body.error, "invalid_group_name");
    assert.equal((await patch("53002", { fileSharingRestricted: true })).body.fileSharingRestricted, true);
    assert.equal((await patch("53002", { avatarId: 7 })).body.avatarId, 7);
    assert.equal((await patch("53002", { avatarId: 12 })).body.error, "invalid_avatar");
    const big = jpegDeclaring(200, 200, 131_072);
    const oversized = await patch("53002", { avatarJpeg: big.toString("base64") });
    assert.equal(oversized.status, 400);
    assert.equal(oversized.body.error, "avatar_too_large");
    assert.equal((await patch("53002", { avatarJpeg: Buffer.from("not a jpeg").toString("base64") })).body.error, "invalid_avatar");
    const uploaded = await patch("53002", { avatarJpeg: jpegDeclaring(200, 200).toString("base64") });
    assert.equal(uploaded.status, 200);
    assert.equal(uploaded.body.avatarId % 32, 7, "an uploaded picture keeps the built-in fallback");
    const list = (await call("53004", "GET", "/conversations")).body.conversations as any[];
    assert.equal(list.find((c) => c.id === group).group.avatarId, uploaded.body.avatarId);
    assert.equal((await s.api(null, "GET", `/avatars/${uploaded.body.avatarId}`)).status, 200);

    const nick = (body: unknown) => call("53004", "PUT", `/conversations/${group}/members/me/nickname`, body);
    assert.deepEqual((await nick({ nickname: "  小丁 " })).body, { nickname: "小丁" });
    let me = (await roster("53004", group)).members.find((m: any) => m.id === ids["53004"]);
    assert.equal(me.displayName, "小丁");
    assert.equal(me.groupNickname, "小丁");
    assert.equal((await nick({ nickname: "一二三四五六七八九十一二三四五六七八九十一" })).body.error, "invalid_nickname");
    assert.deepEqual((await nick({ nickname: "" })).body, { nickname: "" });
    me = (await roster("53004", group)).members.find((m: any) => m.id === ids["53004"]);
    assert.equal(me.displayName, "成员丁");
    assert.equal(me.groupNickname, undefined);
  });

  it("adds contacts, or holds them for approval when a plain member invites", async () => {
    const group = await freshGroup();
    const add = (account: string, users: string[]) => call(account, "POST", `/conversations/${group}/members`, { userIds: users.map((a) => ids[a]) });
    assert.equal((await add("53004", ["53006"])).body.error, "contact_required");
    assert.deepEqual((await add("53001", ["53006"])).body, { pending: false });
    assert.ok((await roster("53001", group)).members.some((m: any) => m.id === ids["53006"]));
    await call("53001", "PATCH", `/conversations/${group}/group`, { inviteApprovalRequired: true });
    assert.deepEqual((await add("53004", ["53007"])).body, { pending: true });
    assert.deepEqual((await roster("53002", group)).pendingMembers, [{ id: ids["53007"], displayName: "外人庚", accountNumber: "53007", inviterName: "成员丁" }]);
    assert.deepEqual((await roster("53005", group)).pendingMembers, [], "plain members see no pending invitations");
    const review = (account: string, approve: boolean) => call(account, "POST", `/conversations/${group}/join-requests`, { userId: ids["53007"], approve });
    assert.equal((await review("53005", true)).body.error, table.actions.settings);
    assert.equal((await review("53002", true)).status, 204);
    const after = await roster("53001", group);
    assert.ok(after.members.some((m: any) => m.id === ids["53007"]));
    assert.deepEqual(after.pendingMembers, []);
    assert.equal((await review("53002", true)).body.error, "join_request_not_found");
  });

  it("refuses to approve a join into a full group, and the owner cannot leave", async () => {
    const fillers = Array.from({ length: 4_995 }, (_, i) => String(6_000_000 + i));
    await s.control.seed({ users: fillers.map((accountNumber, i) => ({ accountNumber, displayName: `成员${i}`, password: "pw-filler" })) } as never);
    const group = await freshGroup({ members: [{ account: "53001", role: "OWNER" }, { account: "53002", role: "ADMIN" }, "53004", "53005", "53003", ...fillers] });
    assert.equal((await roster("53001", group)).members.length, 5_000);
    assert.equal((await call("53001", "PATCH", `/conversations/${group}/group`, { inviteApprovalRequired: true })).status, 200);
    assert.deepEqual((await call("53004", "POST", `/conversations/${group}/members`, { userIds: [ids["53007"]] })).body, { pending: true });
    const refused = await call("53002", "POST", `/conversations/${group}/join-requests`, { userId: ids["53007"], approve: true });
    assert.equal(refused.status, 409);
    assert.equal(refused.body.error, "group_too_large");
    assert.equal((await roster("53001", group)).pendingMembers.length, 1, "the request stays pending");
    assert.equal((await call("53001", "POST", `/conversations/${group}/members`, { userIds: [ids["53006"]] })).body.error, "group_too_large");

    const leave = await call("53001", "POST", `/conversations/${group}/leave`);
    assert.equal(leave.status, 403);
    assert.equal(leave.body.error, "owner_cannot_leave");
    assert.equal((await call("53001", "POST", `/conversations/${group}/owner`, { userId: ids["53002"] })).status, 204);
    assert.equal((await call("53001", "POST", `/conversations/${group}/leave`)).status, 204);
    assert.equal((await call("53001", "GET", `/conversations/${group}/members`)).status, 404);
    const roles = (await roster("53002", group)).members.slice(0, 4).map((m: any) => m.role);
    assert.deepEqual(roles, ["OWNER", "MEMBER", "MEMBER", "MEMBER"], "the old owner is a plain member; the new one leads the list");
  });
});
