// The two service calls of reactions: a batch's snapshot and one reaction set or unset, with the
// toggle's tries (after 1 s and 2 s, retryable errors only).
import { api_request } from "../../service/client/api";
import { with_timeout } from "../../service/client/timeout";
import type { ReactionEmoji } from "../model/reactions";
import { is_retryable_reaction_error, MISSING_TOGGLE_CONFIRMATION, parse_reaction_snapshot, type ReactionSnapshot } from "./reaction-rules";

const REQUEST_MS = 15_000;
export const TOGGLE_RETRY_DELAYS_MS = [1_000, 2_000] as const;

const reactions_path = (conversation_id: string) => `/conversations/${encodeURIComponent(conversation_id)}/reactions`;

export async function fetch_reaction_snapshot(session_id: string, conversation_id: string, ids: readonly string[], signal?: AbortSignal): Promise<ReactionSnapshot> {
  const timeout = with_timeout(REQUEST_MS, signal);
  try {
    const reply = await api_request(`${reactions_path(conversation_id)}/query`, { method: "POST", body: { messageIds: ids }, signal: timeout.signal, expectedSessionId: session_id });
    return parse_reaction_snapshot(reply);
  } finally {
    timeout.dispose();
  }
}

export interface ReactionChange {
  messageId: string;
  emoji: ReactionEmoji;
  selected: boolean;
}

function wait(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(signal.reason);
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", on_abort);
      resolve();
    }, ms);
    const on_abort = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    signal.addEventListener("abort", on_abort, { once: true });
  });
}

/** PUTs the change, up to three tries for retryable errors; a reply without `ok` true fails. */
export async function submit_reaction(session_id: string, conversation_id: string, change: ReactionChange, signal: AbortSignal): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    const timeout = with_timeout(REQUEST_MS, signal);
    try {
      const reply = await api_request(reactions_path(conversation_id), { method: "PUT", body: change, signal: timeout.signal, expectedSessionId: session_id });
      if (typeof reply !== "object" || reply === null || (reply as { ok?: unknown }).ok !== true) throw new Error(MISSING_TOGGLE_CONFIRMATION);
      return;
    } catch (error) {
      if (signal.aborted || attempt >= TOGGLE_RETRY_DELAYS_MS.length || !is_retryable_reaction_error(error)) throw error;
    } finally {
      timeout.dispose();
    }
    await wait(TOGGLE_RETRY_DELAYS_MS[attempt]!, signal);
  }
}
