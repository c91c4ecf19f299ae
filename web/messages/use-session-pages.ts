// The selected conversation's page window as the layout shows it: the messages of the list, the
// conversation list with its search entries, and opening a search hit.
import { useCallback, useMemo, useState, useSyncExternalStore } from "react";
import type { ChatCore as Core, ChatState } from "./core/chat-core";
import type { OperationState } from "./compose/message-operations";
import { search_hit_failure, type ConversationPages } from "./history/conversation-pages";
import type { HistorySearch } from "./history/history-search";
import { message_is_gone, overlay_apply, overlay_should_fade, overlay_subscribe, overlay_version } from "./menu/message-overlay";
import { use_conversation_pages } from "./use-conversation-pages";
import { use_cached_first_page } from "./history/use-cached-first-page";
import { visible_messages } from "./history/visible-messages";
import type { DeletedRecordStore } from "./menu/deleted-records";
import { visible_conversations } from "./list/visible-conversations";
import type { SearchHighlight } from "./list/ConversationList";
import { SCROLL_TO_LATEST_EVENT, type SearchHit } from "./chat-core-api";

export interface SessionPagesInput {
  userId: string;
  sessionId: string;
  core: Core;
  pageWindows: ConversationPages;
  search: HistorySearch;
  state: ChatState;
  sent: OperationState;
  deletedRecords: DeletedRecordStore;
}

/** The page window, the shown messages and list, and the search hit last opened. */
export function use_session_pages({ userId, sessionId, core, pageWindows: page_windows, search, state, sent, deletedRecords }: SessionPagesInput) {
  const scroll_to_bottom = useCallback((instant: boolean) => window.dispatchEvent(new CustomEvent(SCROLL_TO_LATEST_EVENT, { detail: { instant } })), []);
  const pages = use_conversation_pages(page_windows, search, state, scroll_to_bottom);
  const cached = use_cached_first_page(userId, sessionId, state.active, pages.current, state.active ? core.preview_allowed(state.active.id) : false);
  const messages = useMemo(
    () =>
      visible_messages({
        window: pages.current.items,
        ready: pages.current.ready,
        denied: pages.current.accessDenied,
        cached,
        pending: state.active ? sent.pending.filter((p) => p.conversationId === state.active!.id) : [],
        live: state.active ? (state.liveMessages.get(state.active.id) ?? []) : [],
        records: deletedRecords,
        isGone: message_is_gone,
        fading: (m) => overlay_should_fade(m.id),
      }),
    // deletedRecords.version: the records changed.
    [pages.current, cached, state.active, state.liveMessages, deletedRecords, deletedRecords.version, sent.pending],
  );
  const [searchHighlight, setSearchHighlight] = useState<SearchHighlight | null>(null);
  if (searchHighlight !== null && state.searchQuery.trim() === "") setSearchHighlight(null);
  const overlay_changes = useSyncExternalStore(overlay_subscribe, overlay_version);
  const visibleConversations = useMemo(
    () =>
      visible_conversations({
        conversations: state.conversations,
        live: state.liveMessages,
        hits: search.hits,
        records: deletedRecords,
        overlay: { is_gone: message_is_gone, apply: overlay_apply },
        query: state.searchQuery,
        revision: `${deletedRecords.version}:${overlay_changes}`,
      }),
    // deletedRecords.version and overlay_changes: the records or the overlay changed.
    [state.conversations, state.liveMessages, search.hits, deletedRecords, deletedRecords.version, overlay_changes, state.searchQuery],
  );
  const openSearchHit = useCallback(
    async (hit: SearchHit): Promise<string | null> => {
      setSearchHighlight({ conversationId: hit.conversationId, messageId: hit.messageId });
      core.set_selected(hit.conversationId);
      try {
        await page_windows.locate_message(hit.conversationId, hit.messageId);
        return null;
      } catch (error) {
        const failure = search_hit_failure(error);
        if (failure.removed) {
          core.drop_live(hit.conversationId, [hit.messageId]);
          search.drop_hit(hit.conversationId, hit.messageId);
        }
        return failure.text;
      }
    },
    [core, page_windows, search],
  );
  return { pages, messages, visibleConversations, searchHighlight, setSearchHighlight, openSearchHit };
}
