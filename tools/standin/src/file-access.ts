// Who may read a stored file: a member of the conversation it was uploaded to, or anyone who
// sees a message carrying it (a forwarded copy), while that message is not recalled. Keys,
// access checks and chunk reads all ask this one rule.
import { visibleTo } from "./conversations.ts";
import type { Store } from "./model.ts";

export function canReadFile(store: Store, fileId: string, userId: string, nowMs: number): boolean {
  const file = store.files.get(fileId);
  if (!file) return false;
  if (store.isMember(file.conversationId, userId)) return true;
  for (const conversation of store.conversations.values()) {
    const member = conversation.members.get(userId);
    if (!member || !conversation.memberIds.includes(userId)) continue;
    for (const message of conversation.messages) {
      if (message.recalledAt !== null || !message.files.some((f) => f.id === fileId)) continue;
      if (visibleTo(conversation, member, message, nowMs)) return true;
    }
  }
  return false;
}
