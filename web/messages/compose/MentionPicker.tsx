// The popup of the mention picker: members of the group matching the query, with the keys' hint.
import { UserAvatarImage } from "../../avatars/AvatarImage";
import type { MentionMember } from "./composer-rules";
import { GroupRoleBadge } from "../view/GroupRoleBadge";
import type { MentionPicker as PickerState } from "./use-mention-picker";

export interface MentionPickerProps<M extends MentionMember> {
  picker: PickerState<M>;
  /** The roster has loaded (an empty list then means no match). */
  rosterKnown: boolean;
}

export function MentionPicker<M extends MentionMember>({ picker, rosterKnown }: MentionPickerProps<M>) {
  const place = picker.placement;
  if (!picker.open || !place) return null;
  const empty = picker.candidates.length === 0;
  const style = {
    position: "fixed" as const,
    left: place.left,
    width: Math.min(place.width, 360),
    maxHeight: place.maxHeight,
    ...(place.below ? { top: place.edge } : { bottom: document.documentElement.clientHeight - place.edge }),
  };
  return (
    <div className="mention-picker" data-side={place.below ? "below" : "above"} style={style} onMouseDown={(event) => event.preventDefault()}>
      <div className="mention-picker-heading">选择要提醒的人</div>
      {empty ? (
        <div className="mention-picker-empty">{rosterKnown ? "没有匹配的群成员" : "成员暂未加载，切回窗口可重试"}</div>
      ) : (
        <ul className="mention-picker-list" role="listbox" aria-label="群成员">
          {picker.candidates.map((member, index) => (
            <li
              key={member.id}
              role="option"
              aria-selected={index === picker.active}
              className="mention-option"
              data-active={index === picker.active ? "true" : undefined}
              onMouseEnter={() => picker.setActive(index)}
              onClick={() => picker.pick(member)}
            >
              <UserAvatarImage className="mention-option-avatar" avatarId={typeof member.avatarId === "number" ? member.avatarId : 1} alt="" width={28} height={28} />
              <span className="mention-option-name">{member.displayName}</span>
              <GroupRoleBadge role={member.role} />
              {member.accountNumber ? <span className="mention-option-number">#{member.accountNumber}</span> : null}
            </li>
          ))}
        </ul>
      )}
      <div className="mention-picker-hint">{empty ? "Esc 关闭" : "↑↓ 选择 · Enter 确认 · Esc 关闭"}</div>
    </div>
  );
}
