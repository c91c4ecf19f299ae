// Read marks: the highest seq the message list reports as seen becomes a read-mark request, at
// most one per conversation in flight, never going backwards; failures wait 5 s, and a flush
// every 5 s while the channel is authenticated sends what is still pending. Beside it the rules
// of read receipts: the own user's other devices and the peer of a direct conversation.
import { ApiError } from "../../service/client/api-error";
import { with_timeout } from "../../service/client/timeout";
import type { ChatTimers, ReadMarks } from "../model/chat-core-seams";
import { seq_compare, type ConversationRecord, type ReadState } from "../model/records";
import { parse_read_reply } from "../model/validate";

export const READ_TIMEOUT_MS = 10_000;
export const READ_BACKOFF_MS = 5_000;
export const READ_FLUSH_MS = 5_000;

/** Refusals that a resend cannot change (bad request, not allowed, a conversation the user left). */
const REFUSED = new Set([400, 403, 404]);

export interface ReadMarkDeps {
  /** A POST bound to the session (session guard); `signal` carries the time-out. */
  post(path: string, body: unknown, signal: AbortSignal): Promise<unknown>;
  /** Fires when the chat core ends: requests are cancelled and late replies dropped. */
  life: AbortSignal;
  now(): number;
  timers: ChatTimers;
  /** The real-time channel is authenticated. */
  online(): boolean;
  /** The app is locked, or a panel or another page covers the conversation. */
  covered(): boolean;
  record(conversation_id: string): ConversationRecord | undefined;
  state(conversation_id: string): ReadState | undefined;
  /** Stores a read reply: the read state, the list record, the unread event. */
  apply(conversation_id: string, reply: ReadState): void;
}

const is_file_assistant = (record: ConversationRecord | undefined) => record?.otherUser?.isFileAssistant === true;

export class ReadMarkSender implements ReadMarks {
  private readonly pending = new Map<string, string>();
  /** Conversation → the mark being sent. */
  private readonly in_flight = new Map<string, string>();
  private readonly backoff = new Map<string, number>();
  /** The highest seq each conversation reported as seen (the test probe shows it). */
  private readonly noted = new Map<string, string>();
  private flush_timer: unknown = null;

  constructor(private readonly deps: ReadMarkDeps) {}

  /** The list reports `seq` as seen. */
  note_read = (conversation_id: string, seq: string): void => {
    if (this.deps.life.aborted || this.deps.covered() || is_file_assistant(this.deps.record(conversation_id))) return;
    const held = this.pending.get(conversation_id);
    if (held === undefined || seq_compare(seq, held) > 0) this.pending.set(conversation_id, seq);
    const reported = this.noted.get(conversation_id);
    if (reported === undefined || seq_compare(seq, reported) > 0) this.noted.set(conversation_id, seq);
    void this.send_read_mark(conversation_id);
  };

  /** The mark of a request in flight for the conversation, if one is. */
  in_flight_mark(conversation_id: string): string | undefined {
    return this.in_flight.get(conversation_id);
  }

  reported(): ReadonlyMap<string, string> {
    return this.noted;
  }

  /** Sends the pending mark, then any raised meanwhile, until none is above the known mark. */
  async send_read_mark(conversation_id: string): Promise<void> {
    const deps = this.deps;
    if (is_file_assistant(deps.record(conversation_id))) {
      this.pending.delete(conversation_id);
      this.backoff.delete(conversation_id);
      return;
    }
    if (this.in_flight.has(conversation_id)) return;
    const until = this.backoff.get(conversation_id);
    if (until !== undefined && deps.now() < until) return;
    this.in_flight.set(conversation_id, "");
    try {
      while (!deps.life.aborted) {
        const mark = this.pending.get(conversation_id);
        const known = deps.state(conversation_id)?.lastReadSeq ?? deps.record(conversation_id)?.lastReadSeq ?? "0";
        if (mark === undefined || seq_compare(mark, known) <= 0) {
          this.pending.delete(conversation_id);
          return;
        }
        this.in_flight.set(conversation_id, mark);
        const timeout = with_timeout(READ_TIMEOUT_MS, deps.life);
        let reply: ReadState;
        try {
          reply = parse_read_reply(await deps.post(`/conversations/${encodeURIComponent(conversation_id)}/read`, { seq: mark }, timeout.signal));
        } finally {
          timeout.dispose();
        }
        if (deps.life.aborted) return;
        this.backoff.delete(conversation_id);
        deps.apply(conversation_id, reply);
        if (this.pending.get(conversation_id) === mark) {
          this.pending.delete(conversation_id);
          return;
        }
      }
    } catch (error) {
      if (deps.life.aborted) return;
      if (error instanceof ApiError && REFUSED.has(error.status)) {
        this.pending.delete(conversation_id);
        this.backoff.delete(conversation_id);
      } else {
        this.backoff.set(conversation_id, deps.now() + READ_BACKOFF_MS);
      }
    } finally {
      this.in_flight.delete(conversation_id);
    }
  }

  /** Every pending mark whose conversation is neither in flight nor backing off. */
  flush(): void {
    for (const id of [...this.pending.keys()]) void this.send_read_mark(id);
  }

  /** The channel authenticated: back-offs are forgotten, pending marks go now, the 5 s flush runs. */
  reconnected(): void {
    if (this.deps.life.aborted) return;
    this.backoff.clear();
    this.flush();
    if (this.flush_timer === null) this.arm_flush();
  }

  // The flush re-arms itself while the channel stays authenticated; `reconnected` starts it again.
  private arm_flush(): void {
    this.flush_timer = this.deps.timers.setTimeout(() => {
      this.flush_timer = null;
      if (this.deps.life.aborted || !this.deps.online()) return;
      this.flush();
      this.arm_flush();
    }, READ_FLUSH_MS);
  }

  dispose(): void {
    if (this.flush_timer !== null) this.deps.timers.clearTimeout(this.flush_timer);
    this.flush_timer = null;
  }
}

/** The list record after a read reply: mark and count taken when the reply's mark is higher, `nextSeq` the larger. */
export function patch_read_record(record: ConversationRecord, reply: ReadState): ConversationRecord {
  if (seq_compare(reply.lastReadSeq, record.lastReadSeq) <= 0) return record;
  const next = seq_compare(reply.nextSeq, record.nextSeq) > 0 ? reply.nextSeq : record.nextSeq;
  return { ...record, lastReadSeq: reply.lastReadSeq, unreadCount: reply.unreadCount, nextSeq: next };
}

/**
 * A receipt of the own user (another device) asks for a list reload: its seq is above the listed
 * mark (or the conversation is not listed) and no request of a mark at or above it is in flight.
 */
export function own_receipt_is_new(record: ConversationRecord | undefined, seq: string, in_flight: string | undefined): boolean {
  if (record && seq_compare(seq, record.lastReadSeq) <= 0) return false;
  return in_flight === undefined || in_flight === "" || seq_compare(in_flight, seq) < 0;
}

/**
 * A receipt of another user: only the direct conversation it names, and only when the reader is
 * its peer, gets the peer's mark raised. Seqs are per conversation, so a group's receipt must
 * never move the mark of the direct conversation with the same user.
 */
export function apply_peer_receipt(record: ConversationRecord | undefined, reader: string, seq: string): ConversationRecord | undefined {
  const peer = record?.kind === "DIRECT" ? record.otherUser : undefined;
  if (!record || !peer || peer.isFileAssistant || peer.id !== reader) return record;
  if (seq_compare(seq, peer.lastReadSeq ?? "0") <= 0) return record;
  return { ...record, otherUser: { ...peer, lastReadSeq: seq } };
}
