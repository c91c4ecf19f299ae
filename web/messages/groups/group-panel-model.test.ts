import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../../service/client/api-error";
import { group_roster_query } from "../view/view-names";
import type { GroupApi } from "./group-api";
import { GroupPanelModel, PANEL_TEXTS, roster_status, type PanelQueries } from "./group-panel-model";

const ROSTER = {
  members: [
    { id: "me", displayName: "林晓", personalDisplayName: "林晓", role: "OWNER" },
    { id: "b", displayName: "乙", personalDisplayName: "乙", role: "MEMBER" },
  ],
  pendingMembers: [],
};

function setup(api: Partial<GroupApi> = {}) {
  const client = new QueryClient();
  const fetches = vi.fn(async () => ROSTER);
  const query = group_roster_query("s1", "g1", fetches);
  // As the view holds it: a refetch under the key runs this query's function.
  client.getQueryCache().build(client, query);
  client.setQueryData(query.queryKey, ROSTER);
  const deps = {
    api: api as GroupApi,
    queries: client as unknown as PanelQueries,
    sessionId: "s1",
    conversationId: "g1",
    selfUserId: "me",
    reload: vi.fn(),
    applyAvatar: vi.fn(),
    close: vi.fn(),
  };
  const model = new GroupPanelModel(deps);
  return { model, deps, client, key: query.queryKey, fetches };
}

const refuse = (status: number, code: string) => () => Promise.reject(new ApiError(status, code));

describe("GroupPanelModel", () => {
  it.each([
    ["memberContactRestricted", PANEL_TEXTS.contactSwitchFailed],
    ["inviteApprovalRequired", PANEL_TEXTS.approvalSwitchFailed],
  ] as const)("flips %s at once and back on failure with its text", async (name, failure) => {
    let answer!: (ok: boolean) => void;
    const { model } = setup({ patchGroup: () => new Promise((resolve, reject) => (answer = (ok) => (ok ? resolve({}) : reject(new ApiError(403, "x"))))) });
    const done = model.set_switch(name, true);
    expect(model.state.switches[name]).toBe(true);
    expect(model.state.busy).toBe(true);
    answer(false);
    expect(await done).toBe(false);
    expect(model.state.switches[name]).toBeUndefined();
    expect(model.state.error).toBe(failure);
  });

  it("changes the file switch only after the reply", async () => {
    const { model, deps } = setup({ patchGroup: async () => ({}) });
    const done = model.set_switch("fileSharingRestricted", true);
    expect(model.state.switches.fileSharingRestricted).toBeUndefined();
    expect(await done).toBe(true);
    expect(model.state.switches.fileSharingRestricted).toBe(true);
    expect(deps.reload).toHaveBeenCalledOnce();
    const failing = setup({ patchGroup: refuse(500, "internal_error") });
    expect(await failing.model.set_switch("fileSharingRestricted", true)).toBe(false);
    expect(failing.model.state.error).toBe(PANEL_TEXTS.fileSwitchFailed);
  });

  it("holds a changed switch until the group's value moves, then shows the group's: a later change by another manager", async () => {
    const off = { memberContactRestricted: false, inviteApprovalRequired: false, fileSharingRestricted: false };
    const { model } = setup({ patchGroup: async () => ({}) });
    model.observe_group(off);
    expect(await model.set_switch("memberContactRestricted", true)).toBe(true);
    expect(await model.set_switch("fileSharingRestricted", true)).toBe(true);
    // A list that still carries the old values keeps the held ones.
    model.observe_group(off);
    expect(model.state.switches).toEqual({ memberContactRestricted: true, fileSharingRestricted: true });
    // The reload carries the change: nothing is held any more, so another manager's change shows.
    model.observe_group({ ...off, memberContactRestricted: true, fileSharingRestricted: true });
    expect(model.state.switches).toEqual({});
  });

  it("lets go of a switch at once when the group already carries the change as the reply comes", async () => {
    let answer!: () => void;
    const { model } = setup({ patchGroup: () => new Promise((resolve) => (answer = () => resolve({}))) });
    model.observe_group({ memberContactRestricted: false, inviteApprovalRequired: false, fileSharingRestricted: false });
    const done = model.set_switch("inviteApprovalRequired", true);
    model.observe_group({ memberContactRestricted: false, inviteApprovalRequired: true, fileSharingRestricted: false });
    expect(model.state.switches).toEqual({ inviteApprovalRequired: true });
    answer();
    expect(await done).toBe(true);
    expect(model.state.switches).toEqual({});
  });

  it("runs one request at a time", async () => {
    let finish!: () => void;
    const { model } = setup({ removeMember: () => new Promise((resolve) => (finish = () => resolve(null))), transferOwner: vi.fn(async () => null) });
    const first = model.remove("b");
    expect(await model.transfer("b")).toBe(false);
    finish();
    expect(await first).toBe(true);
  });

  it("answers an approval into a full group, and waits for the roster after a successful one", async () => {
    const full = setup({ reviewJoin: refuse(409, "group_too_large") });
    expect(await full.model.review_join("d", true)).toBe(false);
    expect(full.model.state.error).toBe("群人数已达上限，无法批准入群");
    const other = setup({ setAdmin: refuse(403, "admin_change_forbidden") });
    await other.model.set_admin("b", true);
    expect(other.model.state.error).toBe(PANEL_TEXTS.changeFailed);

    const ok = setup({ reviewJoin: async () => null });
    expect(await ok.model.review_join("d", true)).toBe(true);
    expect(ok.fetches).toHaveBeenCalledOnce();
  });

  it.each([
    [async () => true, "", PANEL_TEXTS.addPending],
    [async () => false, "", PANEL_TEXTS.added],
    [refuse(403, "group_member_required"), PANEL_TEXTS.addNotMember, ""],
    [refuse(403, "contact_required"), PANEL_TEXTS.addContactRequired, ""],
    [refuse(500, "internal_error"), PANEL_TEXTS.addFailed, ""],
  ])("adds members: %#", async (addMembers, error, notice) => {
    const { model } = setup({ addMembers: addMembers as GroupApi["addMembers"] });
    await model.add_members(["c"]);
    expect(model.state.error).toBe(error);
    expect(model.state.notice).toBe(notice);
  });

  it.each([
    ["leave", "leave"],
    ["dissolve", "dissolve"],
  ] as const)("after %s stores no roster under the view's key and closes", async (op, call) => {
    const { model, deps, client, key } = setup({ [call]: async () => null });
    expect(await model[op]()).toBe(true);
    expect(client.getQueryData(key)).toBeNull();
    expect(roster_status({ data: client.getQueryData(key) as null, isError: false })).toBe("无法访问该群的成员名单");
    expect(deps.close).toHaveBeenCalledOnce();
  });

  it("writes the saved nickname into the cached roster, and the personal name when cleared", async () => {
    const { model, client, key } = setup({ setNickname: async (_id, nickname) => nickname.trim() });
    await model.set_nickname(" 小林 ");
    expect((client.getQueryData(key) as typeof ROSTER).members[0]).toMatchObject({ groupNickname: "小林", displayName: "小林" });
    await model.set_nickname("");
    const me = (client.getQueryData(key) as typeof ROSTER).members[0]!;
    expect(me.displayName).toBe("林晓");
    expect("groupNickname" in me).toBe(false);
  });

  it("gives each mute its notice and failure", async () => {
    const { model } = setup({ muteMember: async () => null, setGroupMute: async () => null, groupMute: refuse(500, "x") });
    await model.mute_member("b", 3600);
    expect(model.state.notice).toBe("已设置禁言");
    await model.mute_member("b", 0);
    expect(model.state.notice).toBe("已解除禁言");
    await model.mute_group(0);
    expect(model.state.notice).toBe("已解除群禁言，成员单独禁言不受影响");
    await model.open_group_mute();
    expect(model.state.groupMute?.error).toBe("无法加载群禁言设置，请重试");
    const failing = setup({ muteMember: refuse(403, "member_mute_forbidden"), setGroupMute: refuse(403, "x") });
    await failing.model.mute_member("b", 3600);
    expect(failing.model.state.error).toBe("设置禁言失败，权限或成员状态可能已变更，请重试");
    await failing.model.mute_group(3600);
    expect(failing.model.state.error).toBe("设置群禁言失败，权限可能已变更，请重试");
  });

  it("reads the roster states", () => {
    expect(roster_status({ data: undefined, isError: true })).toBe("无法加载群成员");
    expect(roster_status({ data: ROSTER, isError: true })).toBe("群成员刷新失败，已保留上次名单");
    expect(roster_status({ data: ROSTER, isError: false })).toBe("");
  });
});

it("shows its user texts as written", () => {
  expect(PANEL_TEXTS.addContactRequired).toBe("只能添加当前联系人，请刷新联系人列表后重试");
  expect(PANEL_TEXTS.addFailed).toBe("添加失败，请稍后重试");
  expect(PANEL_TEXTS.addNotMember).toBe("你已不是该群成员，无法添加成员");
  expect(PANEL_TEXTS.addPending).toBe("邀请已提交，等待群主或管理员批准");
  expect(PANEL_TEXTS.added).toBe("已添加成员");
  expect(PANEL_TEXTS.approvalSwitchFailed).toBe("更新入群审批设置失败");
  expect(PANEL_TEXTS.changeFailed).toBe("操作失败，权限或申请可能已变更，请刷新后重试");
  expect(PANEL_TEXTS.contactSwitchFailed).toBe("更新禁止群员互加设置失败");
  expect(PANEL_TEXTS.fileSwitchFailed).toBe("更新文件分享设置失败，请重试");
});
