// The group information panel: the header (name, member line, picture), the member preview grid
// with "邀请", "分享" and "查看群通讯录", pending invitations, the settings rows, and the member
// directory as its second view. Every operation goes through the panel's model.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ChevronRight, Plus, Share2, Users } from "lucide-react";
import { GroupAvatarImage, UserAvatarImage } from "../../avatars/AvatarImage";
import { Button, Modal, ModalBody, Notice, Switch } from "../../ui";
import { RetentionSheet } from "../retention/RetentionSetting";
import { GroupRoleBadge } from "../view/GroupRoleBadge";
import { NameDialog } from "../view/NameDialog";
import type { ConversationRecord } from "../model/records";
import { AddMembersSheet, GroupConfirm, GroupNameDialog, MuteSheet } from "./GroupDialogs";
import { GroupMemberDirectory } from "./GroupMemberDirectory";
import type { MemberAction } from "./group-permissions";
import { member_line, preview_columns, preview_member_count, type ConfirmAction } from "./group-rules";
import type { ShownMember } from "./member-order";
import { border_style, use_dominant_border } from "../../avatars/use-dominant-border";
import { use_group_panel, type GroupPanelInput } from "./use-group-panel";
import { PANEL_TEXTS } from "./group-panel-model";
import { UserDetails, type UserDetailsProps } from "../contacts/views/UserDetails";

export interface AvatarEditorSlotProps {
  avatarId: number;
  onClose: () => void;
  onConfirm: (value: number | string) => Promise<void>;
}

export interface GroupInfoPanelProps extends GroupPanelInput {
  /** The picture editor (the shell's), for managers. */
  renderAvatarEditor?: (props: AvatarEditorSlotProps) => ReactNode;
  /** Sharing the group (absent: no "分享" cell). */
  onShare?: () => void;
  /** What the member details need of the shell (chat openers, calls, contacts refresh). */
  detailsProps?: Omit<UserDetailsProps, "user" | "currentUserId" | "group" | "groupRows" | "onClose" | "embedded">;
  /** Open only the details of this member (from a message row); closing them closes the panel. */
  memberOnlyId?: string;
}

type Pending = { id: string; displayName?: string; accountNumber?: string; inviterName?: string };
type Sheet =
  | { kind: "add" }
  | { kind: "name" }
  | { kind: "nickname" }
  | { kind: "avatar" }
  | { kind: "mute-group" }
  | { kind: "mute"; member: ShownMember }
  | { kind: "confirm"; action: ConfirmAction; run: () => Promise<boolean> }
  | { kind: "retention" }
  | null;

export function GroupInfoPanel(props: GroupInfoPanelProps) {
  const { conversation, selfUserId, renderAvatarEditor, onShare, detailsProps, memberOnlyId, onClose } = props;
  const panel = use_group_panel(props);
  const { model, state, settings, selfRights } = panel;
  const [view, set_view] = useState<"info" | "directory">("info");
  const [sheet, set_sheet] = useState<Sheet>(null);
  const [member_id, set_member_id] = useState<string | null>(memberOnlyId ?? null);
  const onOpenMember = (m: ShownMember) => set_member_id(m.id);
  const group = conversation.group;
  const name = group?.name ?? "";
  const avatar_id = group?.avatarId ?? 1;
  const manager = selfRights.settings;
  const accessible = panel.roster !== null || panel.rosterLoading;
  const actions_enabled = panel.roster !== null && !state.busy;
  const border = border_style(use_dominant_border(avatar_id));

  const confirm = (action: ConfirmAction, run: () => Promise<boolean>) => set_sheet({ kind: "confirm", action, run });
  const on_member_action = (action: MemberAction, member: ShownMember) => {
    const who = member.name;
    if (action === "mute") return set_sheet({ kind: "mute", member });
    if (action === "transfer") return confirm({ kind: "transfer", name: who }, () => model.transfer(member.id));
    if (action === "appoint") return confirm({ kind: "appoint", name: who }, () => model.set_admin(member.id, true));
    if (action === "revoke") return confirm({ kind: "revoke", name: who }, () => model.set_admin(member.id, false));
    confirm({ kind: "remove", name: who }, () => model.remove(member.id));
  };
  const member_ids = useMemo(() => new Set(panel.members.map((m) => m.id)), [panel.members]);
  const pending = (panel.roster?.pendingMembers ?? []) as Pending[];

  const chosen = member_id === null ? undefined : panel.members.find((m) => m.id === member_id);
  const details_closed = () => (memberOnlyId !== undefined ? onClose() : set_member_id(null));
  // A member-only panel whose member is not in the settled roster shows nothing: it closes, so
  // nothing invisible covers the chat.
  const missing = memberOnlyId !== undefined && !panel.rosterLoading && chosen === undefined;
  useEffect(() => {
    if (missing) onClose();
  }, [missing, onClose]);
  const details =
    chosen &&
    (() => {
      const rights = panel.rightsOf(chosen);
      return (
        <UserDetails
          {...detailsProps}
          user={{ ...chosen, avatarId: typeof chosen.avatarId === "number" ? chosen.avatarId : undefined }}
          currentUserId={selfUserId}
          group={{ id: conversation.id, name, viewerRole: panel.viewerRole, memberRole: String(chosen.role ?? "MEMBER"), memberContactRestricted: settings.memberContactRestricted }}
          onClose={details_closed}
          groupRows={
            (rights.mute || rights.remove) && (
              <>
                {rights.mute && (
                  <button type="button" className="user-details-row" disabled={!actions_enabled} onClick={() => on_member_action("mute", chosen)}>
                    <span>设置禁言</span>
                  </button>
                )}
                {rights.remove && (
                  <button type="button" className="user-details-row user-details-danger" disabled={!actions_enabled} onClick={() => on_member_action("remove", chosen)}>
                    <span>移出群聊</span>
                  </button>
                )}
              </>
            )
          }
        />
      );
    })();
  const sheets = (
    <>
      {sheet?.kind === "add" && (
        <AddMembersSheet
          contacts={panel.contacts}
          loading={panel.contactsLoading}
          failed={panel.contactsError}
          onRetry={panel.retryContacts}
          memberIds={member_ids}
          busy={state.busy}
          onAdd={async (ids) => {
            if (await model.add_members(ids)) set_sheet(null);
          }}
          onClose={() => set_sheet(null)}
        />
      )}
      {sheet?.kind === "name" && <GroupNameDialog initialName={name} onSave={model.rename} onClose={() => set_sheet(null)} />}
      {sheet?.kind === "nickname" && (
        <NameDialog
          title="我在群里的昵称"
          label="群昵称"
          description="群昵称仅在当前群聊中显示。留空保存后，将使用个人昵称。"
          initialName={panel.own?.groupNickname ?? ""}
          allowEmpty
          onSave={async (nick) => {
            if (!(await model.set_nickname(nick))) return model.state.error;
            set_sheet(null);
          }}
          onClose={() => set_sheet(null)}
        />
      )}
      {sheet?.kind === "avatar" &&
        renderAvatarEditor?.({
          avatarId: avatar_id,
          onClose: () => set_sheet(null),
          onConfirm: async (value) => {
            await model.change_avatar(avatar_id, value);
            set_sheet(null);
          },
        })}
      {sheet?.kind === "mute-group" && (
        <MuteSheet
          mutedUntil={state.groupMute?.mutedUntil ?? null}
          loading={state.groupMute?.loading ?? true}
          error={state.groupMute?.error ?? ""}
          onClose={() => {
            model.close_group_mute();
            set_sheet(null);
          }}
          onConfirm={(seconds) => {
            model.close_group_mute();
            confirm({ kind: "mute-group", seconds }, () => model.mute_group(seconds));
          }}
        />
      )}
      {sheet?.kind === "mute" && (
        <MuteSheet
          name={sheet.member.name}
          mutedUntil={typeof sheet.member.mutedUntil === "string" ? sheet.member.mutedUntil : null}
          onClose={() => set_sheet(null)}
          onConfirm={(seconds) => {
            const member = sheet.member;
            confirm({ kind: "mute", name: member.name, seconds }, () => model.mute_member(member.id, seconds));
          }}
        />
      )}
      {sheet?.kind === "confirm" && (
        <GroupConfirm
          action={sheet.action}
          busy={state.busy}
          onCancel={() => set_sheet(null)}
          onConfirm={async () => {
            const run = sheet.run;
            set_sheet(null);
            await run();
          }}
        />
      )}
      <RetentionSheet
        open={sheet?.kind === "retention"}
        kind="GROUP"
        targetId={conversation.id}
        title="自动删除该群的聊天记录"
        onClose={() => set_sheet(null)}
      />
    </>
  );
  if (memberOnlyId !== undefined) {
    return (
      <>
        {details}
        {sheets}
      </>
    );
  }
  return (
    <Modal open title="群聊信息" size="wide" mobile="sheet" onClose={onClose} className="group-info-dialog" ariaBusy={state.busy}>
      <ModalBody className={`group-info-body ${view === "directory" ? "group-directory-content" : "group-info-content"}`}>
        {view === "directory" ? (
          <GroupMemberDirectory
            members={panel.members}
            selfUserId={selfUserId}
            rightsOf={panel.rightsOf}
            actionsEnabled={actions_enabled}
            onBack={() => set_view("info")}
            onChoose={(m) => onOpenMember?.(m)}
            onAction={on_member_action}
          />
        ) : (
          <>
            <header className="group-info-header">
              {manager && renderAvatarEditor ? (
                <button type="button" className="group-info-avatar" style={border} aria-label="更换群头像" title="更换群头像" onClick={() => set_sheet({ kind: "avatar" })}>
                  <GroupAvatarImage avatarId={avatar_id} alt="" />
                </button>
              ) : (
                <span className="group-info-avatar" style={border}>
                  <GroupAvatarImage avatarId={avatar_id} alt="" />
                </span>
              )}
              <div className="group-info-title">
                {manager ? (
                  <button type="button" className="group-info-name" title="修改群聊名称" aria-label={`修改群聊名称：${name}`} onClick={() => set_sheet({ kind: "name" })}>
                    {name}
                  </button>
                ) : (
                  <h3 className="group-info-name">{name}</h3>
                )}
                <p className="group-info-members">{member_line(panel.roster, panel.rosterLoading, group?.memberCount)}</p>
              </div>
            </header>
            {state.error !== "" && (
              <Notice tone="danger" className="group-info-notice">
                {state.error}
              </Notice>
            )}
            {state.notice !== "" && <Notice className="group-info-notice">{state.notice}</Notice>}
            {panel.rosterStatus !== "" && (
              <Notice tone="warning" className="group-info-notice">
                {panel.rosterStatus}
                {panel.rosterStatus !== PANEL_TEXTS.notAccessible && (
                  <Button size="small" variant="ghost" onClick={panel.retryRoster}>
                    重试
                  </Button>
                )}
              </Notice>
            )}
            <MemberGrid
              members={panel.members}
              canInvite={accessible && panel.roster !== null}
              onInvite={() => set_sheet({ kind: "add" })}
              onShare={onShare}
              onChoose={(m) => onOpenMember?.(m)}
            />
            <button type="button" className="group-info-row group-info-directory" disabled={panel.roster === null} onClick={() => set_view("directory")}>
              <Users size={16} aria-hidden="true" />
              <span>查看群通讯录</span>
              <ChevronRight size={16} aria-hidden="true" />
            </button>
            {manager && pending.length > 0 && (
              <section className="group-info-pending" aria-label="待审批邀请">
                <h4>待审批邀请（{pending.length}）</h4>
                {pending.map((p) => (
                  <div key={p.id} className="group-info-pending-row">
                    <span className="group-info-pending-copy">
                      <strong>{p.displayName ?? ""}</strong>
                      <span>
                        #{p.accountNumber ?? ""} · {p.inviterName || "成员"} 邀请
                      </span>
                    </span>
                    <Button size="small" variant="primary" disabled={state.busy} onClick={() => void model.review_join(p.id, true)}>
                      批准
                    </Button>
                    <Button size="small" variant="secondary" disabled={state.busy} onClick={() => void model.review_join(p.id, false)}>
                      拒绝
                    </Button>
                  </div>
                ))}
              </section>
            )}
            <section className="group-info-rows" aria-label="群设置">
              {selfRights.approval && (
                <SwitchRow label="入群需管理批准" checked={settings.inviteApprovalRequired} disabled={state.busy} onChange={(v) => void model.set_switch("inviteApprovalRequired", v)} />
              )}
              {manager && (
                <>
                  <SwitchRow label="禁止群员互加" checked={settings.memberContactRestricted} disabled={state.busy} onChange={(v) => void model.set_switch("memberContactRestricted", v)} />
                  <SwitchRow
                    label="禁止群员分享非图片影音文件"
                    checked={settings.fileSharingRestricted}
                    disabled={state.busy}
                    onChange={(v) => void model.set_switch("fileSharingRestricted", v)}
                  />
                  <button
                    type="button"
                    className="group-info-row"
                    disabled={state.busy}
                    onClick={() => {
                      set_sheet({ kind: "mute-group" });
                      void model.open_group_mute();
                    }}
                  >
                    <span>群禁言</span>
                    <ChevronRight size={16} aria-hidden="true" />
                  </button>
                </>
              )}
              <button type="button" className="group-info-row" disabled={state.busy || panel.roster === null} onClick={() => set_sheet({ kind: "nickname" })}>
                <span>我在群里的昵称</span>
                <span className="group-info-row-value">{panel.own?.groupNickname ?? ""}</span>
                <ChevronRight size={16} aria-hidden="true" />
              </button>
              <button type="button" className="group-info-row" onClick={() => set_sheet({ kind: "retention" })}>
                <span>自动删除记录</span>
                <ChevronRight size={16} aria-hidden="true" />
              </button>
              {selfRights.dissolve ? (
                <Button variant="danger" className="group-info-exit" disabled={state.busy} onClick={() => confirm({ kind: "dissolve", group: name }, model.dissolve)}>
                  解散群聊
                </Button>
              ) : (
                <Button variant="danger" className="group-info-exit" disabled={state.busy} onClick={() => confirm({ kind: "leave", group: name }, model.leave)}>
                  退出群聊
                </Button>
              )}
            </section>
          </>
        )}
      </ModalBody>
      {details}
      {sheets}
    </Modal>
  );
}

function SwitchRow({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled: boolean; onChange: (value: boolean) => void }) {
  return (
    <div className="group-info-row group-info-switch">
      <span>{label}</span>
      <Switch checked={checked} label={label} disabled={disabled} onCheckedChange={onChange} />
    </div>
  );
}

interface MemberGridProps {
  members: readonly ShownMember[];
  canInvite: boolean;
  onInvite: () => void;
  onShare?: () => void;
  onChoose: (member: ShownMember) => void;
}

/** The preview: max(1, min(8, ⌊(width + 12) ÷ 76⌋)) columns, two rows with "邀请" and "分享" at the end. */
function MemberGrid({ members, canInvite, onInvite, onShare, onChoose }: MemberGridProps) {
  const grid = useRef<HTMLDivElement>(null);
  const [columns, set_columns] = useState(6);
  useLayoutEffect(() => {
    const element = grid.current;
    if (!element) return;
    const measure = () => set_columns(preview_columns(element.clientWidth || 456));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const shown = members.slice(0, preview_member_count(columns));
  return (
    <div className="group-info-grid" ref={grid} style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }} data-columns={columns}>
      {shown.map((m) => (
        <button key={m.id} type="button" className="group-info-cell" title={m.name} onClick={() => onChoose(m)}>
          <span className="group-info-cell-avatar">
            <UserAvatarImage avatarId={typeof m.avatarId === "number" ? m.avatarId : 1} alt="" />
            {m.role === "OWNER" || m.role === "ADMIN" ? (
              <GroupRoleBadge role={m.role} iconOnly />
            ) : (
              <span className="group-info-presence" data-online={m.online === true ? "true" : "false"} aria-label={m.online === true ? "在线" : "离线"} />
            )}
          </span>
          <span className="group-info-cell-name">{m.name}</span>
        </button>
      ))}
      <button type="button" className="group-info-cell group-info-cell-action" disabled={!canInvite} onClick={onInvite}>
        <span className="group-info-cell-avatar">
          <Plus size={20} aria-hidden="true" />
        </span>
        <span className="group-info-cell-name">邀请</span>
      </button>
      {onShare && (
        <button type="button" className="group-info-cell group-info-cell-action" onClick={onShare}>
          <span className="group-info-cell-avatar">
            <Share2 size={20} aria-hidden="true" />
          </span>
          <span className="group-info-cell-name">分享</span>
        </button>
      )}
    </div>
  );
}

export type { ConversationRecord };
