// The plain text of one message, as "复制" of a selection and forwarded records write it.
import { chat_record_text, parse_chat_record, type ChatRecordAttachmentKind } from "../model/chat-record";
import { invite_summary } from "../model/invite-card";
import { is_recalled, type AttachmentDescriptor, type MessageRecord } from "../model/records";
import { message_files } from "../model/summary";

export const RECALLED_TEXT = "[已撤回的消息]";
export const ENCRYPTED_TEXT = "[加密消息]";

/** "语音" for voice, "图片" for images, else "文件". */
export function attachment_kind(file: Pick<AttachmentDescriptor, "mime" | "voiceDurationMs">): ChatRecordAttachmentKind {
  if (file.voiceDurationMs > 0) return "语音";
  return file.mime.startsWith("image/") ? "图片" : "文件";
}

/**
 * A recalled message as its notice; a chat record as its entries' text; an invitation card as
 * its summary; else the text followed by one line per attachment. When nothing remains (the
 * text not decrypted, or nothing at all) it reads "[加密消息]".
 */
export function message_plain_text(message: MessageRecord): string {
  if (is_recalled(message)) return RECALLED_TEXT;
  const text = message.text ?? "";
  const record = text === "" ? null : parse_chat_record(text);
  const body = record ? chat_record_text(record) : (invite_summary(text) ?? text);
  const lines = [body, ...message_files(message).map((f) => `[${attachment_kind(f)}：${f.filename}]`)].filter((l) => l !== "");
  return lines.length > 0 ? lines.join("\n") : ENCRYPTED_TEXT;
}
