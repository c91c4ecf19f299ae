// The order and the search of a group's members.
import { member_display_name, type RosterMember } from "../view/view-names";

export interface ShownMember extends RosterMember {
  /** The name shown (`member_display_name` with the viewer's remark). */
  name: string;
}

const ROLE_RANK: Record<string, number> = { OWNER: 0, ADMIN: 1 };
const numeric = new Intl.Collator("zh-CN", { numeric: true });

/** Role (owner, managers, members), then online before offline, then account number by numeric collation. */
export function compare_group_members(a: RosterMember, b: RosterMember): number {
  const role = (ROLE_RANK[a.role ?? ""] ?? 2) - (ROLE_RANK[b.role ?? ""] ?? 2);
  if (role !== 0) return role;
  const online = Number(b.online === true) - Number(a.online === true);
  if (online !== 0) return online;
  return numeric.compare(a.accountNumber ?? "", b.accountNumber ?? "");
}

export function sort_group_members(members: readonly RosterMember[], remarks: ReadonlyMap<string, string> = new Map()): ShownMember[] {
  return members.map((m) => ({ ...m, name: member_display_name(m, remarks.get(m.id)) })).sort(compare_group_members);
}

/** Members whose shown name, account number or login name holds the query (lower case); all for a blank query. */
export function filter_group_members<M extends ShownMember>(members: readonly M[], query: string): readonly M[] {
  const q = query.trim().toLowerCase();
  if (q === "") return members;
  return members.filter(
    (m) => m.name.toLowerCase().includes(q) || (m.accountNumber ?? "").toLowerCase().includes(q) || (m.username ?? "").toLowerCase().includes(q),
  );
}
