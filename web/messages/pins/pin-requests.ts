// The service calls of pins, and the kept results per user and conversation (the 30 most
// recently stored).
import { api_request } from "../../service/client/api";
import { with_timeout } from "../../service/client/timeout";
import { parse_pins_reply, pins_path, pin_update_error_text, type PinChange, type PinsResult, type PinWindow } from "./pin-rules";

const LOAD_MS = 12_000;
const CHANGE_MS = 15_000;
export const KEPT_RESULTS = 30;

export async function fetch_pins(session_id: string, conversation_id: string, window: PinWindow, signal?: AbortSignal): Promise<PinsResult> {
  const timeout = with_timeout(LOAD_MS, signal);
  try {
    return parse_pins_reply(await api_request(pins_path(conversation_id, window), { signal: timeout.signal, expectedSessionId: session_id }), conversation_id);
  } finally {
    timeout.dispose();
  }
}

/** Posts a pin change; a failure becomes its user text. */
export async function post_pin_change(session_id: string, conversation_id: string, change: PinChange): Promise<void> {
  const timeout = with_timeout(CHANGE_MS);
  try {
    await api_request(`/conversations/${encodeURIComponent(conversation_id)}/pins`, {
      method: "POST",
      body: { messageId: change.message.id, scope: change.scope, remove: change.remove, ...(change.pinId !== undefined ? { pinId: change.pinId } : {}) },
      signal: timeout.signal,
      expectedSessionId: session_id,
    });
  } catch (error) {
    throw new Error(pin_update_error_text(error, change.remove));
  } finally {
    timeout.dispose();
  }
}

const kept = new Map<string, PinsResult>();
const kept_key = (user_id: string, conversation_id: string) => `${user_id}\n${conversation_id}`;

export function kept_pins(user_id: string, conversation_id: string): PinsResult | null {
  return kept.get(kept_key(user_id, conversation_id)) ?? null;
}

export function keep_pins(user_id: string, conversation_id: string, result: PinsResult): void {
  const key = kept_key(user_id, conversation_id);
  kept.delete(key);
  kept.set(key, result);
  while (kept.size > KEPT_RESULTS) kept.delete(kept.keys().next().value!);
}
