// The message cache's in-memory layer for one login session: the newest messages of the most
// recently set conversations, history boundaries, deletions still pending, and the ids deleted
// during the session. Plain data: no DOM, no storage.
import { record_json } from "./records";
import { seq_compare, type MessageRecord } from "../model/records";

export const MESSAGES_PER_CONVERSATION = 200;
export const CONVERSATIONS_IN_MEMORY = 20;
/** Counted as twice the length of each list's JSON text. */
export const MEMORY_BUDGET = 16_777_216;
export const TOMBSTONE_LIMIT = 5_000;

interface MemoryList {
  records: MessageRecord[];
  /** Twice the length of the list's JSON text, counted when the list was set. */
  bytes: number;
}

// A list's JSON text is its records' texts joined by commas inside brackets.
function counted_bytes(records: readonly MessageRecord[]): number {
  let length = 2 + Math.max(0, records.length - 1);
  for (const record of records) length += record_json(record).length;
  return 2 * length;
}

export class CacheMemory {
  // Map order is the order of last update: the first entry is the least recently set.
  private readonly lists = new Map<string, MemoryList>();
  private total_bytes = 0;
  private readonly boundaries = new Map<string, string>();
  private readonly pending = new Map<string, number>();
  // Ids deleted during the session, oldest first. Ids are opaque, so only the count bounds the
  // set: past the limit the oldest deletions are forgotten (the persistent store still has them).
  private readonly tombstones = new Set<string>();

  constructor(
    private readonly budget = MEMORY_BUDGET,
    private readonly tombstone_limit = TOMBSTONE_LIMIT,
  ) {}

  /** The conversation has no boundary or `seq` is at least the boundary. */
  passes_boundary(message: Pick<MessageRecord, "conversationId" | "seq">): boolean {
    const boundary = this.boundaries.get(message.conversationId);
    return boundary === undefined || seq_compare(message.seq, boundary) >= 0;
  }

  is_hidden(id: string): boolean {
    return (this.pending.get(id) ?? 0) > 0 || this.tombstones.has(id);
  }

  is_tombstone(id: string): boolean {
    return this.tombstones.has(id);
  }

  tombstone_ids(): ReadonlySet<string> {
    return this.tombstones;
  }

  /** Passes its boundary and is not hidden. */
  visible(message: MessageRecord): boolean {
    return this.passes_boundary(message) && !this.is_hidden(message.id);
  }

  /** The conversation's list, ascending by `seq`; empty when none is held. */
  list(conversation_id: string): readonly MessageRecord[] {
    return this.lists.get(conversation_id)?.records ?? [];
  }

  has_list(conversation_id: string): boolean {
    return this.lists.has(conversation_id);
  }

  conversations(): string[] {
    return [...this.lists.keys()];
  }

  bytes(): number {
    return this.total_bytes;
  }

  /**
   * Sets the conversation's list as the most recently set: hidden ids dropped, ordered by `seq`
   * (equal seqs keep their order), the newest 200 kept; then the least recently set lists are
   * dropped while more than 20 are held or the budget is exceeded.
   */
  set_list(conversation_id: string, records: readonly MessageRecord[]): void {
    this.remove_list(conversation_id);
    const kept = records.filter((m) => !this.is_hidden(m.id));
    kept.sort((a, b) => seq_compare(a.seq, b.seq));
    const newest = kept.length > MESSAGES_PER_CONVERSATION ? kept.slice(-MESSAGES_PER_CONVERSATION) : kept;
    const entry = { records: newest, bytes: counted_bytes(newest) };
    this.lists.set(conversation_id, entry);
    this.total_bytes += entry.bytes;
    for (const [id, oldest] of this.lists) {
      if (this.lists.size <= CONVERSATIONS_IN_MEMORY && this.total_bytes <= this.budget) break;
      this.lists.delete(id);
      this.total_bytes -= oldest.bytes;
    }
  }

  private remove_list(conversation_id: string): void {
    const held = this.lists.get(conversation_id);
    if (!held) return;
    this.lists.delete(conversation_id);
    this.total_bytes -= held.bytes;
  }

  /** Remembers a new boundary and filters the held list by it, keeping the list's recency. */
  set_boundary(conversation_id: string, seq: string): void {
    if (this.boundaries.get(conversation_id) === seq) return;
    this.boundaries.set(conversation_id, seq);
    const held = this.lists.get(conversation_id);
    if (!held) return;
    const records = held.records.filter((m) => seq_compare(m.seq, seq) >= 0);
    if (records.length === held.records.length) return;
    const bytes = counted_bytes(records);
    this.total_bytes += bytes - held.bytes;
    this.lists.set(conversation_id, { records, bytes });
  }

  add_tombstones(ids: Iterable<string>): void {
    for (const id of ids) {
      if (this.tombstones.has(id)) continue;
      this.tombstones.add(id);
      if (this.tombstones.size > this.tombstone_limit) {
        const oldest = this.tombstones.values().next().value as string;
        this.tombstones.delete(oldest);
      }
    }
  }

  begin_pending(ids: Iterable<string>): void {
    for (const id of ids) this.pending.set(id, (this.pending.get(id) ?? 0) + 1);
  }

  end_pending(ids: Iterable<string>): void {
    for (const id of ids) {
      const left = (this.pending.get(id) ?? 0) - 1;
      if (left > 0) this.pending.set(id, left);
      else this.pending.delete(id);
    }
  }
}
