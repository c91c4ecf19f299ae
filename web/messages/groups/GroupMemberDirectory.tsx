// "群通讯录": every member, searchable, with presence, the number rule, the role badge and the
// actions the viewer may take on each. Long rosters draw only the rows in view.
import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ArrowLeft, Crown, MicOff, Shield, ShieldOff, UserMinus } from "lucide-react";
import { UserAvatarImage } from "../../avatars/AvatarImage";
import { EmptyState, IconButton, SearchField } from "../../ui";
import { GroupRoleBadge } from "../view/GroupRoleBadge";
import { list_window } from "../list/list-window";
import type { GroupRights, MemberAction } from "./group-permissions";
import { filter_group_members, type ShownMember } from "./member-order";

export const DIRECTORY_ROW_HEIGHT = 60;
const OVERSCAN = 8;

export interface GroupMemberDirectoryProps {
  members: readonly ShownMember[];
  selfUserId: string;
  rightsOf: (member: ShownMember) => GroupRights;
  /** Actions are offered (a roster that is not accessible or a running request disables them). */
  actionsEnabled: boolean;
  onBack: () => void;
  onChoose: (member: ShownMember) => void;
  onAction: (action: MemberAction, member: ShownMember) => void;
}

export function GroupMemberDirectory({ members, selfUserId, rightsOf, actionsEnabled, onBack, onChoose, onAction }: GroupMemberDirectoryProps) {
  const [query, set_query] = useState("");
  const shown = useMemo(() => filter_group_members(members, query), [members, query]);
  const scroller = useRef<HTMLDivElement>(null);
  const [view, set_view] = useState({ offset: 0, height: 600 });
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => set_view({ offset: element.scrollTop, height: element.clientHeight || 600 });
    measure();
    element.addEventListener("scroll", measure, { passive: true });
    return () => element.removeEventListener("scroll", measure);
  }, []);
  const pieces = list_window({ count: shown.length, rowHeight: DIRECTORY_ROW_HEIGHT, offset: view.offset, height: view.height, overscan: OVERSCAN });

  return (
    <section className="group-directory" aria-label="群通讯录">
      <header className="group-directory-header">
        <IconButton label="返回群信息" onClick={onBack}>
          <ArrowLeft size={18} aria-hidden="true" />
        </IconButton>
        <h3>群通讯录</h3>
        <span className="group-directory-count">{members.length}</span>
      </header>
      <SearchField value={query} onValueChange={set_query} placeholder="搜索姓名或号码" aria-label="搜索姓名或号码" />
      <div className="group-directory-list" ref={scroller} role="list">
        {shown.length === 0 ? (
          <EmptyState title="没有找到成员" description="试试输入其他姓名或号码" />
        ) : (
          pieces.map((piece, i) =>
            piece.kind === "gap" ? (
              <div key={`gap-${i}`} className="group-directory-gap" style={{ height: piece.height }} aria-hidden="true" />
            ) : (
              shown.slice(piece.start, piece.end).map((m) => (
                <MemberRow key={m.id} member={m} self={m.id === selfUserId} rights={rightsOf(m)} actionsEnabled={actionsEnabled} onChoose={onChoose} onAction={onAction} />
              ))
            ),
          )
        )}
      </div>
    </section>
  );
}

interface MemberRowProps {
  member: ShownMember;
  self: boolean;
  rights: GroupRights;
  actionsEnabled: boolean;
  onChoose: (member: ShownMember) => void;
  onAction: (action: MemberAction, member: ShownMember) => void;
}

function MemberRow({ member, self, rights, actionsEnabled, onChoose, onAction }: MemberRowProps) {
  const name = member.name;
  const buttons: { action: MemberAction; title: string; icon: ReactNode }[] = [];
  if (rights.transfer) buttons.push({ action: "transfer", title: `转让群主给${name}`, icon: <Crown size={15} aria-hidden="true" /> });
  if (rights.appoint) buttons.push({ action: "appoint", title: "设为管理员", icon: <Shield size={15} aria-hidden="true" /> });
  if (rights.revoke) buttons.push({ action: "revoke", title: "撤销管理员", icon: <ShieldOff size={15} aria-hidden="true" /> });
  if (rights.mute) buttons.push({ action: "mute", title: `禁言${name}`, icon: <MicOff size={15} aria-hidden="true" /> });
  if (rights.remove) buttons.push({ action: "remove", title: `移除${name}`, icon: <UserMinus size={15} aria-hidden="true" /> });
  return (
    <div className="group-directory-row" role="listitem" data-member={member.id}>
      <button type="button" className="group-directory-member" onClick={() => onChoose(member)}>
        <span className="group-directory-avatar" data-online={member.online === true ? "true" : "false"}>
          <UserAvatarImage avatarId={typeof member.avatarId === "number" ? member.avatarId : 1} alt="" loading="lazy" />
        </span>
        <span className="group-directory-copy">
          <span className="group-directory-name">
            {name}
            {self && <span className="group-directory-self">（我）</span>}
          </span>
          {rights.numberShown && member.accountNumber && <span className="group-directory-number">#{member.accountNumber}</span>}
        </span>
        <GroupRoleBadge role={String(member.role ?? "")} />
        <span className="group-directory-presence">{member.online === true ? "在线" : "离线"}</span>
      </button>
      {buttons.length > 0 && (
        <span className="group-directory-actions">
          {buttons.map((b) => (
            <IconButton key={b.action} label={b.title} title={b.title} disabled={!actionsEnabled} data-action={b.action} onClick={() => onAction(b.action, member)}>
              {b.icon}
            </IconButton>
          ))}
        </span>
      )}
    </div>
  );
}
