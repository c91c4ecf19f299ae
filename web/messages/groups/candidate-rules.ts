// Contacts offered when creating a group or adding members: the search, the name order, the
// candidates not yet in the group, and the built-in group picture a new group starts with.
import { contact_name, type ContactRecord } from "../contacts/contact-records";

const names = new Intl.Collator("zh-CN");

/** Contacts whose shown name or account number holds the query (lower case). */
export function search_contacts(contacts: readonly ContactRecord[], query: string): ContactRecord[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...contacts];
  return contacts.filter((c) => contact_name(c).toLowerCase().includes(q) || c.accountNumber.toLowerCase().includes(q));
}

export const by_name = (a: ContactRecord, b: ContactRecord): number => names.compare(contact_name(a), contact_name(b));

/** Contacts not in the roster, online first, then by name. */
export function add_candidates(contacts: readonly ContactRecord[], member_ids: ReadonlySet<string>): ContactRecord[] {
  return contacts
    .filter((c) => !member_ids.has(c.id))
    .sort((a, b) => Number(b.online) - Number(a.online) || by_name(a, b));
}

export const GROUP_AVATAR_COUNT = 9;
/** A built-in group picture 1–9. */
export const random_group_avatar = (random: () => number = Math.random): number => 1 + Math.min(GROUP_AVATAR_COUNT - 1, Math.floor(random() * GROUP_AVATAR_COUNT));
/** The next built-in picture; 9 wraps to 1. */
export const next_group_avatar = (id: number): number => (id >= GROUP_AVATAR_COUNT || id < 1 ? 1 : id + 1);
