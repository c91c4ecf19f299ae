// The state object the chat core publishes, built afresh from its mutable state on every change,
// and the unread hand-off to the notification controller, which is sent only when it changed.
import type { NotificationUnreadLike } from "../model/chat-core-seams";
import { unread_count } from "../model/read-state";
import { is_recalled, peer_title, type ContactRequestRecord, type ConversationRecord, type MessageRecord, type ReadState } from "../model/records";
import { REQUEST_PREFIX, type CoreState, type LoadStatus, type PanelName } from "./core-state";
import type { FriendRequests } from "./friend-requests";

export interface ChatState {
  conversations: readonly ConversationRecord[];
  /** The ids of the last snapshot. */
  listedIds: ReadonlySet<string>;
  /** Listed before, missing from a later snapshot. */
  removedIds: ReadonlySet<string>;
  conversationLoad: LoadStatus;
  conversationSnapshotReady: boolean;
  /** Null until the first snapshot: every conversation then counts as muted. */
  mutedIds: ReadonlySet<string> | null;
  muteChanges: ReadonlyMap<string, boolean>;
  liveMessages: ReadonlyMap<string, readonly MessageRecord[]>;
  readStates: ReadonlyMap<string, ReadState>;
  unreadCounts: ReadonlyMap<string, number>;
  contactRequests: readonly ContactRequestRecord[];
  requestIds: ReadonlySet<string>;
  respondingRequestIds: ReadonlySet<string>;
  requestsRevision: number;
  requestLoad: LoadStatus;
  requestsReady: boolean;
  contactsRevision: number;
  receiptRevision: number;
  selected: string;
  entryRequest: number;
  searchQuery: string;
  online: boolean;
  reconnecting: boolean;
  panels: Readonly<Record<PanelName, boolean>>;
  callNotice: string;
  viewed: boolean;
  active: ConversationRecord | null;
  activeName: string;
  activeAvatarId: number | null;
  activeReadSeq: string;
  selectedRequest: ContactRequestRecord | null;
  /** The own user's name and avatar as shown (profile notices update them). */
  profile: { displayName: string; avatarId: number | string | null };
}

/** The title of a conversation: group name, peer's name (the file assistant's own), or the text for a deleted account. */
export function conversation_name(record: ConversationRecord): string {
  if (record.group) return record.group.name;
  if (record.otherUser) return peer_title(record.otherUser);
  return "对方账号已删除";
}

/** What the published state is made of besides the core's mutable state. */
export interface StateSources {
  s: CoreState;
  requests: FriendRequests;
  own_user_id: string;
  viewed: boolean;
  /** Locally deleted or gone: never counted as unread. */
  excluded: (m: MessageRecord) => boolean;
}

export function build_chat_state({ s, requests, own_user_id, viewed, excluded }: StateSources): ChatState {
  const unread = new Map<string, number>();
  for (const c of s.conversations) {
    unread.set(c.id, unread_count(c, s.read_states.get(c.id), s.live.get(c.id) ?? [], own_user_id, excluded));
  }
  const active = s.selected !== "" && !s.selected.startsWith(REQUEST_PREFIX) ? (s.by_id.get(s.selected) ?? null) : null;
  const request_id = s.selected.startsWith(REQUEST_PREFIX) ? s.selected.slice(REQUEST_PREFIX.length) : null;
  return {
    conversations: s.conversations,
    listedIds: s.listed,
    removedIds: s.removed,
    conversationLoad: s.conversation_load,
    conversationSnapshotReady: s.snapshot_ready,
    mutedIds: s.muted,
    muteChanges: s.mute_changes,
    liveMessages: s.live,
    readStates: s.read_states,
    unreadCounts: unread,
    contactRequests: requests.list,
    requestIds: requests.ids,
    respondingRequestIds: requests.responding,
    requestsRevision: requests.revision,
    requestLoad: requests.load,
    requestsReady: requests.ready,
    contactsRevision: s.contacts_revision,
    receiptRevision: s.receipt_revision,
    selected: s.selected,
    entryRequest: s.entry_request,
    searchQuery: s.search_query,
    online: s.online,
    reconnecting: s.reconnecting,
    panels: s.panels,
    callNotice: s.call_notice,
    viewed,
    active,
    activeName: active ? conversation_name(active) : "",
    activeAvatarId: active ? (active.group?.avatarId ?? active.otherUser?.avatarId ?? null) : null,
    activeReadSeq: active?.otherUser?.lastReadSeq ?? "0",
    selectedRequest: request_id === null ? null : (requests.list.find((r) => r.id === request_id) ?? null),
    profile: s.profile,
  };
}

/** Whether two unread hand-offs hold the same entries in the same order. */
function same_unread(a: readonly NotificationUnreadLike[], b: readonly NotificationUnreadLike[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i]!;
    const y = b[i]!;
    if (x.id !== y.id || x.lastReadSeq !== y.lastReadSeq || x.unreadCount !== y.unreadCount) return false;
  }
  return true;
}

export type UnreadHandoff = NonNullable<CoreState["unread_sent"]>;

/**
 * The read states of the list, the requests and the removed conversations, with the held
 * messages that no longer count (recalled or deleted); null when the last hand-off said the same.
 */
export function next_unread_handoff(
  s: CoreState,
  requests: FriendRequests,
  unread_counts: ReadonlyMap<string, number>,
  read_mark: (conversation_id: string) => string,
  is_deleted: (conversation_id: string, message_id: string) => boolean,
): UnreadHandoff | null {
  const entries: NotificationUnreadLike[] = [];
  for (const c of s.conversations) entries.push({ id: c.id, lastReadSeq: read_mark(c.id), unreadCount: unread_counts.get(c.id) ?? 0 });
  for (const id of requests.seen) entries.push({ id: REQUEST_PREFIX + id, lastReadSeq: "0", unreadCount: requests.ids.has(id) ? 1 : 0 });
  for (const id of s.removed) entries.push({ id, lastReadSeq: "0", unreadCount: 0 });
  const invalid: string[] = [];
  for (const [conversation_id, list] of s.live) {
    for (const m of list) if (is_recalled(m) || is_deleted(conversation_id, m.id)) invalid.push(m.id);
  }
  const last = s.unread_sent;
  if (last && same_unread(last.entries, entries) && last.invalid.length === invalid.length && last.invalid.every((id, i) => id === invalid[i])) return null;
  return { entries, invalid };
}
