// The message cache's record rules: the shell's `CachedMessage` in both directions and the
// quote marks a read applies. Plain data.
import { mark_recalled_quotes, REMOVED_QUOTE_SUMMARY, type MessageRecord } from "../model/records";

/** The record of the shell's message cache; `seq` travels as decimal text. */
export interface CachedMessage {
  id: string;
  conversationId: string;
  senderUserId: string;
  seq: string;
  text: string;
  acceptedAt: string;
  messageJson: string | null;
}

// The JSON text of each record as it was written to or read from the shell. Records never change
// in place (a change makes a new object), so a held record whose text comes back unchanged is
// reused instead of parsed again, and a list's counted size needs no new text.
const json_texts = new WeakMap<MessageRecord, string>();

export function record_json(record: MessageRecord): string {
  let text = json_texts.get(record);
  if (text === undefined) {
    text = JSON.stringify(record);
    json_texts.set(record, text);
  }
  return text;
}

export function to_cached_message(record: MessageRecord): CachedMessage {
  return {
    id: record.id,
    conversationId: record.conversationId,
    senderUserId: record.senderUserId,
    seq: record.seq,
    text: record.text ?? "",
    acceptedAt: record.acceptedAt,
    messageJson: record_json(record),
  };
}

/** A record built from the row's own fields; its empty `clientMessageId` matches no pending send. */
function plain_record(row: CachedMessage): MessageRecord {
  return {
    id: row.id,
    conversationId: row.conversationId,
    senderUserId: row.senderUserId,
    senderDeviceId: "",
    clientMessageId: "",
    seq: row.seq,
    payloadKind: "PLAIN",
    text: row.text,
    encryptedPayload: null,
    file: null,
    files: [],
    acceptedAt: row.acceptedAt,
    quote: null,
  };
}

export interface ConvertedRows {
  records: MessageRecord[];
  /** Rows whose `messageJson` was present but no JSON object: read from their own fields. */
  unreadable: number;
}

/**
 * The interface's records of the shell's rows: the whole record where it parses, else the row's
 * fields. A record of `held` whose JSON text is the row's is taken as it is.
 */
export function from_cached_messages(rows: readonly CachedMessage[], held?: ReadonlyMap<string, MessageRecord>): ConvertedRows {
  let unreadable = 0;
  const records = rows.map((row) => {
    const text = row.messageJson;
    if (text === null || text === undefined) return plain_record(row);
    const known = held?.get(row.id);
    if (known && json_texts.get(known) === text) return known;
    try {
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) {
        json_texts.set(parsed as MessageRecord, text);
        return parsed as MessageRecord;
      }
    } catch {
      // Falls through to the row's own fields.
    }
    unreadable++;
    return plain_record(row);
  });
  return { records, unreadable };
}

/**
 * The quote marks of a read (the same array when nothing changes): a quote of a message deleted during the session reads
 * "原消息已删除" (one already marked keeps its text), a quote of a recalled message of the list
 * "原消息已撤回".
 */
export function mark_cached_quotes(records: MessageRecord[], deleted_ids: ReadonlySet<string>): MessageRecord[] {
  let marked = records;
  if (deleted_ids.size > 0) {
    for (let i = 0; i < records.length; i++) {
      const m = records[i]!;
      const quote = m.quote;
      if (!quote || quote.recalled || !deleted_ids.has(quote.messageId)) continue;
      if (marked === records) marked = [...records];
      marked[i] = { ...m, quote: { ...quote, summary: REMOVED_QUOTE_SUMMARY, recalled: true } };
    }
  }
  return mark_recalled_quotes(marked);
}
