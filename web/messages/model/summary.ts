// A message's attachments and its one-line summary (previews, notifications, quotes).
import { is_recalled, type AttachmentDescriptor, type MessageRecord } from "./records";

/** The message's attachments in order; none once it is recalled. */
export function message_files(message: MessageRecord): AttachmentDescriptor[] {
  if (is_recalled(message)) return [];
  if (message.files.length > 0) return message.files;
  return message.file ? [message.file] : [];
}

export function message_summary_text(message: MessageRecord): string {
  if (is_recalled(message)) return "消息已撤回";
  const files = message_files(message);
  const first = files[0];
  if (first && first.voiceDurationMs > 0) return `[语音] ${Math.ceil(first.voiceDurationMs / 1000)}秒`;
  const parts: string[] = [];
  if (files.length > 1) parts.push(`[${files.length} 个附件]`);
  else if (first) parts.push(`${first.mime.startsWith("image/") ? "[图片]" : "[文件]"} ${first.filename}`);
  if (message.text) parts.push(message.text);
  const text = parts.filter((p) => p !== "").join(" ");
  if (text !== "") return text;
  return message.payloadKind === "ENCRYPTED" ? "[加密消息]" : "";
}
