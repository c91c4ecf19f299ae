// What takes a bubble's place: a chat record's card instead of its text and attachments, or a
// group invitation's card; the open search hit's query marks the bubble and its card.
import { useCallback, useMemo, type ReactNode } from "react";
import type { DownloadAccount } from "../files/downloads/download-attachment";
import { InvitationCard } from "./invitations/InvitationCard";
import { parse_invite_card } from "./model/invite-card";
import { is_recalled } from "./model/records";
import type { ListMessage } from "./view/message-rows";
import { ChatRecordCard } from "./view/records/ChatRecordCard";
import { chat_record_of } from "./view/records/record-rows";
import type { RowPeople } from "./view/MessageRows";

export interface RowCardsInput {
  conversationId: string;
  /** The open search hit and the query it was found by. */
  hit: { conversationId: string; messageId: string } | null;
  query: string;
  people: RowPeople;
  /** The signed-in account, which a chat record's files are opened as. */
  account: DownloadAccount;
  onGroupInvitation?: (token: string) => void;
}

export interface RowCards {
  searchMark: { messageId: string; query: string } | null;
  renderCard: (m: ListMessage) => ReactNode;
}

export function use_row_cards({ conversationId: conversation_id, hit, query, people, account, onGroupInvitation }: RowCardsInput): RowCards {
  const search_mark = useMemo(() => (hit && hit.conversationId === conversation_id && query.trim() ? { messageId: hit.messageId, query } : null), [hit, conversation_id, query]);
  const render_card = useCallback(
    (m: ListMessage) => {
      const marked = search_mark?.messageId === m.id ? search_mark.query : undefined;
      const entries = chat_record_of(m.text);
      if (!entries) {
        const card = m.text && !is_recalled(m) ? parse_invite_card(m.text) : null;
        return card ? <InvitationCard card={card} query={marked} onOpen={onGroupInvitation} /> : null;
      }
      return <ChatRecordCard entries={entries} files={m.files.length > 0 ? m.files : m.file ? [m.file] : []} forwarder={people.nameOf(m)} account={account} query={marked} />;
    },
    [search_mark, onGroupInvitation, people, account],
  );
  return { searchMark: search_mark, renderCard: render_card };
}
