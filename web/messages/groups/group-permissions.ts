// What a viewer may do in a group: to another member (by the two roles) and to the group itself
// (the "self" row). One rule for the member directory, the details rows, the panel and the
// confirmations; the service enforces the same table (tests/contract/group-permissions.json).
import { member_restriction } from "../contacts/restriction";
import type { GroupRole } from "../model/message-rules";

export type MemberAction = "transfer" | "appoint" | "revoke" | "remove" | "mute";

export interface GroupRights {
  transfer: boolean;
  appoint: boolean;
  revoke: boolean;
  remove: boolean;
  mute: boolean;
  settings: boolean;
  approval: boolean;
  rename: boolean;
  dissolve: boolean;
  leave: boolean;
  /** The member's account number is shown to the viewer. */
  numberShown: boolean;
}

export interface GroupRightsFacts {
  viewerRole: string | undefined;
  targetRole: string | undefined;
  /** The target is the viewer (the group-wide actions apply). */
  self: boolean;
  settings: { memberContactRestricted: boolean };
  /** The target is one of the viewer's contacts. */
  isContact?: boolean;
}

export const as_role = (role: string | undefined): GroupRole => (role === "OWNER" || role === "ADMIN" ? role : "MEMBER");
export const is_manager = (role: string | undefined): boolean => role === "OWNER" || role === "ADMIN";

export function group_rights(f: GroupRightsFacts): GroupRights {
  const viewer = as_role(f.viewerRole);
  const target = as_role(f.targetRole);
  const owner = viewer === "OWNER";
  const manager = is_manager(viewer);
  const other = !f.self;
  const { numberShown } = member_restriction({
    restricted: f.settings.memberContactRestricted,
    viewerRole: viewer,
    memberRole: target,
    isContact: f.isContact ?? false,
  });
  return {
    transfer: other && owner && target === "ADMIN",
    appoint: other && owner && target === "MEMBER",
    revoke: other && owner && target === "ADMIN",
    remove: other && manager && target !== "OWNER",
    mute: other && (owner ? target !== "OWNER" : manager && target === "MEMBER"),
    settings: f.self && manager,
    approval: f.self && owner,
    rename: f.self && manager,
    dissolve: f.self && owner,
    leave: f.self && !owner,
    numberShown: f.self || numberShown,
  };
}
