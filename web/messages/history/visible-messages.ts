// What the message list of the selected conversation shows: the cached first page while the
// window loads, then the window; pending sends at the end; locally deleted messages left out.
import { filter_deleted_messages, type DeletedLookup } from "../menu/deleted-records";
import { seq_compare, type MessageRecord } from "../model/records";

const CACHED_SEQ = /^\d{1,19}$/;

/**
 * The cached messages fit to paint: of this conversation, `seq` and `retentionVersion` of 1 to 19
 * digits, at or above the group's boundary; a quote with a bad or earlier `seq` is dropped.
 */
export function cached_first_page(rows: readonly MessageRecord[], conversation_id: string, boundary?: string): MessageRecord[] {
  const out: MessageRecord[] = [];
  for (const m of rows) {
    if (m.conversationId !== conversation_id || !CACHED_SEQ.test(m.seq)) continue;
    if (m.retentionVersion !== undefined && !CACHED_SEQ.test(m.retentionVersion)) continue;
    if (boundary !== undefined && seq_compare(m.seq, boundary) < 0) continue;
    const quote = m.quote;
    const bad_quote = quote !== null && (!CACHED_SEQ.test(quote.seq) || (boundary !== undefined && seq_compare(quote.seq, boundary) < 0));
    out.push(bad_quote ? { ...m, quote: null } : m);
  }
  return out.sort((a, b) => seq_compare(a.seq, b.seq));
}

/** Appends each pending message not yet in the list under its sender and client id (its live copy when there is one). */
export function merge_pending_messages<M extends MessageRecord>(list: readonly M[], pending: readonly M[], live: readonly MessageRecord[] = []): M[] {
  if (pending.length === 0) return list as M[];
  const key = (m: MessageRecord) => `${m.senderUserId}\n${m.clientMessageId}`;
  const present = new Set(list.map(key));
  const live_by_key = new Map(live.map((m) => [key(m), m]));
  const out = [...list];
  for (const p of pending) {
    if (present.has(key(p))) continue;
    present.add(key(p));
    out.push((live_by_key.get(key(p)) as M | undefined) ?? p);
  }
  return out;
}

export interface VisibleInputs {
  window: readonly MessageRecord[];
  ready: boolean;
  denied: boolean;
  cached: readonly MessageRecord[] | null;
  pending: readonly MessageRecord[];
  live: readonly MessageRecord[];
  records: DeletedLookup;
  isGone: (message: MessageRecord) => boolean;
  /** Gone messages still fading out stay. */
  fading: (message: MessageRecord) => boolean;
}

export function visible_messages(inputs: VisibleInputs): MessageRecord[] {
  if (inputs.denied) return [];
  const source = !inputs.ready && inputs.cached ? inputs.cached : inputs.window;
  return filter_deleted_messages(merge_pending_messages(source, inputs.pending, inputs.live), inputs.records, inputs.isGone, inputs.fading);
}
