// Who the rows show: the sender names by the view's rule (remarks, group nicknames, the own
// profile), avatars, roles and whether a member is known, for the open conversation.
import { useMemo } from "react";
import type { ConversationRecord } from "./model/records";
import type { RowPeople } from "./view/MessageRows";
import { use_contact_remarks } from "./view/use-contact-remarks";
import { own_role, type ConversationKind } from "./view/view-model";
import { quote_sender_name, row_sender_name, type RosterMember, type RowSenderContext } from "./view/view-names";

export interface RowPeopleInput {
  active: ConversationRecord | null;
  kind: ConversationKind;
  ownUserId: string;
  roster: RowSenderContext["roster"];
  members: ReadonlyMap<string, RosterMember>;
  profile: { displayName: string; avatarId: number | string | null };
  title: string;
}

export function use_row_people({ active, kind, ownUserId: own_id, roster, members, profile, title }: RowPeopleInput): { people: RowPeople; remarks: ReturnType<typeof use_contact_remarks> } {
  const remarks = use_contact_remarks(own_id);
  const own_member = members.get(own_id);
  const people: RowPeople = useMemo(() => {
    const group = active?.kind === "GROUP";
    const member = (id: string): RosterMember | undefined => members.get(id);
    const names: RowSenderContext = {
      ownUserId: own_id,
      group,
      roster,
      members,
      remarks,
      ownNickname: typeof own_member?.groupNickname === "string" ? own_member.groupNickname : "",
      profileName: profile.displayName,
      title,
    };
    return {
      ownUserId: own_id,
      group,
      fileAssistant: kind === "file-assistant",
      nameOf: (m) => row_sender_name(m.senderUserId, m.groupSenderName ?? (!group && active?.otherUser?.id === m.senderUserId ? active.otherUser.displayName : ""), names),
      quoteSenderOf: (quote) => quote_sender_name(quote, names),
      avatarOf: (id) => {
        if (id === own_id) return typeof profile.avatarId === "number" ? profile.avatarId : null;
        if (!group) return active?.otherUser?.id === id ? (active.otherUser.avatarId ?? null) : null;
        const a = member(id)?.avatarId;
        return typeof a === "number" ? a : null;
      },
      roleOf: (id) => (active?.group?.ownerUserId === id ? "OWNER" : (member(id)?.role as string | undefined)),
      knownMember: (id) => id === own_id || members.has(id),
      manager: !!active && group && ["OWNER", "ADMIN"].includes(own_role(active, roster, own_id)),
    };
  }, [active, members, own_member, roster, remarks, own_id, kind, profile, title]);
  return { people, remarks };
}
