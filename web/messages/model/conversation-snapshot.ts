// Pure parts of committing a conversation snapshot: presence and the per-record merge.
import { seq_compare, type ConversationRecord } from "./records";

export interface Presence {
  userId: string;
  online: boolean;
  groupOnlineCounts: Readonly<Record<string, number>>;
}

/** The record with the online flags and group counts of the given presence notices, in order. */
export function apply_presence(record: ConversationRecord, presence: readonly Presence[]): ConversationRecord {
  let out = record;
  for (const p of presence) {
    if (out.otherUser && out.otherUser.id === p.userId && out.otherUser.online !== p.online) {
      out = { ...out, otherUser: { ...out.otherUser, online: p.online } };
    }
    if (out.group && Object.hasOwn(p.groupOnlineCounts, out.id)) {
      const count = p.groupOnlineCounts[out.id]!;
      if (out.group.onlineMemberCount !== count) out = { ...out, group: { ...out.group, onlineMemberCount: count } };
    }
  }
  return out;
}

/** A fresh snapshot record over its previous version: what the previous one knew newer stays. */
export function merge_conversation_snapshot(previous: ConversationRecord | undefined, fresh: ConversationRecord): ConversationRecord {
  if (!previous) return fresh;
  if (fresh.kind === "GROUP" && previous.historyStartSeq !== fresh.historyStartSeq) return fresh;
  let out = fresh;
  if (seq_compare(previous.lastReadSeq, fresh.lastReadSeq) > 0) {
    out = { ...out, lastReadSeq: previous.lastReadSeq, unreadCount: previous.unreadCount };
  }
  if (seq_compare(previous.nextSeq, fresh.nextSeq) > 0) {
    out = { ...out, nextSeq: previous.nextSeq, lastMessage: previous.lastMessage };
  }
  const online = previous.group?.onlineMemberCount;
  if (out.group && out.group.onlineMemberCount === undefined && online !== undefined) {
    out = { ...out, group: { ...out.group, onlineMemberCount: online } };
  }
  const peer = previous.otherUser;
  if (out.otherUser && peer && peer.id === out.otherUser.id && seq_compare(peer.lastReadSeq ?? "0", out.otherUser.lastReadSeq ?? "0") > 0) {
    out = { ...out, otherUser: { ...out.otherUser, lastReadSeq: peer.lastReadSeq } };
  }
  return out;
}
