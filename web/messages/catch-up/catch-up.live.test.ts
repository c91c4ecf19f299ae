// The deletion passes against a private stand-in: 450 deletions in pages of 200, a canned page
// that repeats its cursor, and the next pass from "0" that completes and releases the check.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startStandin, type LoginReply, type Standin } from "../../../tools/standin/client";
import { api_request } from "../../service/client/api";
import { set_service_base_url } from "../../service/client/config";
import { reset_session, set_session_access } from "../../service/client/session-state";
import { ChatCore } from "../core/chat-core";
import type { CheckStorage } from "./preview-checks";
import { create_session_catch_up } from "./session-catch-up";
import { DELETION_CURSOR_STUCK, run_deletion_passes } from "./walks";

let standin: Standin;
let me: LoginReply;
let conversation: string;

function memory(): CheckStorage {
  const data = new Map<string, string>();
  return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k), keys: () => [...data.keys()] };
}

function harness(login: LoginReply) {
  set_session_access(login.accessToken, login.sessionId);
  const removals: number[] = [];
  const records = new Set<string>();
  const get = (path: string, signal: AbortSignal) => api_request(path, { signal, expectedSessionId: login.sessionId });
  const catch_up = create_session_catch_up({
    userId: login.user.id,
    get,
    checks: { storage: memory() },
    applyRetention: () => {},
    removeCached: () => Promise.resolve(),
    clockSample: () => {},
    serverNow: Date.now,
    monotonicNow: () => performance.now(),
    log: () => {},
  });
  const core = new ChatCore({
    session: { user: { ...login.user, accountNumber: login.user.accountNumber }, deviceId: login.deviceId, sessionId: login.sessionId },
    get,
    realtime: () => ({ start: () => {}, stop: () => {} }),
    keyPass: () => Promise.resolve(),
    isLocked: () => false,
    log: () => {},
    cache: {
      store_cached_messages: () => Promise.resolve(),
      remove_cached_messages: (_id, ids) => (removals.push(ids.length), Promise.resolve()),
      set_cached_history_boundary: () => {},
    },
    seams: {
      catchUp: catch_up.catchUp,
      previewChecks: catch_up.previewChecks,
      deleted: { has: (c, m) => records.has(`${c}/${m}`), add: (pairs) => pairs.forEach((p) => records.add(`${p.conversationId}/${p.messageId}`)) },
    },
  });
  catch_up.bind({
    selected: () => "",
    applyDeletions: (id, ids) => core.apply_deletions(id, ids),
    merge: (id, messages) => core.merge(id, messages),
    held: () => [],
    lastMessageId: () => undefined,
  });
  return { core, catch_up, removals, records };
}

describe("deletion passes against the stand-in", () => {
  beforeAll(async () => {
    standin = await startStandin();
    set_service_base_url(standin.url);
    const seeded = await standin.control.seed({
      users: [
        { accountNumber: "49101", displayName: "追", password: "pw-catch-1" },
        { accountNumber: "49102", displayName: "删", password: "pw-catch-2" },
      ],
      conversations: [{ kind: "direct", members: ["49101", "49102"], generate: { count: 450, from: ["49102"], deletedFor: ["49101"] } }],
    });
    conversation = seeded.conversations[0]!;
    me = await standin.signIn("49101", "pw-catch-1");
  }, 90_000);
  afterAll(async () => {
    await standin?.stop();
  });
  afterEach(async () => {
    reset_session();
    await standin.control.clearFailures();
    await standin.control.resetCounters();
  });

  it("applies 450 deletions in three pages with one cache call each", async () => {
    const h = harness(me);
    await h.core.reload();
    await run_deletion_passes(h.catch_up.walks, [conversation], false);
    expect(h.removals).toEqual([200, 200, 50]);
    expect(h.records.size).toBe(450);
    expect((await standin.control.counters(me.sessionId))[`GET /conversations/${conversation}/deletions`]).toBe(3);
    h.core.dispose();
  });

  it("a canned page repeating its cursor fails the pass; the next pass from 0 completes and releases the check", async () => {
    const h = harness(me);
    await h.core.reload();
    h.catch_up.checks.block([conversation]);
    await standin.control.queueFailure({
      path: `/conversations/${conversation}/deletions?afterSeq=0`,
      status: 200,
      body: { messages: [], hasMore: true },
    });
    await expect(run_deletion_passes(h.catch_up.walks, [conversation], false)).rejects.toThrow(DELETION_CURSOR_STUCK);
    expect(h.core.preview_allowed(conversation)).toBe(false);
    await run_deletion_passes(h.catch_up.walks, [conversation], false);
    expect(h.core.preview_allowed(conversation)).toBe(true);
    expect(h.records.size).toBe(450);
    h.core.dispose();
  });
});
