// The message cache inside the desktop shell: its three cache commands, always for the
// facade's own user id. Every rejection carries the shell's error text.
import { invoke } from "../../bridge/native-bridge";
import { from_cached_messages, to_cached_message, type CachedMessage } from "./records";
import type { MessageStore } from "./store";

export type Invoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

export const UNREADABLE_ROWS_WARNING = "部分缓存消息无法解析，已按基本字段显示";

export function shell_message_store(user_id: string, call: Invoke = invoke): MessageStore {
  return {
    async read(conversation_id, context) {
      const rows = await call<CachedMessage[]>("account_cached_messages", { userId: user_id, conversationId: conversation_id });
      const { records, unreadable } = from_cached_messages(Array.isArray(rows) ? rows : [], context.held(conversation_id));
      if (unreadable > 0) context.warn(UNREADABLE_ROWS_WARNING, { conversationId: conversation_id, rows: unreadable });
      return records;
    },
    async write(records) {
      if (records.length === 0) return;
      await call("cache_account_messages", { userId: user_id, messages: records.map(to_cached_message) });
    },
    async remove(conversation_id, ids) {
      await call("delete_account_cached_messages", { userId: user_id, conversationId: conversation_id, ids });
      return [];
    },
  };
}
