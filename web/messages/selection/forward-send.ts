// Sending a forward: the limits first (nothing leaves when one is broken), the direct
// conversation opened when the recipient has none yet, then the chat core's forward.
import { api_request } from "../../service/client/api";
import { with_timeout } from "../../service/client/timeout";
import type { AttachmentDescriptor } from "../model/records";
import { forward_limit_text, type ForwardClientIds, type ForwardRecipient, type ForwardRecord } from "./forward-rules";

export const FORWARD_SELECTION_FAILED = "转发失败，请重试";
const OPEN_TIMEOUT_MS = 15_000;

export interface ForwardSendDeps {
  forwardSelection: (conversationId: string, text: string, clientId: string, files: readonly AttachmentDescriptor[], done?: () => void, signal?: AbortSignal) => Promise<void>;
  /** The session the forward belongs to. */
  sessionId?: string;
}

/** The direct conversation with a user, opened when there is none yet. */
export async function open_direct(user_id: string, deps: ForwardSendDeps, signal?: AbortSignal): Promise<string> {
  const timeout = with_timeout(OPEN_TIMEOUT_MS, signal);
  try {
    const reply = await api_request("/conversations", {
      method: "POST",
      body: { otherUserId: user_id },
      signal: timeout.signal,
      ...(deps.sessionId ? { expectedSessionId: deps.sessionId } : {}),
    });
    const id = (reply as { id?: unknown } | null)?.id;
    if (typeof id !== "string" || id === "") throw new Error(FORWARD_SELECTION_FAILED);
    return id;
  } finally {
    timeout.dispose();
  }
}

/** Forwards the record to the recipient; the target conversation's id when done. */
export async function send_forward(
  recipient: ForwardRecipient,
  record: ForwardRecord,
  ids: ForwardClientIds,
  deps: ForwardSendDeps,
  signal?: AbortSignal,
): Promise<string> {
  const refusal = forward_limit_text(record);
  if (refusal) throw new Error(refusal);
  if (record.text === "") throw new Error(FORWARD_SELECTION_FAILED);
  const client_id = ids.for(recipient.key, record.text);
  let conversation_id = recipient.conversationId;
  if (!conversation_id) {
    if (!recipient.userId) throw new Error(FORWARD_SELECTION_FAILED);
    conversation_id = await open_direct(recipient.userId, deps, signal);
  }
  await deps.forwardSelection(conversation_id, record.text, client_id, record.files, undefined, signal);
  return conversation_id;
}
