// What a message row shows of read receipts: in direct conversations the peer's read mark decides
// a tick beside own messages; in groups own messages get the readers button instead. Plain data.
import type { ListMessage } from "../message-rows";
import { seq_compare } from "../../model/records";
import type { ConversationKind } from "../view-model";

export const READ_WORD = "已读";
export const UNREAD_WORD = "未读";

export type ReadTick = "read" | "unread";

export interface ReceiptFacts {
  ownUserId: string;
  kind: ConversationKind;
  /** The peer's `lastReadSeq` (direct conversations). */
  peerReadSeq: string;
  /** Readers of the message known so far (groups). */
  readerCount: number;
}

export interface MessageReceipt {
  /** The tick beside an own direct message. */
  tick: ReadTick | null;
  /** The status element inside the bubble: its word and class. */
  status: { word: string; className: ReadTick | "group-hidden" } | null;
  /** An own group message: the readers button or "发送成功". */
  readers: boolean;
}

const NONE: MessageReceipt = { tick: null, status: null, readers: false };

/** The receipt parts of one message row; nothing in the file assistant or for messages not yet accepted. */
export function message_receipt(m: ListMessage, f: ReceiptFacts): MessageReceipt {
  if (f.kind === "file-assistant" || m.sendState !== undefined) return NONE;
  const own = m.senderUserId === f.ownUserId;
  if (f.kind === "group") {
    const word = own && f.readerCount === 0 ? UNREAD_WORD : READ_WORD;
    return { tick: null, status: { word, className: "group-hidden" }, readers: own };
  }
  if (!own) return { tick: null, status: { word: READ_WORD, className: "read" }, readers: false };
  const tick: ReadTick = seq_compare(m.seq, f.peerReadSeq || "0") <= 0 ? "read" : "unread";
  return { tick, status: { word: tick === "read" ? READ_WORD : UNREAD_WORD, className: tick }, readers: false };
}
