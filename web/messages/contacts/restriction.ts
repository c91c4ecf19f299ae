// Who may reach whom from inside a group. A group that restricts member contact keeps plain
// members apart: nobody adds a plain member from the group, and a plain viewer neither sees
// another plain member's number nor opens a chat with one who is not already a contact. Owners
// and managers are reachable, and see everyone. One rule for the readers dialog, the user
// details and the member directory.

export interface RestrictionFacts {
  /** The group restricts contact between its members (`memberContactRestricted`). */
  restricted: boolean;
  viewerRole: string | undefined;
  memberRole: string | undefined;
  /** The member is already one of the viewer's contacts. */
  isContact: boolean;
}

export interface RestrictionOutcome {
  numberShown: boolean;
  /** "添加联系人" is offered from the group. */
  addOffered: boolean;
  /** "发送消息" is offered. */
  chatOffered: boolean;
}

const manager = (role: string | undefined) => role === "OWNER" || role === "ADMIN";

export function member_restriction(f: RestrictionFacts): RestrictionOutcome {
  if (!f.restricted) return { numberShown: true, addOffered: !f.isContact, chatOffered: true };
  const plain_member = !manager(f.memberRole);
  const apart = plain_member && !manager(f.viewerRole);
  return { numberShown: !apart, addOffered: !f.isContact && !plain_member, chatOffered: !apart || f.isContact };
}
