// The rows' read receipts: the peer's read mark in direct conversations, the polled readers in
// groups, and whose member number a viewer may see.
import { useCallback, useMemo } from "react";
import type { ConversationRecord } from "./model/records";
import type { ListMessage } from "./view/message-rows";
import type { RowReceipts } from "./view/MessageRows";
import type { NumberVisible } from "./view/receipts/readers";
import { use_group_readers } from "./view/receipts/use-group-readers";
import { member_number_visible } from "./view/view-model";

export interface RowReceiptsInput {
  active: ConversationRecord | null;
  messages: readonly ListMessage[];
  ownUserId: string;
  /** The viewer's role in the group. */
  role: string;
  peerReadSeq: string;
  revision: number;
  online: boolean;
  sessionId: string;
}

export function use_row_receipts({ active, messages, ownUserId, role, peerReadSeq, revision, online, sessionId }: RowReceiptsInput): RowReceipts {
  const readers = use_group_readers(active?.kind === "GROUP" ? active.id : "", messages, ownUserId, revision, online, { sessionId });
  const restricted = !!active?.group?.memberContactRestricted;
  const number_visible: NumberVisible = useCallback((r) => member_number_visible(restricted, role, r.role), [restricted, role]);
  return useMemo(() => ({ peerReadSeq, readers, numberVisible: number_visible }), [peerReadSeq, readers, number_visible]);
}
