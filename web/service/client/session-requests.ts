// Requests of the signed-in layout: session-bound reads, and opening a group's or a member's chat.
import { api_request } from "./api";
import { ApiError } from "./api-error";
import { api_path, is_valid_id } from "./ids";
import { throw_if_aborted, with_timeout } from "./timeout";

export const session_read_time_limit_ms = 12_000;
export const open_chat_time_limit_ms = 15_000;

/** An authenticated GET bound to the session, under 12 s that also follow `signal`. */
export async function fetch_session_json(path: string, sessionId: string, signal?: AbortSignal): Promise<unknown> {
  const timeout = with_timeout(session_read_time_limit_ms, signal);
  try {
    return await api_request(path, { expectedSessionId: sessionId, signal: timeout.signal });
  } finally {
    timeout.dispose();
  }
}

export interface ChatOpenerContext {
  sessionId: string;
  /** The core's answer whether the conversation is now listed and usable. */
  refreshConversationAvailability: (conversationId: string, signal?: AbortSignal) => Promise<boolean>;
  show_conversation: (conversationId: string) => void;
}

async function open_then_show(
  context: ChatOpenerContext,
  signal: AbortSignal | undefined,
  request: (signal: AbortSignal) => Promise<string>,
): Promise<void> {
  const timeout = with_timeout(open_chat_time_limit_ms, signal);
  let conversation_id: string;
  try {
    conversation_id = await request(timeout.signal);
    const available = await context.refreshConversationAvailability(conversation_id, timeout.signal);
    throw_if_aborted(timeout.signal, "请求已取消");
    if (!available) throw new ApiError(404, "conversation_not_found");
  } finally {
    timeout.dispose();
  }
  context.show_conversation(conversation_id);
}

/** Opens the group's conversation with a peer of the group and shows it. */
export function open_group_chat(context: ChatOpenerContext, conversationId: string, peerId: string, signal?: AbortSignal): Promise<void> {
  return open_then_show(context, signal, async (timeout) => {
    await api_request(api_path`/conversations/${conversationId}/open-group`, {
      method: "POST",
      body: { peerId },
      expectedSessionId: context.sessionId,
      signal: timeout,
    });
    return conversationId;
  });
}

/** Opens (or creates) the direct conversation with a member of a group and shows it. */
export function open_member_chat(context: ChatOpenerContext, groupId: string, otherUserId: string, signal?: AbortSignal): Promise<void> {
  return open_then_show(context, signal, async (timeout) => {
    const reply = (await api_request("/conversations", {
      method: "POST",
      body: { groupId, otherUserId },
      expectedSessionId: context.sessionId,
      signal: timeout,
    })) as { id?: unknown } | null;
    const id = reply && typeof reply === "object" ? reply.id : undefined;
    if (!is_valid_id(id)) throw new ApiError(404, "conversation_not_found");
    return id;
  });
}
