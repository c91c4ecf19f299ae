// Read states and the unread number of a conversation.
import { seq_compare, type ConversationRecord, type MessageRecord, type ReadState } from "./records";

/** Of two read states the newer: higher `lastReadSeq`, then higher `nextSeq`; on a tie the later one. */
export function newer_read_state(known: ReadState | undefined, incoming: ReadState): ReadState {
  if (!known) return incoming;
  const read = seq_compare(known.lastReadSeq, incoming.lastReadSeq);
  if (read !== 0) return read > 0 ? known : incoming;
  return seq_compare(known.nextSeq, incoming.nextSeq) > 0 ? known : incoming;
}

/**
 * The service's count plus the live messages of others above both `nextSeq` and the read mark;
 * `excluded` leaves out locally deleted and gone messages. The file assistant never counts.
 */
export function unread_count(
  conversation: ConversationRecord,
  state: ReadState | undefined,
  live: readonly MessageRecord[],
  own_user_id: string,
  excluded: (message: MessageRecord) => boolean = () => false,
): number {
  if (conversation.otherUser?.isFileAssistant) return 0;
  const base = state ?? conversation;
  let count = base.unreadCount;
  for (const m of live) {
    if (m.senderUserId === own_user_id) continue;
    if (seq_compare(m.seq, base.nextSeq) <= 0 || seq_compare(m.seq, base.lastReadSeq) <= 0) continue;
    if (excluded(m)) continue;
    count += 1;
  }
  return count;
}
