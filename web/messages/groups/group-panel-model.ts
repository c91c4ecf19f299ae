// The group panel's operations: one request at a time, each with its notice or error text; after
// a success the chat core reloads the list and the roster is refetched under the view's own key.
// Leaving and dissolving store the roster as not accessible and close the panel. Plain logic over
// injected calls, so it runs in Node.
import { is_api_error } from "../../service/client/api-error";
import { group_roster_key } from "../model/chat-core-seams";
import type { GroupRoster, RosterMember } from "../view/view-names";
import type { GroupApi } from "./group-api";

export type SwitchName = "memberContactRestricted" | "inviteApprovalRequired" | "fileSharingRestricted";

export const PANEL_TEXTS = {
  notAccessible: "无法访问该群的成员名单",
  refreshFailed: "群成员刷新失败，已保留上次名单",
  loadFailed: "无法加载群成员",
  groupMuteLoadFailed: "无法加载群禁言设置，请重试",
  groupMuteLifted: "已解除群禁言，成员单独禁言不受影响",
  groupMuteSet: "已设置群禁言",
  groupMuteFailed: "设置群禁言失败，权限可能已变更，请重试",
  contactSwitchFailed: "更新禁止群员互加设置失败",
  approvalSwitchFailed: "更新入群审批设置失败",
  fileSwitchFailed: "更新文件分享设置失败，请重试",
  addPending: "邀请已提交，等待群主或管理员批准",
  added: "已添加成员",
  addNotMember: "你已不是该群成员，无法添加成员",
  addContactRequired: "只能添加当前联系人，请刷新联系人列表后重试",
  addFailed: "添加失败，请稍后重试",
  groupTooLarge: "群人数已达上限，无法批准入群",
  changeFailed: "操作失败，权限或申请可能已变更，请刷新后重试",
  memberMuteLifted: "已解除禁言",
  memberMuteSet: "已设置禁言",
  memberMuteFailed: "设置禁言失败，权限或成员状态可能已变更，请重试",
  transferFailed: "转让群主失败，请稍后重试",
  renameFailed: "保存群聊名称失败，请稍后重试",
  otherFailed: "操作失败，请稍后重试",
} as const;

const SWITCH_FAILURE: Record<SwitchName, string> = {
  memberContactRestricted: PANEL_TEXTS.contactSwitchFailed,
  inviteApprovalRequired: PANEL_TEXTS.approvalSwitchFailed,
  fileSharingRestricted: PANEL_TEXTS.fileSwitchFailed,
};

/** The parts of the query client the panel writes to. */
export interface PanelQueries {
  setQueryData(key: readonly unknown[], update: unknown): unknown;
  getQueryData(key: readonly unknown[]): unknown;
  refetchQueries(filters: { queryKey: readonly unknown[]; exact?: boolean }): Promise<unknown>;
}

export interface PanelDeps {
  api: GroupApi;
  queries: PanelQueries;
  sessionId: string;
  conversationId: string;
  selfUserId: string;
  /** The chat core reloads the conversation list (coalesced there). */
  reload: () => void;
  /** A new group picture: the core applies the id to the list. */
  applyAvatar?: (oldAvatarId: number, newAvatarId: number) => void;
  close: () => void;
}

export interface PanelState {
  busy: boolean;
  notice: string;
  error: string;
  /** Switches shown with their optimistic value while a change is under way. */
  switches: Partial<Record<SwitchName, boolean>>;
  groupMute: { loading: boolean; mutedUntil: string | null; error: string } | null;
}

const code_of = (error: unknown): string => (is_api_error(error) ? error.code : "");

export type GroupSwitches = Record<SwitchName, boolean>;

export class GroupPanelModel {
  state: PanelState = { busy: false, notice: "", error: "", switches: {}, groupMute: null };
  private listeners = new Set<() => void>();
  private closed = false;
  /** The group's own values as last seen, and each held switch's value when it was changed. */
  private group: Partial<GroupSwitches> = {};
  private changed_from = new Map<SwitchName, boolean | undefined>();
  private in_flight = new Set<SwitchName>();

  constructor(private readonly deps: PanelDeps) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Mounted views hear changes; after `detach` nothing more is reported (strict mode attaches again). */
  attach(): void {
    this.closed = false;
  }

  detach(): void {
    this.closed = true;
  }

  get roster_key() {
    return group_roster_key(this.deps.sessionId, this.deps.conversationId);
  }

  private set(change: Partial<PanelState>): void {
    if (this.closed) return;
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }

  dismiss = (): void => this.set({ notice: "", error: "" });

  private refetch_roster(): Promise<unknown> {
    return this.deps.queries.refetchQueries({ queryKey: this.roster_key, exact: true }).catch(() => {});
  }

  /**
   * Runs one request when none runs: on success the notice, the core's reload and the roster's
   * refetch (awaited when `await_roster`); on failure the error text `failure(error)`.
   */
  private async run(
    work: () => Promise<string | void>,
    failure: (error: unknown) => string,
    options: { await_roster?: boolean; after?: "refresh" | "gone" } = {},
  ): Promise<boolean> {
    if (this.state.busy) return false;
    this.set({ busy: true, notice: "", error: "" });
    try {
      const notice = await work();
      if (options.after === "gone") {
        this.deps.queries.setQueryData(this.roster_key, null);
        this.deps.reload();
        this.set({ busy: false });
        this.deps.close();
        return true;
      }
      this.deps.reload();
      const refetch = this.refetch_roster();
      if (options.await_roster) await refetch;
      this.set({ busy: false, notice: notice ?? "" });
      return true;
    } catch (error) {
      this.set({ busy: false, error: failure(error) });
      return false;
    }
  }

  /**
   * The group's values as the conversation list carries them. A switch held since the user's
   * change is let go once the group's value moves from what it was then: the reload of that
   * change, or a later change by another manager, which then shows.
   */
  observe_group = (group: GroupSwitches): void => {
    this.group = group;
    this.settle_switches();
  };

  private settle_switches(): void {
    const held = { ...this.state.switches };
    let changed = false;
    for (const name of Object.keys(held) as SwitchName[]) {
      if (this.in_flight.has(name) || this.group[name] === this.changed_from.get(name)) continue;
      delete held[name];
      changed = true;
    }
    if (changed) this.set({ switches: held });
  }

  /** "禁止群员互加" and "入群需管理批准" flip at once and flip back on failure; the file switch waits for the reply. */
  set_switch = async (name: SwitchName, value: boolean): Promise<boolean> => {
    const optimistic = name !== "fileSharingRestricted";
    if (this.state.busy) return false;
    this.changed_from.set(name, this.group[name]);
    this.in_flight.add(name);
    if (optimistic) this.set({ switches: { ...this.state.switches, [name]: value } });
    const ok = await this.run(async () => {
      await this.deps.api.patchGroup(this.deps.conversationId, { [name]: value } as never);
    }, () => SWITCH_FAILURE[name]);
    this.in_flight.delete(name);
    const { [name]: _dropped, ...rest } = this.state.switches;
    // On success the shown value stays until the group's own value moves.
    if (!ok) this.set({ switches: rest });
    else if (!optimistic) this.set({ switches: { ...this.state.switches, [name]: value } });
    if (ok) this.settle_switches();
    return ok;
  };

  rename = (name: string): Promise<boolean> =>
    this.run(async () => {
      await this.deps.api.patchGroup(this.deps.conversationId, { name });
    }, () => PANEL_TEXTS.renameFailed);

  /** A built-in picture id or the base64 of an uploaded JPEG; fails with the editor's own error. */
  change_avatar = async (oldAvatarId: number, value: number | string): Promise<void> => {
    if (this.state.busy) throw new Error(PANEL_TEXTS.otherFailed);
    this.set({ busy: true, notice: "", error: "" });
    try {
      const patch = typeof value === "number" ? { avatarId: value } : { avatarJpeg: value };
      const reply = await this.deps.api.patchGroup(this.deps.conversationId, patch);
      const id = reply.avatarId ?? (typeof value === "number" ? value : oldAvatarId);
      this.deps.applyAvatar?.(oldAvatarId, id);
      this.deps.reload();
      void this.refetch_roster();
      this.set({ busy: false });
    } catch (error) {
      this.set({ busy: false });
      throw error;
    }
  };

  /** The own group nickname; the roster cache's own entry takes the reply's name at once. */
  set_nickname = (nickname: string): Promise<boolean> =>
    this.run(async () => {
      const saved = await this.deps.api.setNickname(this.deps.conversationId, nickname);
      this.deps.queries.setQueryData(this.roster_key, (roster: GroupRoster | null | undefined) => {
        if (!roster) return roster;
        return {
          ...roster,
          members: roster.members.map((m: RosterMember) => {
            if (m.id !== this.deps.selfUserId) return m;
            const { groupNickname: _old, ...rest } = m;
            return saved === "" ? { ...rest, displayName: m.personalDisplayName ?? m.displayName } : { ...rest, groupNickname: saved, displayName: saved };
          }),
        };
      });
    }, () => PANEL_TEXTS.otherFailed);

  add_members = (userIds: string[]): Promise<boolean> =>
    this.run(
      async () => ((await this.deps.api.addMembers(this.deps.conversationId, userIds)) ? PANEL_TEXTS.addPending : PANEL_TEXTS.added),
      (error) => {
        const code = code_of(error);
        if (code === "group_member_required") return PANEL_TEXTS.addNotMember;
        if (code === "contact_required") return PANEL_TEXTS.addContactRequired;
        return PANEL_TEXTS.addFailed;
      },
    );

  private change_failure = (error: unknown) => (code_of(error) === "group_too_large" ? PANEL_TEXTS.groupTooLarge : PANEL_TEXTS.changeFailed);

  set_admin = (userId: string, admin: boolean): Promise<boolean> =>
    this.run(async () => {
      await this.deps.api.setAdmin(this.deps.conversationId, userId, admin);
    }, this.change_failure, { await_roster: true });

  review_join = (userId: string, approve: boolean): Promise<boolean> =>
    this.run(async () => {
      await this.deps.api.reviewJoin(this.deps.conversationId, userId, approve);
    }, this.change_failure, { await_roster: true });

  mute_member = (userId: string, seconds: number): Promise<boolean> =>
    this.run(async () => {
      await this.deps.api.muteMember(this.deps.conversationId, userId, seconds);
      return seconds === 0 ? PANEL_TEXTS.memberMuteLifted : PANEL_TEXTS.memberMuteSet;
    }, () => PANEL_TEXTS.memberMuteFailed);

  /** Opening the whole-group mute sheet reads the mute in force. */
  open_group_mute = async (): Promise<void> => {
    this.set({ groupMute: { loading: true, mutedUntil: null, error: "" } });
    try {
      const mutedUntil = await this.deps.api.groupMute(this.deps.conversationId);
      if (this.state.groupMute) this.set({ groupMute: { loading: false, mutedUntil, error: "" } });
    } catch {
      if (this.state.groupMute) this.set({ groupMute: { loading: false, mutedUntil: null, error: PANEL_TEXTS.groupMuteLoadFailed } });
    }
  };

  close_group_mute = (): void => this.set({ groupMute: null });

  mute_group = (seconds: number): Promise<boolean> =>
    this.run(async () => {
      await this.deps.api.setGroupMute(this.deps.conversationId, seconds);
      return seconds === 0 ? PANEL_TEXTS.groupMuteLifted : PANEL_TEXTS.groupMuteSet;
    }, () => PANEL_TEXTS.groupMuteFailed);

  transfer = (userId: string): Promise<boolean> =>
    this.run(async () => {
      await this.deps.api.transferOwner(this.deps.conversationId, userId);
    }, () => PANEL_TEXTS.transferFailed);

  remove = (userId: string): Promise<boolean> =>
    this.run(async () => {
      await this.deps.api.removeMember(this.deps.conversationId, userId);
    }, () => PANEL_TEXTS.otherFailed);

  leave = (): Promise<boolean> =>
    this.run(async () => {
      await this.deps.api.leave(this.deps.conversationId);
    }, () => PANEL_TEXTS.otherFailed, { after: "gone" });

  dissolve = (): Promise<boolean> =>
    this.run(async () => {
      await this.deps.api.dissolve(this.deps.conversationId);
    }, () => PANEL_TEXTS.otherFailed, { after: "gone" });
}

/** The roster line under the member list: not accessible, a failed refresh over an older roster, or no roster at all. */
export function roster_status(query: { data: GroupRoster | null | undefined; isError: boolean }): string {
  if (query.data === null) return PANEL_TEXTS.notAccessible;
  if (query.isError) return query.data ? PANEL_TEXTS.refreshFailed : PANEL_TEXTS.loadFailed;
  return "";
}
