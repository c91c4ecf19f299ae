// What "复制" puts on the clipboard for a message.
import { copy_text } from "../../files/copy-adapters";
import { chat_record_text, parse_chat_record } from "../model/chat-record";
import { parse_invite_card } from "../model/invite-card";
import type { MessageRecord } from "../model/records";

export const NOT_DECRYPTED_TEXT = "消息内容尚未解密，暂时无法复制";
export const FILE_NOT_READY_TEXT = "文件尚未准备好，请重试";

/** The text a copy of the message yields; throws the user text when there is none yet. */
export function message_copy_text(message: Pick<MessageRecord, "text">): string {
  const text = message.text;
  if (text === null) throw new Error(NOT_DECRYPTED_TEXT);
  const record = parse_chat_record(text);
  if (record) return chat_record_text(record);
  const card = parse_invite_card(text);
  if (card) return `[群聊邀请] ${card.name}`;
  return text;
}

export interface CopyMessageOptions {
  /** Copies the attachment that was clicked (the file message's handle), if any. */
  attachment?: (() => Promise<void>) | null;
  /** True when an attachment, not the text, was the target. */
  targetsAttachment?: boolean;
  write?: (text: string) => Promise<void>;
}

export async function copy_message(message: Pick<MessageRecord, "text">, options: CopyMessageOptions = {}): Promise<void> {
  if (options.targetsAttachment) {
    if (!options.attachment) throw new Error(FILE_NOT_READY_TEXT);
    return options.attachment();
  }
  await (options.write ?? copy_text)(message_copy_text(message));
}
