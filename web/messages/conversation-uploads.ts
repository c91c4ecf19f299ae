// The uploads of the open conversation as the view shows them: rows for the uploads whose
// message is not accepted yet, the status record of an attachment being sent, and the actions
// the status records carry (cancel, retry, pause, resume).
import { transfer_status_list } from "../files/transfer-status";
import type { UploadsOfMessages } from "./uploads/upload-menu";
import type { AttachmentDescriptor, MessageRecord } from "./model/records";
import { is_pending, pending_upload_groups, place_uploads, type ListMessage, type ListRow, type MessageRow, type PinEventLike, type UploadTask } from "./view/message-rows";

/** The status records as upload tasks. */
export const upload_tasks = (): readonly UploadTask[] => transfer_status_list() as readonly UploadTask[];

/** The uploads running here, as the status records tell them (by the message's client id). */
export const status_uploads: UploadsOfMessages = {
  uploading: (client_id) => upload_tasks().some((r) => r.outgoing && r.messageGroupId === client_id && r.status !== "已完成" && r.status !== "已取消"),
  cancel_message: (client_id) => {
    upload_tasks()
      .find((r) => r.outgoing && r.messageGroupId === client_id)
      ?.cancel?.();
  },
};

/** Runs a task's own action (its status record carries retry, pause and resume). */
export function upload_action(group: { tasks: readonly UploadTask[] }, id: string, name: "retry" | "pause" | "resume"): void {
  group.tasks.find((t) => t.id === id)?.[name]?.();
}

/** The message rows with the conversation's pending uploads placed among them (not those whose message this device has accepted). */
export function rows_with_uploads<M extends ListMessage, E extends PinEventLike>(
  message_rows: readonly MessageRow<M, E>[],
  shown: readonly ListMessage[],
  transfers: readonly UploadTask[],
  conversation_id: string,
  device_id: string,
): ListRow<M, E>[] {
  const accepted = new Set(shown.filter((m) => !is_pending(m) && m.senderDeviceId === device_id && m.clientMessageId).map((m) => m.clientMessageId!));
  const uploads = conversation_id ? pending_upload_groups(transfers, conversation_id, accepted) : [];
  return place_uploads(message_rows, uploads);
}

/** The status record of one of the own message's attachments being sent, if any. */
export function attachment_upload(transfers: readonly UploadTask[], own_user_id: string, m: MessageRecord, f: AttachmentDescriptor): UploadTask | null {
  if (m.senderUserId !== own_user_id) return null;
  return transfers.find((r) => r.outgoing && r.conversationId === m.conversationId && r.messageGroupId === m.clientMessageId && (r.messageIndex ?? 0) === m.files.indexOf(f)) ?? null;
}
