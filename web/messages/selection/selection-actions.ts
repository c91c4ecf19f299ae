// What the selection bar's buttons may do and say: their disabled rules, the copy of the
// selected messages, and the texts of the deletion dialogs.
import { copy_text } from "../../files/copy-adapters";
import { can_delete_for_everyone, type GroupRole } from "../model/message-rules";
import type { ConversationRecord, MessageRecord } from "../model/records";
import { message_plain_text } from "../records/plain-text";

export const COPY_DENIED_TEXT = "无法写入剪贴板，请检查权限后重试";
export const COPY_FAILED_TEXT = "复制失败，请重试";
export const OFFLINE_TEXT = "当前离线，请连接网络后重试";

export interface SelectionBarState {
  forward: boolean;
  copy: boolean;
  delete: boolean;
}

/** Which of "转发", "复制" and "删除" are enabled ("取消" always is). */
export function selection_bar_state(count: number, busy: boolean, online: boolean): SelectionBarState {
  const some = count > 0 && !busy;
  return { forward: some && online, copy: some, delete: some && online };
}

/** The plain text of every item, one after another on their own lines. */
export const selection_copy_text = (items: readonly MessageRecord[]): string => items.map(message_plain_text).join("\n");

/** Copies the items; a refused clipboard reads as the permission text, anything else as the fallback. */
export async function copy_selection(items: readonly MessageRecord[], write: (text: string) => Promise<void> = copy_text): Promise<void> {
  try {
    await write(selection_copy_text(items));
  } catch (error) {
    const name = (error as { name?: unknown } | null)?.name;
    const message = error instanceof Error ? error.message : "";
    throw new Error(name === "NotAllowedError" || /clipboard|剪贴板|permission|权限/i.test(message) ? COPY_DENIED_TEXT : COPY_FAILED_TEXT, { cause: error });
  }
}

export interface DeleteChoice {
  scope: "SELF" | "EVERYONE";
  label: string;
}

/** The scope dialog's choices: the self label, and the everyone label only when every item allows it. */
export function delete_choices(
  items: readonly MessageRecord[],
  conversation: ConversationRecord | null | undefined,
  own_user_id: string,
  own_role: GroupRole | null | undefined,
  conversation_title: string,
): DeleteChoice[] {
  const assistant = conversation?.otherUser?.isFileAssistant === true;
  const out: DeleteChoice[] = [{ scope: "SELF", label: assistant ? "删除" : "仅为我删除" }];
  if (items.length > 0 && items.every((m) => can_delete_for_everyone(conversation, m, own_user_id, own_role))) {
    out.push({ scope: "EVERYONE", label: conversation?.kind === "DIRECT" ? `同时为 ${conversation_title} 删除` : "为所有人删除" });
  }
  return out;
}

export const delete_dialog_text = (count: number) => ({ title: "删除所选消息", body: `已选 ${count} 条消息，请选择删除范围。` });

/** The confirmation's title, body and warning line (offline, or an everyone deletion no longer allowed for all). */
export function delete_confirmation(count: number, scope: "SELF" | "EVERYONE", online: boolean, everyone_allowed: boolean): { title: string; body: string; warning: string | null } {
  const body = scope === "EVERYONE" ? "所选消息将从所有参与者的聊天记录中删除。" : "所选消息仅从你的聊天记录中删除。";
  const warning = !online ? OFFLINE_TEXT : scope === "EVERYONE" && !everyone_allowed ? "部分消息已不可为所有人删除" : null;
  return { title: `删除 ${count} 条消息？`, body, warning };
}
