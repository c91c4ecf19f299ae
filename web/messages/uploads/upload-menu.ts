// The message menu's entries for an upload without an accepted message, by the task's state,
// and "取消上传" on an own message whose upload still runs from this device.
import type { MessageMenuAction } from "../menu/actions";
import type { MenuSubject } from "../menu/state";
import type { MessageRecord } from "../../service/client/message-wire";
import type { UploadTask } from "../view/message-rows";

export function upload_menu_actions(record: Pick<UploadTask, "status" | "retryLabel" | "cancel" | "pause" | "resume" | "retry">): MessageMenuAction[] {
  const out: MessageMenuAction[] = [];
  const { status } = record;
  if (status === "已暂停" && record.resume) out.push({ label: "继续上传", icon: "resume", run: record.resume });
  if (status === "上传中" && record.pause) out.push({ label: "暂停上传", icon: "pause", run: record.pause });
  if (status === "失败" && record.retry) {
    const label = typeof record.retryLabel === "string" && record.retryLabel !== "" ? record.retryLabel : "继续上传";
    out.push({ label, icon: "resume", run: record.retry });
  }
  if (record.cancel) {
    if (status === "上传中") out.push({ label: "取消上传", icon: "cancel", danger: true, run: record.cancel });
    else if (status === "等待发送" || status === "已暂停" || status === "失败") out.push({ label: "取消发送", icon: "cancel", danger: true, run: record.cancel });
  }
  return out;
}

/**
 * An upload row's task as the message menu keeps its target: the task's id while an outgoing
 * status record of it exists (the menu closes once the task is sent or gone), else undefined.
 */
export function upload_menu_subject(records: readonly { id: string; outgoing?: unknown }[], task_id: string): MenuSubject | undefined {
  return records.some((r) => r.id === task_id && r.outgoing === true) ? { id: task_id, text: null, recalledAt: null } : undefined;
}

export interface UploadsOfMessages {
  uploading(client_message_id: string): boolean;
  cancel_message(client_message_id: string): void;
}

/** "取消上传" for the user's own message while its upload runs here; null otherwise. */
export function cancel_upload_action(uploads: UploadsOfMessages | null, message: MessageRecord, own_user_id: string): MessageMenuAction | null {
  if (!uploads || message.senderUserId !== own_user_id || !message.clientMessageId || !uploads.uploading(message.clientMessageId)) return null;
  return { label: "取消上传", icon: "cancel", danger: true, run: () => uploads.cancel_message(message.clientMessageId) };
}
