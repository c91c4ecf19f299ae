// The message cache's record rules: the shell's `CachedMessage` in both directions and the
// quote marks a read applies. Plain data.
import { mark_recalled_quotes, REMOVED_QUOTE_SUMMARY, type MessageRecord } from "./records";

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

export function to_cached_message(record: MessageRecord): CachedMessage {
  return {
    id: record.id,
    conversationId: record.conversationId,
    senderUserId: record.senderUserId,
    seq: record.seq,
    text: record.text ?? "",
    acceptedAt: record.acceptedAt,
    messageJson: JSON.stringify(record),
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

/** The interface's records of the shell's rows: the whole record where it parses, else the row's fields. */
export function from_cached_messages(rows: readonly CachedMessage[]): ConvertedRows {
  let unreadable = 0;
  const records = rows.map((row) => {
    if (row.messageJson === null || row.messageJson === undefined) return plain_record(row);
    try {
      const parsed: unknown = JSON.parse(row.messageJson);
      if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) return parsed as MessageRecord;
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
