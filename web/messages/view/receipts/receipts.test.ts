import { describe, expect, it } from "vitest";
import type { ListMessage } from "../message-rows";
import { message_receipt, type ReceiptFacts } from "./receipts";
import { message } from "../../model/test-records";

const facts = (over: Partial<ReceiptFacts> = {}): ReceiptFacts => ({ ownUserId: "me", kind: "direct", peerReadSeq: "9", readerCount: 0, ...over });
const own = (seq: string, extra: Partial<ListMessage> = {}): ListMessage => ({ ...message({ id: `m${seq}`, seq, senderUserId: "me" }), ...extra });

describe("message_receipt", () => {
  it.each([
    ["own, at the peer's mark", own("9"), facts(), "read", ["已读", "read"], false],
    ["own, below the mark", own("3"), facts(), "read", ["已读", "read"], false],
    ["own, above the mark", own("10"), facts(), "unread", ["未读", "unread"], false],
    ["own, compared as numbers, not text", own("10"), facts({ peerReadSeq: "9" }), "unread", ["未读", "unread"], false],
    ["own, a mark far past 2^53", own("9007199254740993"), facts({ peerReadSeq: "9007199254740993" }), "read", ["已读", "read"], false],
    ["own, nothing read yet", own("1"), facts({ peerReadSeq: "0" }), "unread", ["未读", "unread"], false],
    ["received", message({ seq: "20", senderUserId: "peer" }), facts(), null, ["已读", "read"], false],
    ["pending", own("0", { sendState: "sending", sendError: "" }), facts(), null, null, false],
    ["file assistant", own("1"), facts({ kind: "file-assistant" }), null, null, false],
    ["group, own without readers", own("1"), facts({ kind: "group" }), null, ["未读", "group-hidden"], true],
    ["group, own with readers", own("1"), facts({ kind: "group", readerCount: 2 }), null, ["已读", "group-hidden"], true],
    ["group, received", message({ seq: "1", senderUserId: "u2" }), facts({ kind: "group" }), null, ["已读", "group-hidden"], false],
  ] as const)("%s", (_name, m, f, tick, status, readers) => {
    const r = message_receipt(m, f);
    expect([r.tick, r.status && [r.status.word, r.status.className], r.readers]).toEqual([tick, status, readers]);
  });
});
