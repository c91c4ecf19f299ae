// Who may recall or delete a message for everyone.
import { server_now } from "../../service/client/clock";
import { is_recalled, type ConversationRecord, type MessageRecord } from "./records";

export const RECALL_WINDOW_MS = 120_000;

export type GroupRole = "OWNER" | "ADMIN" | "MEMBER";

/**
 * The user's own message, not recalled, accepted less than 2 minutes ago. Judged by the service's
 * clock: `acceptedAt` is the service's time, and a local clock that is off would block recall.
 */
export function can_recall(message: MessageRecord, own_user_id: string, now: number = server_now()): boolean {
  if (message.senderUserId !== own_user_id || is_recalled(message)) return false;
  const accepted = Date.parse(message.acceptedAt);
  if (!Number.isFinite(accepted)) return false;
  const age = now - accepted;
  return age >= 0 && age < RECALL_WINDOW_MS;
}

export function can_delete_for_everyone(
  conversation: ConversationRecord | null | undefined,
  message: MessageRecord,
  own_user_id: string,
  own_role: GroupRole | null | undefined,
): boolean {
  if (!conversation || message.conversationId !== conversation.id) return false;
  if (conversation.otherUser?.isFileAssistant) return false;
  if (conversation.kind === "DIRECT") return true;
  if (message.senderUserId === own_user_id) return true;
  if (conversation.group?.ownerUserId === own_user_id) return true;
  return own_role === "OWNER" || own_role === "ADMIN";
}
