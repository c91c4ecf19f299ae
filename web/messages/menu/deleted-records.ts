// Local deletion records: the messages this account deleted or saw expire, kept in localStorage
// so that every list and every window hides them. The stored form is a JSON array of strings,
// each the JSON text of the pair [conversationId, messageId].
import type { ChatStorage, ChatTimers } from "../model/chat-core-seams";
import { REMOVED_QUOTE_SUMMARY, seq_compare, type LastMessagePreview, type MessageRecord } from "../model/records";
import { message_summary_text } from "../model/summary";

export const DELETED_RECORDS_KEY = "quorvin:deleted-messages:";
/** Records kept per account, the oldest dropped first: the origin's storage quota is shared. */
export const DELETED_RECORDS_LIMIT = 5_000;
const WRITE_DELAY_MS = 100;
export const CORRUPT_RECORDS_TEXT = "本地消息删除记录损坏";
export const WRITE_FAILED_TEXT = "保存删除记录失败，后续同步将重试";

export const record_key = (conversation_id: string, message_id: string): string => JSON.stringify([conversation_id, message_id]);

function is_pair(text: string): [string, string] | null {
  try {
    const value: unknown = JSON.parse(text);
    if (Array.isArray(value) && value.length === 2 && typeof value[0] === "string" && typeof value[1] === "string") return [value[0], value[1]];
  } catch {
    // Not a pair.
  }
  return null;
}

/** The stored records in order, or `corrupt` for anything but an array of pair texts. */
export function parse_deleted_records(raw: string | null): { records: string[]; corrupt: boolean } {
  if (raw === null) return { records: [], corrupt: false };
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return { records: [], corrupt: true };
  }
  if (!Array.isArray(value) || !value.every((item) => typeof item === "string" && is_pair(item) !== null)) return { records: [], corrupt: true };
  return { records: value as string[], corrupt: false };
}

/** `stored` then the records of `ours` it lacks, the newest `limit` kept. */
export function unite_records(stored: readonly string[], ours: Iterable<string>, limit = DELETED_RECORDS_LIMIT): string[] {
  const united = new Set(stored);
  for (const record of ours) united.add(record);
  const list = [...united];
  return list.length > limit ? list.slice(list.length - limit) : list;
}

export interface DeletedLookup {
  has(conversation_id: string, message_id: string): boolean;
}

export interface OverlayLike {
  is_gone(message: Pick<MessageRecord, "id" | "expiresAt">): boolean;
  apply<M extends MessageRecord>(message: M): M;
}

/**
 * Drops messages with a record, and gone messages unless `keep` holds them for their fade;
 * quotes of dropped messages read "原消息已删除".
 */
export function filter_deleted_messages<M extends MessageRecord>(
  messages: readonly M[],
  records: DeletedLookup,
  is_gone: (message: M) => boolean,
  keep: (message: M) => boolean = () => false,
): M[] {
  let removed: Set<string> | null = null;
  const kept: M[] = [];
  for (const m of messages) {
    if (records.has(m.conversationId, m.id) || (is_gone(m) && !keep(m))) (removed ??= new Set()).add(m.id);
    else kept.push(m);
  }
  let changed = removed !== null;
  const out = kept.map((m) => {
    const quote = m.quote;
    if (!quote || (quote.recalled && quote.summary === REMOVED_QUOTE_SUMMARY)) return m;
    if (!removed?.has(quote.messageId) && !records.has(m.conversationId, quote.messageId)) return m;
    changed = true;
    return { ...m, quote: { ...quote, summary: REMOVED_QUOTE_SUMMARY, recalled: true } };
  });
  return changed ? out : (messages as M[]);
}

/** The preview to show when the listed one has a record or is gone: the newest earlier loaded message that is neither. */
export function last_visible_message(
  conversation_id: string,
  preview: LastMessagePreview | null,
  loaded: readonly MessageRecord[],
  records: DeletedLookup,
  overlay: OverlayLike,
): LastMessagePreview | null {
  if (!preview) return null;
  if (!records.has(conversation_id, preview.id) && !overlay.is_gone(preview)) return preview;
  let best: MessageRecord | null = null;
  for (const m of loaded) {
    if (seq_compare(m.seq, preview.seq) >= 0 || (best && seq_compare(m.seq, best.seq) <= 0)) continue;
    if (records.has(conversation_id, m.id) || overlay.is_gone(m)) continue;
    best = m;
  }
  if (!best) return null;
  const shown = overlay.apply(best);
  return {
    id: shown.id,
    seq: shown.seq,
    text: message_summary_text(shown),
    acceptedAt: shown.acceptedAt,
    ...(shown.groupSenderName !== undefined ? { groupSenderName: shown.groupSenderName } : {}),
    expiresAt: shown.expiresAt ?? null,
    ...(shown.retentionVersion !== undefined ? { retentionVersion: shown.retentionVersion } : {}),
  };
}

export interface DeletedRecordDeps {
  userId: string;
  storage: ChatStorage | null;
  timers: ChatTimers;
  log: (message: string, error?: unknown) => void;
  /** Marks ids that another window recorded as deleted in the overlay. */
  markDeleted: (message_ids: string[]) => void;
}

/** The records of one account: in memory at once, in storage 100 ms after the last addition. */
export class DeletedRecordStore implements DeletedLookup {
  private readonly deps: DeletedRecordDeps;
  private readonly key: string;
  /** Each record's text with its pair, oldest first (the pair is kept so that nothing parses it again). */
  private records = new Map<string, readonly [string, string]>();
  private index = new Map<string, Set<string>>();
  /** The stored text the records were last read from or written as: while storage still holds
   * it (null: nothing), no other window has written, and a write need not read and unite the
   * stored list. Undefined when not known. */
  private known_raw: string | null | undefined = undefined;
  private pending = false;
  private timer: unknown = null;
  private readonly listeners = new Set<() => void>();
  version = 0;

  constructor(deps: DeletedRecordDeps) {
    this.deps = deps;
    this.key = DELETED_RECORDS_KEY + deps.userId;
    const { raw, records, corrupt } = this.read();
    this.replace(records);
    if (!corrupt) this.known_raw = raw;
  }

  get storage_key(): string {
    return this.key;
  }

  /** The stored text and its records; unreadable storage reads as corrupt and empty. */
  private read(): { raw: string | null; records: string[]; corrupt: boolean } {
    let raw: string | null = null;
    try {
      raw = this.deps.storage?.getItem(this.key) ?? null;
    } catch (error) {
      this.deps.log(CORRUPT_RECORDS_TEXT, error);
      return { raw: null, records: [], corrupt: true };
    }
    const { records, corrupt } = parse_deleted_records(raw);
    if (corrupt) this.deps.log(CORRUPT_RECORDS_TEXT);
    return { raw, records, corrupt };
  }

  private replace(list: readonly string[]): void {
    this.records = new Map();
    this.index = new Map();
    for (const record of list) this.add_record(record);
  }

  /** Over the limit the oldest records go, one by one (a rebuild per addition costs a long task). */
  private drop_oldest(): void {
    const records = this.records.entries();
    while (this.records.size > DELETED_RECORDS_LIMIT) {
      const [oldest, [conversation_id, message_id]] = records.next().value as [string, readonly [string, string]];
      this.records.delete(oldest);
      const ids = this.index.get(conversation_id);
      ids?.delete(message_id);
      if (ids?.size === 0) this.index.delete(conversation_id);
    }
  }

  /** Adds a stored record text; the message id when it was new. */
  private add_record(record: string): string | null {
    if (this.records.has(record)) return null;
    const pair = is_pair(record);
    if (!pair) return null;
    this.index_pair(record, pair[0], pair[1]);
    return pair[1];
  }

  private index_pair(record: string, conversation_id: string, message_id: string): void {
    this.records.set(record, [conversation_id, message_id]);
    let ids = this.index.get(conversation_id);
    if (!ids) this.index.set(conversation_id, (ids = new Set()));
    ids.add(message_id);
  }

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  has(conversation_id: string, message_id: string): boolean {
    return this.index.get(conversation_id)?.has(message_id) ?? false;
  }

  get size(): number {
    return this.records.size;
  }

  add(pairs: readonly { conversationId: string; messageId: string }[]): void {
    let any = false;
    for (const { conversationId, messageId } of pairs) {
      const record = record_key(conversationId, messageId);
      if (this.records.has(record)) continue;
      this.index_pair(record, conversationId, messageId);
      any = true;
    }
    if (!any) return;
    this.drop_oldest();
    this.pending = true;
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = this.deps.timers.setTimeout(() => {
      this.timer = null;
      this.flush();
    }, WRITE_DELAY_MS);
    this.changed();
  }

  /** Writes pending records now: the stored list is read again and united with ours first. */
  flush(): void {
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
    const storage = this.deps.storage;
    if (!this.pending || !storage) return;
    let unchanged = false;
    try {
      unchanged = this.known_raw !== undefined && storage.getItem(this.key) === this.known_raw;
    } catch {
      // Read again below, where the failure is logged.
    }
    // Storage still holding what the records came from, they are already the union.
    const united = unchanged ? [...this.records.keys()] : unite_records(this.read().records, this.records.keys());
    const text = JSON.stringify(united);
    try {
      storage.setItem(this.key, text);
    } catch (error) {
      // Stays pending: the next write tries again.
      this.deps.log(WRITE_FAILED_TEXT, error);
      return;
    }
    this.pending = false;
    this.known_raw = text;
    if (unchanged) return;
    const grew = united.length !== this.records.size;
    this.replace(united);
    if (grew) this.changed();
  }

  /** Another window changed the key: its new records are merged in and marked deleted. */
  merge_stored(raw: string | null): void {
    const { records, corrupt } = parse_deleted_records(raw);
    if (corrupt) {
      this.deps.log(CORRUPT_RECORDS_TEXT);
      return;
    }
    const fresh: string[] = [];
    for (const record of records) {
      const id = this.add_record(record);
      if (id !== null) fresh.push(id);
    }
    if (fresh.length === 0) return;
    // The next write unites with storage again.
    this.known_raw = undefined;
    if (this.records.size > DELETED_RECORDS_LIMIT) this.replace(unite_records(records, this.records.keys()));
    this.deps.markDeleted(fresh);
    this.changed();
  }
}
