// The conversation list as shown: previews corrected for local deletions and expiry, pinned
// conversations first, then by latest activity; with a query, the search entries.
import { last_visible_message, type DeletedLookup, type OverlayLike } from "../menu/deleted-records";
import { merge_message_versions, peer_title, seq_compare, type ConversationRecord, type MessageRecord } from "../model/records";
import { message_search_hit, normalise_search, search_query_too_long, type MessageSearchHit } from "../model/search-text";

export interface VisibleConversation {
  conversation: ConversationRecord;
  hit?: MessageSearchHit;
}

export interface VisibleConversationsInput {
  conversations: readonly ConversationRecord[];
  /** The messages received during the session, per conversation. */
  live: ReadonlyMap<string, readonly MessageRecord[]>;
  /** The history search's hits of the current query, per conversation. */
  hits?: ReadonlyMap<string, readonly MessageRecord[]>;
  records: DeletedLookup;
  overlay: OverlayLike;
  query: string;
  /**
   * Changes whenever the deletion records or the overlay change. Given, a conversation whose held
   * messages, query and revision are those of the last pass reuses that pass's entries.
   */
  revision?: string | number;
}

interface SearchPass {
  live: readonly MessageRecord[] | undefined;
  hits: readonly MessageRecord[] | undefined;
  query: string;
  revision: string | number;
  found: MessageSearchHit[];
}

// Keyed by the held list (the live one, else the hits): lists are replaced, never changed in place.
const passes = new WeakMap<readonly MessageRecord[], SearchPass>();

// Parsed times, reused across recomputations (a list's times repeat from one pass to the next).
const instants = new Map<string, number>();
const INSTANTS_KEPT = 20_000;

/** A time as an instant; a time that does not parse sorts as the oldest. */
function instant(text: string | null | undefined): number {
  if (!text) return Number.NEGATIVE_INFINITY;
  let value = instants.get(text);
  if (value === undefined) {
    value = Date.parse(text);
    if (Number.isNaN(value)) value = Number.NEGATIVE_INFINITY;
    if (instants.size >= INSTANTS_KEPT) instants.clear();
    instants.set(text, value);
  }
  return value;
}

const activity = (c: ConversationRecord): number => instant(c.lastMessage?.acceptedAt ?? c.createdAt);

/** Pinned first (the later pin first), then the later activity; equal keys keep the given order. */
export function order_conversations(list: readonly ConversationRecord[]): ConversationRecord[] {
  const keyed = list.map((conversation, index) => ({
    conversation,
    index,
    pinned: conversation.pinnedAt ? instant(conversation.pinnedAt) : null,
    activity: activity(conversation),
  }));
  keyed.sort((a, b) => {
    if ((a.pinned === null) !== (b.pinned === null)) return a.pinned === null ? 1 : -1;
    if (a.pinned !== null && b.pinned !== null && a.pinned !== b.pinned) return b.pinned - a.pinned;
    if (a.activity !== b.activity) return b.activity > a.activity ? 1 : -1;
    return a.index - b.index;
  });
  return keyed.map((k) => k.conversation);
}

/** The held messages of a conversation, live copies over search hits, by id. */
function held_messages(live: readonly MessageRecord[] | undefined, hits: readonly MessageRecord[] | undefined): readonly MessageRecord[] {
  if (!hits || hits.length === 0) return live ?? [];
  if (!live || live.length === 0) return hits;
  const by_id = new Map<string, MessageRecord>();
  for (const m of hits) by_id.set(m.id, m);
  for (const m of live) by_id.set(m.id, merge_message_versions(by_id.get(m.id), m));
  return [...by_id.values()];
}

function name_matches(c: ConversationRecord, query: string): boolean {
  const names = c.group ? [c.group.name] : c.otherUser ? [peer_title(c.otherUser), c.otherUser.accountNumber] : [];
  return names.some((name) => name !== "" && normalise_search(name).includes(query));
}

export function visible_conversations(input: VisibleConversationsInput): VisibleConversation[] {
  const query = input.query.trim();
  if (search_query_too_long(query)) return [];
  const { records, overlay } = input;
  const corrected = input.conversations.map((c) => {
    const shown = last_visible_message(c.id, c.lastMessage, input.live.get(c.id) ?? [], records, overlay);
    return shown === c.lastMessage ? c : { ...c, lastMessage: shown };
  });
  const ordered = order_conversations(corrected);
  if (query === "") return ordered.map((conversation) => ({ conversation }));
  const normalised = normalise_search(query);
  const out: VisibleConversation[] = [];
  const revision = input.revision;
  for (const conversation of ordered) {
    const live = input.live.get(conversation.id);
    const hits = input.hits?.get(conversation.id);
    const key = live ?? hits;
    const last = key && revision !== undefined ? passes.get(key) : undefined;
    let found: MessageSearchHit[];
    if (last && last.live === live && last.hits === hits && last.query === normalised && last.revision === revision) found = last.found;
    else {
      found = [];
      for (const m of held_messages(live, hits)) {
        if (records.has(conversation.id, m.id) || overlay.is_gone(m)) continue;
        const hit = message_search_hit(overlay.apply(m), normalised);
        if (hit) found.push(hit);
      }
      found.sort((a, b) => seq_compare(b.seq, a.seq));
      if (key && revision !== undefined) passes.set(key, { live, hits, query: normalised, revision, found });
    }
    if (found.length > 0) for (const hit of found) out.push({ conversation, hit });
    else if (name_matches(conversation, normalised)) out.push({ conversation });
  }
  return out;
}
