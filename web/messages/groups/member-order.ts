// The order and the search of a group's members.
import { member_display_name, type RosterMember } from "../view/view-names";

export interface ShownMember extends RosterMember {
  /** The name shown (`member_display_name` with the viewer's remark). */
  name: string;
}

const ROLE_RANK: Record<string, number> = { OWNER: 0, ADMIN: 1 };
const numeric = new Intl.Collator("zh-CN", { numeric: true });
const PLAIN_DIGITS = /^[0-9]+$/;

/** Where a member stands, worked out once per member rather than once per comparison. */
interface OrderKey {
  /** Role (owner, managers, members), then online before offline. */
  rank: number;
  account: string;
  /** The account number without leading zeros when it is plain ASCII digits, else null. */
  digits: string | null;
}

function order_key(m: RosterMember): OrderKey {
  const account = m.accountNumber ?? "";
  return {
    rank: (ROLE_RANK[m.role ?? ""] ?? 2) * 2 + (m.online === true ? 0 : 1),
    account,
    digits: PLAIN_DIGITS.test(account) ? account.replace(/^0+/, "") : null,
  };
}

// The collator's numeric order, which a roster of thousands cannot afford per comparison: two
// plain digit strings of different values compare as numbers (length, then digits) without it.
function compare_keys(a: OrderKey, b: OrderKey): number {
  if (a.rank !== b.rank) return a.rank - b.rank;
  if (a.digits !== null && b.digits !== null) {
    if (a.digits.length !== b.digits.length) return a.digits.length - b.digits.length;
    if (a.digits !== b.digits) return a.digits < b.digits ? -1 : 1;
  }
  return numeric.compare(a.account, b.account);
}

/** Role (owner, managers, members), then online before offline, then account number by numeric collation. */
export function sort_group_members(members: readonly RosterMember[], remarks: ReadonlyMap<string, string> = new Map()): ShownMember[] {
  const keyed = members.map((m) => ({ key: order_key(m), member: m }));
  keyed.sort((a, b) => compare_keys(a.key, b.key));
  return keyed.map(({ member }) => ({ ...member, name: member_display_name(member, remarks.get(member.id)) }));
}

/** Members whose shown name, account number or login name holds the query (lower case); all for a blank query. */
export function filter_group_members<M extends ShownMember>(members: readonly M[], query: string): readonly M[] {
  const q = query.trim().toLowerCase();
  if (q === "") return members;
  return members.filter(
    (m) => m.name.toLowerCase().includes(q) || (m.accountNumber ?? "").toLowerCase().includes(q) || (m.username ?? "").toLowerCase().includes(q),
  );
}
