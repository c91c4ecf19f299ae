// The layout of a chat record's entries as a read-only group chat: the view's grouping rule run
// on stand-in messages (id the position, time the entry's, sender the name and avatar id pair).
import { CHAT_RECORD_MARKER, chat_record_entry_summary, parse_chat_record, type ChatRecordEntry } from "../../model/chat-record";
import type { MessageRecord } from "../../model/records";
import { match_snippet, normalise_search, search_query_too_long } from "../../model/search-text";
import { message_row_grouping } from "../message-rows";

export interface RecordRow {
  index: number;
  entry: ChatRecordEntry;
  showTime: boolean;
  showSender: boolean;
}

function stand_in(entry: ChatRecordEntry, index: number): MessageRecord {
  return {
    id: `entry-${index}`,
    conversationId: "",
    senderUserId: JSON.stringify([entry.sender, entry.avatarId ?? null]),
    senderDeviceId: "",
    clientMessageId: "",
    seq: String(index + 1),
    payloadKind: "PLAIN",
    text: entry.text,
    encryptedPayload: null,
    file: null,
    files: [],
    acceptedAt: entry.at,
    quote: null,
  };
}

export function record_rows(entries: readonly ChatRecordEntry[]): RecordRow[] {
  const subs = entries.map(stand_in);
  return entries.map((entry, index) => {
    const g = message_row_grouping({ message: subs[index]!, previous: index > 0 ? subs[index - 1]! : null, interrupted: false }, null);
    return { index, entry, showTime: g.showTime, showSender: g.showSender };
  });
}

/** The first character of the name for an entry without a picture, "?" for an empty name. */
export const record_initial = (sender: string): string => [...sender.trim()][0] ?? "?";

/** The card's preview lines: the first three entries as "<sender>：<summary>". */
export const record_preview_lines = (entries: readonly ChatRecordEntry[]): string[] => entries.slice(0, 3).map((e) => `${e.sender}：${chat_record_entry_summary(e)}`);

/** The snippet of the first entry line that holds the search query, or null. */
export function record_hit_snippet(entries: readonly ChatRecordEntry[], query: string): string | null {
  const trimmed = query.trim();
  if (trimmed === "" || search_query_too_long(trimmed)) return null;
  const q = normalise_search(trimmed);
  for (const e of entries) {
    const snippet = match_snippet(`${e.sender}：${chat_record_entry_summary(e)}`, q);
    if (snippet !== null) return snippet;
  }
  return null;
}

// Rows re-render often; a record's text is parsed once while it stays among the recent ones.
const parsed = new Map<string, readonly ChatRecordEntry[] | null>();
const PARSED_LIMIT = 256;

/** The entries when the text is a chat record, else null. */
export function chat_record_of(text: string | null): readonly ChatRecordEntry[] | null {
  if (text === null || !text.startsWith(CHAT_RECORD_MARKER)) return null;
  let entries = parsed.get(text);
  if (entries === undefined) {
    entries = parse_chat_record(text);
    if (parsed.size >= PARSED_LIMIT) parsed.delete(parsed.keys().next().value!);
    parsed.set(text, entries);
  }
  return entries;
}
