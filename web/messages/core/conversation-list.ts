// The conversation list of a session: the summary snapshot loaded with retries and committed over
// what the core holds (muted set, live store, rosters, listed and removed ids, read states), and
// the presence notices and read replies applied to it.
import { group_roster_key, roster_key_group, type ChatCache } from "../model/chat-core-seams";
import { apply_presence, merge_conversation_snapshot, type Presence } from "../model/conversation-snapshot";
import { newer_read_state } from "../model/read-state";
import { seq_compare, type ConversationRecord, type MessageRecord, type ReadState } from "../model/records";
import { parse_conversation_snapshot, type ConversationSnapshot } from "../model/validate";
import { REQUEST_PREFIX, UNREAD_CHANGED_EVENT, type CoreInternals, type CoreState, type LoadStatus } from "./core-state";
import { patch_read_record } from "./read-marks";
import { RetryingLoader, type Sleep } from "./retrying-loader";

/** The held messages that survive a snapshot: a group rejoined (new boundary) or newly listed starts empty. */
function kept_live(s: CoreState, fresh: readonly ConversationRecord[], cache: ChatCache, user_id: string): Map<string, MessageRecord[]> {
  const previous = s.by_id;
  const live = new Map<string, MessageRecord[]>();
  for (const c of fresh) {
    const boundary = c.kind === "GROUP" ? c.historyStartSeq : undefined;
    if (boundary !== undefined) cache.set_cached_history_boundary(c.id, boundary, user_id);
    const held = s.live.get(c.id);
    if (!held) continue;
    if (c.kind === "GROUP") {
      const before = previous.get(c.id);
      if (!before || before.historyStartSeq !== c.historyStartSeq) continue;
      live.set(c.id, boundary === undefined ? held : held.filter((m) => seq_compare(m.seq, boundary) >= 0));
    } else {
      live.set(c.id, held);
    }
  }
  return live;
}

/** The groups whose roster queries stay: listed with the same boundary as before, or new. */
function kept_rosters(previous: ReadonlyMap<string, ConversationRecord>, fresh: readonly ConversationRecord[]): Set<string> {
  const kept = fresh.filter((c) => {
    const before = previous.get(c.id);
    return c.kind === "GROUP" && (!before || before.historyStartSeq === c.historyStartSeq);
  });
  return new Set(kept.map((c) => c.id));
}

/** The removed ids: listed before and missing now, and no longer listed since. */
function removed_ids(s: CoreState, listed: ReadonlySet<string>): Set<string> {
  const removed = new Set(s.removed);
  for (const id of s.listed) if (!listed.has(id)) removed.add(id);
  for (const id of listed) removed.delete(id);
  return removed;
}

/** The read states: the newer of the known one and the snapshot's. */
function merged_read_states(s: CoreState, fresh: readonly ConversationRecord[]): Map<string, ReadState> {
  const states = new Map<string, ReadState>();
  for (const c of fresh) {
    states.set(c.id, newer_read_state(s.read_states.get(c.id), { lastReadSeq: c.lastReadSeq, unreadCount: c.unreadCount, nextSeq: c.nextSeq }));
  }
  return states;
}

export class ConversationList {
  readonly loader: RetryingLoader<ConversationSnapshot>;

  constructor(
    private readonly core: CoreInternals,
    options: { delays?: readonly number[]; sleep?: Sleep },
  ) {
    this.loader = new RetryingLoader({
      ...options,
      load: (signal) => this.load(signal),
      commit: (snapshot) => this.commit(snapshot),
      onError: () => this.set_load("error"),
    });
  }

  private set_load(status: LoadStatus): void {
    if (this.core.s.conversation_load === status) return;
    this.core.s.conversation_load = status;
    this.core.emit();
  }

  private async load(signal: AbortSignal): Promise<ConversationSnapshot> {
    this.set_load("loading");
    const presence: Presence[] = [];
    const s = this.core.s;
    s.presence_collectors.add(presence);
    try {
      const snapshot = parse_conversation_snapshot(await this.core.deps.get("/conversations?summary=1", signal));
      const conversations = presence.length === 0 ? snapshot.conversations : snapshot.conversations.map((c) => apply_presence(c, presence));
      const mutedIds = snapshot.mutedIds ?? conversations.filter((c) => c.notificationMuted).map((c) => c.id);
      return { conversations, hiddenIds: snapshot.hiddenIds, mutedIds };
    } finally {
      s.presence_collectors.delete(presence);
    }
  }

  private commit(snapshot: ConversationSnapshot): void {
    const core = this.core;
    const s = core.s;
    const fresh = snapshot.conversations;
    const previous = s.by_id;
    s.muted = new Set(snapshot.mutedIds ?? []);
    s.live = kept_live(s, fresh, core.cache, core.session.user.id);
    const rosters = kept_rosters(previous, fresh);
    core.deps.queries?.removeQueries({
      queryKey: group_roster_key(core.session.sessionId),
      predicate: ({ queryKey }) => !rosters.has(roster_key_group(queryKey)),
    });
    const listed = new Set(fresh.map((c) => c.id));
    s.removed = removed_ids(s, listed);
    s.listed = listed;
    s.read_states = merged_read_states(s, fresh);
    s.snapshot_ready = true;
    s.conversation_load = "ready";
    // Each record over its previous version.
    core.replace_list(fresh.map((c) => merge_conversation_snapshot(previous.get(c.id), c)));
    if (s.selected !== "" && !s.selected.startsWith(REQUEST_PREFIX) && s.removed.has(s.selected)) s.selected = "";
    core.emit();
    core.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
    // Hidden ids to the preview checks; deletion passes where a check is pending and for hidden ones.
    const checks = core.seams.previewChecks;
    checks.set_hidden(snapshot.hiddenIds);
    const passes = new Set(snapshot.hiddenIds);
    for (const c of fresh) if (checks.pending(c.id)) passes.add(c.id);
    for (const id of passes) core.seams.catchUp.deletion_pass(id, false);
    core.update_group_counts();
  }

  /** A presence notice: applied to the list and kept for the snapshot or count request in flight. */
  note_presence(presence: Presence): void {
    const s = this.core.s;
    for (const collector of s.presence_collectors) collector.push(presence);
    let changed = false;
    const next = s.conversations.map((c) => {
      const updated = apply_presence(c, [presence]);
      if (updated !== c) changed = true;
      return updated;
    });
    if (!changed) return;
    this.core.replace_list(next);
    this.core.emit();
  }

  /** A read reply: the newer read state kept, the list record patched, the unread numbers told. */
  apply_read_reply(conversation_id: string, reply: ReadState): void {
    const s = this.core.s;
    s.read_states = new Map(s.read_states).set(conversation_id, newer_read_state(s.read_states.get(conversation_id), reply));
    const record = s.by_id.get(conversation_id);
    if (record) {
      const patched = patch_read_record(record, reply);
      if (patched !== record) this.core.replace_list(s.conversations.map((c) => (c === record ? patched : c)));
    }
    this.core.emit();
    this.core.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
  }

  /** Whether the conversation is listed, after one reload when it is not; false once the core ends or the signal aborts. */
  async refresh_availability(conversation_id: string, signal?: AbortSignal): Promise<boolean> {
    const core = this.core;
    if (core.is_listed(conversation_id)) return true;
    if (core.disposed) return false;
    const reload = this.loader.request();
    await new Promise<void>((resolve, reject) => {
      if (signal?.aborted) return reject(signal.reason);
      const abort = () => reject(signal!.reason);
      signal?.addEventListener("abort", abort, { once: true });
      reload.then(resolve, reject).finally(() => signal?.removeEventListener("abort", abort));
    });
    return !core.disposed && core.is_listed(conversation_id);
  }

  /** A group's new picture shown at once (when the list still has the old one), then the list reloaded. */
  apply_group_avatar(conversation_id: string, old_avatar_id: number, new_avatar_id: number): Promise<void> {
    const s = this.core.s;
    this.loader.invalidate();
    const record = s.by_id.get(conversation_id);
    if (record?.group && record.group.avatarId === old_avatar_id) {
      this.core.replace_list(s.conversations.map((c) => (c === record ? { ...c, group: { ...record.group!, avatarId: new_avatar_id } } : c)));
      this.core.emit();
    }
    return this.core.reload();
  }
}
