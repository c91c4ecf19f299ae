import { describe, expect, it } from "vitest";
import { ApiError } from "../../service/client/api-error";
import {
  contact_remarks,
  group_roster_query,
  member_count_texts,
  member_counts,
  parse_group_roster,
  request_note_text,
  request_source_text,
  row_sender_name,
  rosters_to_drop,
  safe_image_preview,
  sender_name,
  type RowSenderContext,
} from "./view-names";
import { REAL_PREVIEW } from "../../files/test-pictures";

const member = { id: "u3", displayName: "Display", personalDisplayName: "Personal", groupNickname: "Nick" };

describe("sender names", () => {
  it.each([
    ["own with a group nickname", { own: true, group: true, ownNickname: "我的群名", profileName: "Me" }, "我的群名"],
    ["own without one", { own: true, group: true, ownNickname: " ", profileName: "Me" }, "Me"],
    ["a member with a remark", { own: false, group: true, member, remark: "老王" }, "老王"],
    ["a member by nickname", { own: false, group: true, member }, "Nick"],
    ["a member by personal name", { own: false, group: true, member: { ...member, groupNickname: "" } }, "Personal"],
    ["a member by display name", { own: false, group: true, member: { id: "u3", displayName: "Display" } }, "Display"],
    ["an unknown member with a remark", { own: false, group: true, member: null, remark: "R", givenName: "G" }, "R"],
    ["an unknown member by the given name", { own: false, group: true, givenName: "G" }, "G"],
    ["an unknown member", { own: false, group: true }, "未知用户"],
    ["direct by the given name", { own: false, group: false, givenName: "G", title: "T" }, "G"],
    ["direct by the title", { own: false, group: false, title: "T" }, "T"],
    ["direct with nothing", { own: false, group: false }, "未知用户"],
  ])("%s", (_name, facts, expected) => {
    expect(sender_name(facts)).toBe(expected);
  });
});

describe("row sender names with contact remarks", () => {
  const remarks = contact_remarks([
    { id: "u3", remark: " 老王 " },
    { id: "u4", remark: "" },
    { id: 5, remark: "number id" },
    null,
    { id: "me", remark: "not for myself" },
    { id: "u9", remark: "阿九" },
  ]);
  const roster = { members: [member, { id: "u4", displayName: "Four", groupNickname: "小四" }, { id: "me", displayName: "Me", groupNickname: "群里的我" }], pendingMembers: [] };
  const group: RowSenderContext = { ownUserId: "me", group: true, roster, remarks, profileName: "Profile" };

  it("keeps trimmed remarks by string id only, from a list or a reply", () => {
    expect([...remarks]).toEqual([["u3", "老王"], ["me", "not for myself"], ["u9", "阿九"]]);
    expect([...contact_remarks({ contacts: [{ id: "u1", remark: "R" }] })]).toEqual([["u1", "R"]]);
    expect([contact_remarks(undefined).size, contact_remarks({ contacts: {} }).size]).toEqual([0, 0]);
  });

  it.each([
    ["a member's remark over the nickname", "u3", "G", group, "老王"],
    ["a member without a remark by nickname", "u4", "G", group, "小四"],
    ["an unknown member's remark over the given name", "u9", "G", group, "阿九"],
    ["an unknown member without one", "u8", "G", group, "G"],
    ["own: the own nickname, never a remark", "me", "G", group, "群里的我"],
    ["own without a roster: the profile name", "me", "G", { ...group, roster: null }, "Profile"],
    ["no remarks yet: the roster's names", "u3", "G", { ...group, remarks: new Map() }, "Nick"],
    ["direct: the given name, then the title", "u3", "", { ...group, group: false, title: "T" }, "T"],
  ])("%s", (_name, user, given, context, expected) => {
    expect(row_sender_name(user, given, context)).toBe(expected);
  });
});

describe("group roster", () => {
  it.each([
    ["a number id", { members: [{ id: 7, displayName: "x" }] }],
    ["members an object", { members: { u1: { id: "u1" } } }],
    ["a null member", { members: [null] }],
    ["no members", {}],
    ["no reply", null],
  ])("refuses %s", (_name, reply) => {
    expect(() => parse_group_roster(reply)).toThrow("群成员名单格式无效");
  });

  it("keeps valid members and defaults the pending list", () => {
    expect(parse_group_roster({ members: [{ id: "u1", displayName: "A", online: true }] })).toEqual({
      members: [{ id: "u1", displayName: "A", online: true }],
      pendingMembers: [],
    });
  });

  it("has no roster for 401, 403 and 404 and fails otherwise, without retries", async () => {
    const failing = (status: number) => group_roster_query("s1", "c 1", () => Promise.reject(new ApiError(status, "x")));
    for (const status of [401, 403, 404]) await expect(failing(status).queryFn()).resolves.toBeNull();
    await expect(failing(500).queryFn()).rejects.toThrow();
    const paths: string[] = [];
    const q = group_roster_query("s1", "c 1", async (path) => (paths.push(path), { members: [] }));
    await q.queryFn();
    expect([paths, q.queryKey, q.staleTime, q.gcTime, q.retry]).toEqual([["/conversations/c%201/members"], ["group-roster", "s1", "c 1"], 10_000, 300_000, false]);
  });

  it("drops the least recently updated inactive rosters beyond 29", () => {
    const q = (n: number, observers = 0) => ({ queryKey: [n], state: { dataUpdatedAt: n }, getObserversCount: () => observers });
    const all = [q(100, 1), ...Array.from({ length: 31 }, (_, i) => q(i))];
    expect(rosters_to_drop(all).map((x) => x.state.dataUpdatedAt)).toEqual([1, 0]);
  });

  it("counts members online from the roster, else the group's numbers", () => {
    const roster = { members: [{ id: "a", displayName: "", online: true }, { id: "b", displayName: "", online: false }], pendingMembers: [] };
    expect(member_count_texts(member_counts(roster, 9, 9))).toEqual({ text: "1/2", label: "在线人数 1，总人数 2" });
    expect(member_count_texts(member_counts(null, 5))).toEqual({ text: "—/5", label: "在线人数 未知，总人数 5" });
    expect(member_count_texts(member_counts(undefined))).toEqual({ text: "—/—", label: "在线人数 未知，总人数 未知" });
  });
});

describe("friend request texts", () => {
  it.each([
    ["group", "读书会", "来自群聊「读书会」"],
    ["group", "", "来自群聊「群聊」"],
    ["direct_chat", "", "通过单聊添加"],
    ["number_search", "", "通过号码搜索添加"],
    ["qr", "", "来源未记录"],
    ["", "", "来源未记录"],
  ])("%s %s", (source, name, expected) => {
    expect(request_source_text(source, name)).toBe(expected);
  });
  it("falls back for an empty note", () => {
    expect([request_note_text("  "), request_note_text("你好")]).toEqual(["对方未填写验证留言", "你好"]);
  });
});

describe("received image previews", () => {
  it.each([
    ["AAAA", null],
    [REAL_PREVIEW, `data:image/jpeg;base64,${REAL_PREVIEW}`],
    ["/9j/4AAQ+w==", null],
    ["https://x/y.jpg", null],
    ['AAA="', null],
    ["data:image/png;base64,AAAA", null],
    ["", null],
    [42, null],
  ])("%s", (value, expected) => {
    expect(safe_image_preview(value)).toBe(expected);
  });
});
