// The catch-up of one session as the chat core's seams: the task runner, the preview checks of
// the user and the walks, bound to the core once it exists (the seams are built before it).
import type { CatchUp, PreviewChecks, SessionGet } from "../model/chat-core-seams";
import type { MessageRecord } from "../model/records";
import { PreviewCheckStore, type PreviewCheckDeps } from "./preview-checks";
import { KeyedTaskRunner } from "./task-runner";
import { catch_up_seam, type RetentionStateEntry, type WalkDeps } from "./walks";

/** What the walks need of the core, read when they run. */
export interface CatchUpCore {
  selected(): string;
  applyDeletions(conversation_id: string, ids: readonly string[]): Promise<void>;
  merge(conversation_id: string, messages: MessageRecord[]): void;
  /** The messages held for the conversation (live store and page window). */
  held(conversation_id: string): readonly MessageRecord[];
  lastMessageId(conversation_id: string): string | undefined;
}

export interface SessionCatchUpDeps {
  userId: string;
  get: SessionGet;
  checks: PreviewCheckDeps;
  applyRetention(entries: readonly (RetentionStateEntry & { conversationId: string })[]): void;
  removeCached(conversation_id: string, ids: readonly string[]): Promise<void>;
  clockSample(server_now: string, start: number): void;
  serverNow(): number;
  monotonicNow(): number;
  /** The signed-in user of the page now. */
  currentUser?(): string | null;
  log?(message: string, error?: unknown): void;
}

export interface SessionCatchUp {
  runner: KeyedTaskRunner;
  checks: PreviewCheckStore;
  walks: WalkDeps;
  catchUp: CatchUp;
  previewChecks: PreviewChecks;
  /** Binds the core; until then the walks do nothing with their pages. */
  bind(core: CatchUpCore): void;
}

/** Ids held for a conversation: its messages, the ids they quote and its last message. */
export function held_ids(messages: readonly MessageRecord[], last_message_id: string | undefined): Set<string> {
  const ids = new Set<string>();
  for (const m of messages) {
    ids.add(m.id);
    if (m.quote?.messageId) ids.add(m.quote.messageId);
  }
  if (last_message_id) ids.add(last_message_id);
  return ids;
}

export function create_session_catch_up(deps: SessionCatchUpDeps): SessionCatchUp {
  let core: CatchUpCore | null = null;
  const log = deps.log ?? ((message: string, error?: unknown) => console.warn(message, error));
  const runner = new KeyedTaskRunner(() => core?.selected() ?? "");
  const checks = new PreviewCheckStore(deps.userId, { log, ...deps.checks });
  const walks: WalkDeps = {
    get: deps.get,
    runner,
    checks,
    applyDeletions: (id, ids) => core?.applyDeletions(id, ids) ?? Promise.resolve(),
    merge: (id, messages) => core?.merge(id, messages),
    applyRetention: deps.applyRetention,
    heldIds: (id) => (core ? held_ids(core.held(id), core.lastMessageId(id)) : new Set()),
    removeCached: deps.removeCached,
    clockSample: deps.clockSample,
    serverNow: deps.serverNow,
    monotonicNow: deps.monotonicNow,
    userId: deps.currentUser ?? (() => deps.userId),
    log,
  };
  const catchUp = catch_up_seam(walks, () => {
    runner.dispose();
    checks.dispose();
  });
  const previewChecks: PreviewChecks = {
    set_hidden: (ids) => checks.observe(ids),
    pending: (id) => !checks.allows(id),
    block: (ids) => checks.block(ids),
    subscribe: (listener) => checks.subscribe(listener),
  };
  return {
    runner,
    checks,
    walks,
    catchUp,
    previewChecks,
    bind: (bound) => {
      core = bound;
    },
  };
}
