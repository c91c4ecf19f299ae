// The quote being composed: a message's id, sender, kind and one-line summary.
import { invite_summary } from "../model/invite-card";
import { is_recalled, type MessageQuote, type MessageRecord } from "../model/records";
import { message_files, message_summary_text } from "../model/summary";

export type QuoteDraft = MessageQuote;

const SUMMARY_CODE_POINTS = 160;

function quote_kind(message: MessageRecord): string {
  const first = message_files(message)[0];
  if (first) return first.mime.startsWith("image/") ? "image" : "file";
  return message.payloadKind === "ENCRYPTED" ? "encrypted" : "text";
}

/** White space collapsed, ends trimmed, cut to 160 code points (never inside a character). */
export function quote_summary(message: MessageRecord): string {
  const card = !is_recalled(message) && message.text ? invite_summary(message.text) : null;
  const text = (card ?? message_summary_text(message)).replace(/\s+/g, " ").trim();
  const points = Array.from(text);
  return points.length > SUMMARY_CODE_POINTS ? points.slice(0, SUMMARY_CODE_POINTS).join("") : text;
}

export function quote_from_message(message: MessageRecord, sender_name: string): QuoteDraft {
  return {
    messageId: message.id,
    seq: message.seq,
    senderUserId: message.senderUserId,
    senderName: sender_name,
    kind: quote_kind(message),
    summary: quote_summary(message),
    recalled: is_recalled(message),
  };
}
