// The catch-up walks over the service's deletion, recall and retention-state lists of a
// conversation. Each walk starts at cursor "0", goes page by page and checks the abort signal
// after every request; a page whose cursor does not advance ends it with a fixed text. What a
// walk applied is never undone: the next pass starts from "0" again.
import type { CatchUp, SessionGet } from "../model/chat-core-seams";
import { seq_compare, type MessageRecord } from "../model/records";
import { is_id, is_record, is_seq, parse_message_page, ReplyShapeError } from "../model/validate";
import type { PreviewCheckStore } from "./preview-checks";
import { KeyedTaskRunner } from "./task-runner";

export const DELETION_CURSOR_STUCK = "删除记录游标未推进";
export const RECALL_CURSOR_STUCK = "撤回记录游标未推进";
export const RETENTION_CURSOR_STUCK = "保留状态游标未推进";
const DELETION_SHAPE = "删除记录格式无效";
const RETENTION_SHAPE = "保留状态格式无效";

export interface RetentionStateEntry {
  id: string;
  seq: string;
  expiresAt: string | null;
  retentionVersion: string;
  deleted: boolean;
}

export interface WalkDeps {
  /** The core's session GET (12 s, session guard). */
  get: SessionGet;
  runner: KeyedTaskRunner;
  checks: PreviewCheckStore;
  /** The core's `apply_deletions`: settles with the cache removal's outcome. */
  applyDeletions(conversation_id: string, ids: readonly string[]): Promise<void>;
  /** The core's `merge` (cache, live store and page window). */
  merge(conversation_id: string, messages: MessageRecord[]): void;
  /** Retention entries for held messages. */
  applyRetention(entries: readonly (RetentionStateEntry & { conversationId: string })[]): void;
  /** Ids the interface holds for the conversation: its messages, the ids they quote, its last message. */
  heldIds(conversation_id: string): ReadonlySet<string>;
  removeCached(conversation_id: string, ids: readonly string[]): Promise<void>;
  /** A clock sample from a reply's `serverNow` and the monotonic start of its request. */
  clockSample(server_now: string, start: number): void;
  /** The service's time in milliseconds. */
  serverNow(): number;
  monotonicNow(): number;
  /** The signed-in user now (a walk of an earlier user stops). */
  userId(): string | null;
  log(message: string, error?: unknown): void;
}

const path_id = (id: string) => encodeURIComponent(id);

function throw_if_aborted(signal: AbortSignal): void {
  if (signal.aborted) throw signal.reason ?? new DOMException("已取消", "AbortError");
}

/** The next cursor of a page: its last `seq`, the cursor itself when empty. */
function next_cursor(entries: readonly { seq: string }[], cursor: string): string {
  return entries.length === 0 ? cursor : entries[entries.length - 1]!.seq;
}

function parse_deletion_page(reply: unknown): { ids: string[]; seqs: { seq: string }[]; hasMore: boolean } {
  if (!is_record(reply) || !Array.isArray(reply.messages) || typeof reply.hasMore !== "boolean") throw new ReplyShapeError(DELETION_SHAPE, "deletions");
  const seqs: { seq: string }[] = [];
  const ids: string[] = [];
  for (const entry of reply.messages as unknown[]) {
    if (!is_record(entry) || !is_id(entry.id) || !is_seq(entry.seq)) throw new ReplyShapeError(DELETION_SHAPE, "deletions");
    ids.push(entry.id);
    seqs.push({ seq: entry.seq });
  }
  return { ids, seqs, hasMore: reply.hasMore };
}

function parse_retention_page(reply: unknown): { entries: RetentionStateEntry[]; hasMore: boolean; serverNow: string | null } {
  if (!is_record(reply) || !Array.isArray(reply.messages) || typeof reply.hasMore !== "boolean") throw new ReplyShapeError(RETENTION_SHAPE, "retention-state");
  const entries: RetentionStateEntry[] = [];
  for (const e of reply.messages as unknown[]) {
    if (!is_record(e) || !is_id(e.id) || !is_seq(e.seq)) throw new ReplyShapeError(RETENTION_SHAPE, "retention-state");
    const expires = e.expiresAt === null || e.expiresAt === undefined ? null : e.expiresAt;
    if (expires !== null && typeof expires !== "string") throw new ReplyShapeError(RETENTION_SHAPE, "retention-state");
    const version = e.retentionVersion === undefined ? "0" : e.retentionVersion;
    if (!is_seq(version)) throw new ReplyShapeError(RETENTION_SHAPE, "retention-state");
    entries.push({ id: e.id, seq: e.seq, expiresAt: expires, retentionVersion: version, deleted: e.deleted === true });
  }
  return { entries, hasMore: reply.hasMore, serverNow: typeof reply.serverNow === "string" ? reply.serverNow : null };
}

/**
 * Walks `/deletions` and applies each non-empty page; goes on to the last page whatever the cache
 * answers. True when every cache removal succeeded.
 */
export async function deletion_catch_up(deps: WalkDeps, conversation_id: string, signal: AbortSignal): Promise<boolean> {
  let cursor = "0";
  let cache_ok = true;
  for (;;) {
    const reply = await deps.get(`/conversations/${path_id(conversation_id)}/deletions?afterSeq=${cursor}`, signal);
    throw_if_aborted(signal);
    const page = parse_deletion_page(reply);
    if (page.ids.length > 0) {
      try {
        await deps.applyDeletions(conversation_id, page.ids);
      } catch {
        // Logged by apply_deletions; the records are written, the check stays until a clean pass.
        cache_ok = false;
      }
      throw_if_aborted(signal);
    }
    if (!page.hasMore) return cache_ok;
    const next = next_cursor(page.seqs, cursor);
    if (seq_compare(next, cursor) <= 0) throw new Error(DELETION_CURSOR_STUCK);
    cursor = next;
  }
}

/** Walks `/recalls`: each non-empty page of recalled forms is merged. */
export async function recall_walk(deps: WalkDeps, conversation_id: string, signal: AbortSignal): Promise<void> {
  let cursor = "0";
  for (;;) {
    const reply = await deps.get(`/conversations/${path_id(conversation_id)}/recalls?afterSeq=${cursor}`, signal);
    throw_if_aborted(signal);
    const page = parse_message_page(reply, conversation_id);
    if (page.messages.length > 0) deps.merge(conversation_id, page.messages);
    if (!page.hasMore) return;
    const next = next_cursor(page.messages, cursor);
    if (seq_compare(next, cursor) <= 0) throw new Error(RECALL_CURSOR_STUCK);
    cursor = next;
  }
}

/** Walks `/retention-state`: held entries to the overlay, deleted or expired ones out of the cache. */
export async function retention_walk(deps: WalkDeps, conversation_id: string, signal: AbortSignal): Promise<void> {
  const user = deps.userId();
  let cursor = "0";
  for (;;) {
    const start = deps.monotonicNow();
    const reply = await deps.get(`/conversations/${path_id(conversation_id)}/retention-state?afterSeq=${cursor}`, signal);
    if (signal.aborted || deps.userId() !== user) return;
    const page = parse_retention_page(reply);
    if (page.serverNow !== null) deps.clockSample(page.serverNow, start);
    const held = deps.heldIds(conversation_id);
    const mine = page.entries.filter((e) => held.has(e.id)).map((e) => ({ ...e, conversationId: conversation_id }));
    if (mine.length > 0) deps.applyRetention(mine);
    const now = deps.serverNow();
    // An expiry that does not read as a time removes nothing: the message stays, as it shows.
    const gone = page.entries.filter((e) => e.deleted || (e.expiresAt !== null && Date.parse(e.expiresAt) <= now)).map((e) => e.id);
    if (gone.length > 0) await deps.removeCached(conversation_id, gone).catch((error) => deps.log("清理本地消息缓存失败", error));
    if (!page.hasMore) return;
    const last = page.entries[page.entries.length - 1];
    if (!last || seq_compare(last.seq, cursor) <= 0) throw new Error(RETENTION_CURSOR_STUCK);
    cursor = last.seq;
  }
}

/** Deletion passes for the conversations: "verify:<generation>" where a check is pending, else "delete". */
export function run_deletion_passes(deps: WalkDeps, ids: Iterable<string>, prioritised: boolean): Promise<void> {
  const runs: Promise<void>[] = [];
  for (const id of ids) {
    const generation = deps.checks.verification(id);
    const kind = generation === undefined ? "delete" : `verify:${generation}`;
    runs.push(
      deps.runner.run(
        kind,
        id,
        async (signal) => {
          const clean = await deletion_catch_up(deps, id, signal);
          if (!signal.aborted && clean && generation !== undefined) deps.checks.verified(id, generation);
        },
        prioritised,
      ),
    );
  }
  return Promise.all(runs).then(() => {});
}

export function recall_catch_up(deps: WalkDeps, ids: Iterable<string>, prioritised: boolean): Promise<void> {
  return Promise.all([...ids].map((id) => deps.runner.run("recall", id, (signal) => recall_walk(deps, id, signal), prioritised))).then(() => {});
}

export function sync_retention(deps: WalkDeps, ids: Iterable<string>, prioritised: boolean): Promise<void> {
  return Promise.all([...ids].map((id) => deps.runner.run("retention", id, (signal) => retention_walk(deps, id, signal), prioritised))).then(() => {});
}

/** The core's `catchUp` seam over the walks; failures are logged here, the promise still rejects. */
export function catch_up_seam(deps: WalkDeps, dispose: () => void): CatchUp {
  const logged = (promise: Promise<void>, text: string) =>
    promise.catch((error: unknown) => {
      if (!deps.runner.signal.aborted) deps.log(text, error);
      throw error;
    });
  return {
    deletion_pass: (id, prioritised) => logged(run_deletion_passes(deps, [id], prioritised), "同步删除记录失败").catch(() => {}),
    expiry_pass: (id, prioritised = false) => void logged(sync_retention(deps, [id], prioritised), "同步消息保留状态失败").catch(() => {}),
    recall_catch_up: (id, prioritised) => void logged(recall_catch_up(deps, [id], prioritised), "同步撤回记录失败").catch(() => {}),
    dispose,
  };
}
