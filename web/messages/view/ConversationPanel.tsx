// The right-hand panel's layout from plain props: the header, the message list in the scroll
// controller's two elements with its status lines and back-to-latest button, and the composer
// slot; with nothing open, a friend request or the start screen. The chat-page view maps the
// chat core onto these props.
import type { ReactNode, RefObject } from "react";
import { ConversationHeader, type ConversationHeaderProps } from "./ConversationHeader";
import { ConversationEmptyState, ConversationStartScreen, type ConversationEmptyStateProps } from "./ConversationPlaceholders";
import { FriendRequestReview, type FriendRequestReviewProps } from "./FriendRequestReview";
import { BackToLatestButton, ListStatusAbove, ListStatusBelow, type PageKind } from "./ListStatus";

export const DELETED_PEER_NOTE = "对方账号已删除，仅可查看历史消息。";

export interface ConversationPanelProps {
  /** Nothing open: a friend request to review, else the start screen. */
  open: boolean;
  request?: FriendRequestReviewProps | null;
  webAddress: string;
  header?: ConversationHeaderProps;
  empty?: ConversationEmptyStateProps;
  page: { ready: boolean; loading: PageKind | null; error: PageKind | null; hasOlder: boolean; hasNewer: boolean };
  /** Messages or uploads to show. */
  hasRows: boolean;
  rows: ReactNode;
  scroll: {
    messageList: RefObject<HTMLDivElement | null>;
    messageContent: RefObject<HTMLDivElement | null>;
    awayFromBottom: boolean;
    showHistoryStart: boolean;
  };
  unread: number;
  scrollToLatest: () => void;
  retryPage: () => void;
  /** The selection bar in selection mode, else the composer; a direct conversation without a peer gets the note. */
  peerDeleted: boolean;
  selectionBar?: ReactNode;
  composer: ReactNode;
  /** Marks the list while the user drag-selects, so the overlay scrollbar stays out of the way. */
  dragSelecting?: boolean;
  /** The pinned messages above the list, and how many of them the layout makes room for (at most 3). */
  pinnedBar?: ReactNode;
  pinnedCount?: number;
  /** Over the list in selection mode: the range button. */
  listOverlay?: ReactNode;
  /** The panel element (the composer's mention popup stays inside it). */
  panelRef?: RefObject<HTMLDivElement | null>;
}

export function ConversationPanel(p: ConversationPanelProps) {
  if (!p.open) {
    return (
      <div ref={p.panelRef} className="conversation-view is-idle">
        {p.request ? <FriendRequestReview {...p.request} /> : <ConversationStartScreen webAddress={p.webAddress} />}
      </div>
    );
  }
  const empty = p.page.ready && !p.hasRows;
  const status = { ...p.page, showHistoryStart: p.scroll.showHistoryStart, empty, retryPage: p.retryPage };
  return (
    <div ref={p.panelRef} className="conversation-view" style={p.pinnedCount ? { ["--pinned-message-count" as string]: Math.min(3, p.pinnedCount) } : undefined}>
      {p.header && <ConversationHeader {...p.header} />}
      {p.pinnedBar}
      <div className="conversation-list-region">
        <div
          ref={p.scroll.messageList}
          className="message-list"
          tabIndex={0}
          aria-label="聊天消息"
          data-ui-scrollbar-suspended={p.dragSelecting ? "" : undefined}
        >
          <div ref={p.scroll.messageContent} className="message-list-content">
            <ListStatusAbove {...status} />
            {empty && p.empty ? <ConversationEmptyState {...p.empty} /> : p.rows}
            <ListStatusBelow loading={p.page.loading} error={p.page.error} retryPage={p.retryPage} />
          </div>
        </div>
        {p.listOverlay}
        {p.scroll.awayFromBottom && <BackToLatestButton unread={p.unread} disabled={p.page.loading === "latest"} onClick={p.scrollToLatest} />}
      </div>
      <div className="conversation-composer-slot">
        {p.selectionBar ? p.selectionBar : p.peerDeleted ? <p className="conversation-readonly-note">{DELETED_PEER_NOTE}</p> : p.composer}
      </div>
    </div>
  );
}
