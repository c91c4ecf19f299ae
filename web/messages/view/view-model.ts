// What the conversation view derives from the open conversation: its kind, header, composer mode
// and the read state the scroll controller works from. Plain data.

import { member_restriction } from "../contacts/restriction";
import type { ConversationRecord } from "../model/records";
import { member_counts, type GroupRoster } from "./view-names";

export type ConversationKind = "group" | "direct" | "file-assistant";

export function conversation_kind(c: ConversationRecord): ConversationKind {
  if (c.kind === "GROUP") return "group";
  return c.otherUser?.isFileAssistant ? "file-assistant" : "direct";
}

export type ComposerMode = "composer" | "images-only" | "peer-deleted";

/** The composer slot: a note for a direct conversation without a peer, images only for plain members of a restricting group. */
export function composer_mode(c: ConversationRecord, roster: GroupRoster | null | undefined, own_user_id: string): ComposerMode {
  if (c.kind === "DIRECT") return c.otherUser ? "composer" : "peer-deleted";
  if (!c.group?.fileSharingRestricted) return "composer";
  return own_role(c, roster, own_user_id) === "MEMBER" ? "images-only" : "composer";
}

export function own_role(c: ConversationRecord, roster: GroupRoster | null | undefined, own_user_id: string): string {
  if (c.group?.ownerUserId === own_user_id) return "OWNER";
  const role = roster?.members.find((m) => m.id === own_user_id)?.role;
  return typeof role === "string" ? role : "MEMBER";
}

/** Whether a viewer sees a member's "#<number>" (the group's contact restriction decides). */
export function member_number_visible(restricted: boolean, viewer_role: string, member_role: string | undefined): boolean {
  return member_restriction({ restricted, viewerRole: viewer_role, memberRole: member_role, isContact: false }).numberShown;
}

/** The read mark the list works from: the file assistant counts as read through its next seq. */
export function list_read_seq(c: ConversationRecord): string {
  return conversation_kind(c) === "file-assistant" ? c.nextSeq : c.lastReadSeq;
}

export interface SuspendFacts {
  locked: boolean;
  obscured: boolean;
  panels: { settings: boolean; lan: boolean; addContact: boolean; createGroup: boolean; groupInfo: boolean };
}

/** Nothing scrolls or marks read while the app is locked, the conversation is covered or a panel is open. */
export const list_suspended = (f: SuspendFacts): boolean =>
  f.locked || f.obscured || f.panels.settings || f.panels.lan || f.panels.addContact || f.panels.createGroup || f.panels.groupInfo;

/** The group header's counts: online and total from the roster, else the group's own numbers. */
export function header_counts(c: ConversationRecord, roster: GroupRoster | null | undefined) {
  return member_counts(roster, c.group?.memberCount, c.group?.onlineMemberCount);
}
