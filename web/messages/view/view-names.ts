// Names, rosters and small texts of the conversation view. Plain data: no React, no DOM.

import { is_api_error } from "../../service/client/api-error";
import { group_roster_key } from "../model/chat-core-seams";
import { invite_summary } from "../model/invite-card";
import { RECALLED_QUOTE_SUMMARY, type MessageQuote } from "../model/records";

export type MemberRole = "OWNER" | "ADMIN" | "MEMBER";

export interface RosterMember {
  id: string;
  displayName: string;
  personalDisplayName?: string;
  groupNickname?: string;
  accountNumber?: string;
  username?: string;
  avatarId?: number | null;
  online?: boolean;
  role?: MemberRole | string;
  [field: string]: unknown;
}

export interface GroupRoster {
  members: RosterMember[];
  pendingMembers: unknown[];
}

export const ROSTER_FORMAT_ERROR = "群成员名单格式无效";
export const UNKNOWN_USER = "未知用户";

const text = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

/** A roster member's name: the contact remark, else the group nickname, else the personal display name, else the display name. */
export function member_display_name(member: Pick<RosterMember, "displayName" | "personalDisplayName" | "groupNickname">, remark = ""): string {
  return text(remark) || text(member.groupNickname) || text(member.personalDisplayName) || text(member.displayName);
}

export interface SenderFacts {
  own: boolean;
  group: boolean;
  /** The own group nickname (groups) and the profile's display name. */
  ownNickname?: string;
  profileName?: string;
  member?: RosterMember | null;
  remark?: string;
  /** The name that came with the message. */
  givenName?: string;
  /** The conversation title (direct conversations). */
  title?: string;
}

/** The name over a message row, "未知用户" when nothing is known. */
export function sender_name(f: SenderFacts): string {
  if (f.own) return text(f.ownNickname) || text(f.profileName) || UNKNOWN_USER;
  if (f.group) {
    if (f.member) return member_display_name(f.member, f.remark) || text(f.givenName) || UNKNOWN_USER;
    return text(f.remark) || text(f.givenName) || UNKNOWN_USER;
  }
  return text(f.givenName) || text(f.title) || UNKNOWN_USER;
}

/** What the view knows when it names the sender of a row. */
export interface RowSenderContext {
  ownUserId: string;
  group: boolean;
  roster: GroupRoster | null;
  /** The roster's members by id, when the caller keeps them (saves a search per row). */
  members?: ReadonlyMap<string, RosterMember>;
  /** Contact remarks by user id (`contact_remarks`). */
  remarks: ReadonlyMap<string, string>;
  ownNickname?: string;
  profileName?: string;
  title?: string;
}

/** The sender rule for one row: the roster member and the contact remark looked up by user id. */
export function row_sender_name(sender_user_id: string, given_name: string | undefined, c: RowSenderContext): string {
  const own = sender_user_id === c.ownUserId;
  const member = c.group ? ((c.members ? c.members.get(sender_user_id) : c.roster?.members.find((m) => m.id === sender_user_id)) ?? null) : null;
  const own_member = own && c.group ? member : null;
  return sender_name({
    own,
    group: c.group,
    ownNickname: text(own_member?.groupNickname) || c.ownNickname,
    profileName: c.profileName,
    member,
    remark: own ? "" : (c.remarks.get(sender_user_id) ?? ""),
    givenName: given_name,
    title: c.title,
  });
}

/**
 * What a message row shows of its quote. A quote marked recalled reads "原消息已撤回" whatever its
 * summary says, so a recalled or deleted message's content never shows; an invitation card reads
 * as its invitation summary.
 */
export function quote_row_text(quote: MessageQuote, sender: string): { label: string; line: string } {
  const text = quote.recalled ? RECALLED_QUOTE_SUMMARY : (invite_summary(quote.summary) ?? quote.summary);
  return { label: `查看引用消息：${sender}`, line: `${sender}：${text}` };
}

/** A quote's sender: the row rule in groups (the quote's name as the given one), else the quote's own name. */
export function quote_sender_name(quote: MessageQuote, c: RowSenderContext): string {
  return c.group ? row_sender_name(quote.senderUserId, quote.senderName, c) : text(quote.senderName) || UNKNOWN_USER;
}

// ---- contact remarks ----


/** Remarks by user id from the contacts (a list of contact records, or a reply holding `contacts`); blank remarks and records without a string id are skipped. */
export function contact_remarks(contacts: unknown): ReadonlyMap<string, string> {
  const list = Array.isArray(contacts) ? contacts : (contacts as { contacts?: unknown } | null)?.contacts;
  const remarks = new Map<string, string>();
  if (!Array.isArray(list)) return remarks;
  for (const c of list) {
    if (c === null || typeof c !== "object") continue;
    const { id, remark } = c as { id?: unknown; remark?: unknown };
    const name = text(remark);
    if (typeof id === "string" && id !== "" && name !== "") remarks.set(id, name);
  }
  return remarks;
}

/** The members reply, checked: `members` must be a list of records with string ids. */
export function parse_group_roster(reply: unknown): GroupRoster {
  const members = (reply as { members?: unknown } | null)?.members;
  if (!Array.isArray(members)) throw new Error(ROSTER_FORMAT_ERROR);
  for (const m of members) {
    if (m === null || typeof m !== "object" || Array.isArray(m) || typeof (m as { id?: unknown }).id !== "string") throw new Error(ROSTER_FORMAT_ERROR);
  }
  const pending = (reply as { pendingMembers?: unknown }).pendingMembers;
  return {
    members: (members as RosterMember[]).map((m) => ({ ...m, displayName: typeof m.displayName === "string" ? m.displayName : "" })),
    pendingMembers: Array.isArray(pending) ? pending : [],
  };
}

export const ROSTER_FRESH_MS = 10_000;
export const ROSTER_KEPT_MS = 300_000;
export const MAX_INACTIVE_ROSTERS = 29;


/** The query of one group's roster; a 401, 403 or 404 means no roster (null), other failures stay failures. */
export function group_roster_query(session_id: string, conversation_id: string, request: (path: string) => Promise<unknown>) {
  return {
    queryKey: group_roster_key(session_id, conversation_id),
    queryFn: async (): Promise<GroupRoster | null> => {
      try {
        return parse_group_roster(await request(`/conversations/${encodeURIComponent(conversation_id)}/members`));
      } catch (error) {
        if (is_api_error(error) && (error.status === 401 || error.status === 403 || error.status === 404)) return null;
        throw error;
      }
    },
    staleTime: ROSTER_FRESH_MS,
    gcTime: ROSTER_KEPT_MS,
    retry: false,
  };
}

export interface RosterQueryLike {
  queryKey: readonly unknown[];
  state: { dataUpdatedAt: number };
  getObserversCount(): number;
}

/** The inactive roster queries beyond the 29 most recently updated, to be removed. */
export function rosters_to_drop<Q extends RosterQueryLike>(queries: readonly Q[], max = MAX_INACTIVE_ROSTERS): Q[] {
  const inactive = queries.filter((q) => q.getObserversCount() === 0).sort((a, b) => b.state.dataUpdatedAt - a.state.dataUpdatedAt);
  return inactive.slice(max);
}

/** Online/total of a group, from the roster when known, else the group's counts; null for unknown. */
export function member_counts(roster: GroupRoster | null | undefined, member_count?: number, online_count?: number): { online: number | null; total: number | null } {
  if (roster) return { online: roster.members.filter((m) => m.online === true).length, total: roster.members.length };
  const total = typeof member_count === "number" && member_count > 0 ? member_count : null;
  const online = typeof online_count === "number" && online_count >= 0 ? online_count : null;
  return { online, total };
}

export function member_count_texts(counts: { online: number | null; total: number | null }): { text: string; label: string } {
  const show = (n: number | null, unknown: string) => (n === null ? unknown : String(n));
  return {
    text: `${show(counts.online, "—")}/${show(counts.total, "—")}`,
    label: `在线人数 ${show(counts.online, "未知")}，总人数 ${show(counts.total, "未知")}`,
  };
}

export { safe_image_preview } from "../model/image-preview";

/** Where a friend request came from. */
export function request_source_text(source: string, source_group_name = ""): string {
  switch (source) {
    case "group":
      return `来自群聊「${source_group_name.trim() || "群聊"}」`;
    case "direct_chat":
      return "通过单聊添加";
    case "number_search":
      return "通过号码搜索添加";
    default:
      return "来源未记录";
  }
}

export const request_note_text = (message: string): string => message.trim() || "对方未填写验证留言";
