// The chat core of one signed-in session, adapted to React: the session's core, its pages, the
// quote jumps, the sending operations and the probe, gathered into the layout's API.
import { useCallback, useEffect, useMemo, useSyncExternalStore } from "react";
import { ContactsRevisionWatch } from "./contacts/contacts-query";
import { use_query_client_or_idle } from "./view/use-group-roster";
import type { NotificationControllerApi } from "../notifications/use-notification-controller";
import type { ChatCore as Core } from "./core/chat-core";
import { use_deleted_records } from "./menu/use-deleted-records";
import { use_send_with_ctrl_enter } from "./compose/use-send-with-ctrl-enter";
import type { ChatCore, ChatCoreOptions, SearchHit } from "./chat-core-api";
import { use_session_core } from "./use-session-core";
import { use_chat_probe } from "./use-chat-probe";
import { use_session_pages } from "./use-session-pages";
import { use_quote_locate } from "./use-quote-locate";
import { use_message_sending } from "./use-message-sending";
import { use_playback_reset } from "./voice/use-playback-reset";

export {
  SCROLL_TO_LATEST_EVENT,
  type ChatCore,
  type ChatCoreOptions,
  type ContactRequestSummary,
  type ConversationSummary,
  type ListFocus,
  type SearchHit,
} from "./chat-core-api";

/** The conversation core of one signed-in session, adapted to React. */
export function use_chat_core(options: ChatCoreOptions): ChatCore {
  const { auth } = options;
  const { key, core, pages: page_windows, search, positions, controller, records } = use_session_core(options);
  use_chat_probe(key, core, page_windows);
  const state = useSyncExternalStore(core.subscribe, core.get_snapshot);
  use_playback_reset(core, auth.user.id);
  // The session's contacts follow the core's contacts revision (requests answered, notices).
  const { client: query_client } = use_query_client_or_idle();
  const contacts_watch = useMemo(() => new ContactsRevisionWatch(query_client, auth.user.id), [query_client, auth.user.id]);
  useEffect(() => contacts_watch.update(state.contactsRevision), [contacts_watch, state.contactsRevision]);
  const operations = core.operations;
  const sent = useSyncExternalStore(operations.subscribe, () => operations.state);
  const deletedRecords = use_deleted_records(auth.user.id);
  records.current = deletedRecords;
  const { pages, messages, visibleConversations, searchHighlight, setSearchHighlight, openSearchHit: open_hit } = use_session_pages({
    userId: auth.user.id,
    sessionId: auth.sessionId,
    core,
    pageWindows: page_windows,
    search,
    state,
    sent,
    deletedRecords,
  });
  const { locateQuote, focusSearchHit, highlightedMessage, setListFocus } = use_quote_locate(core, page_windows, records, setSearchHighlight);
  const openSearchHit = useCallback((hit: SearchHit) => focusSearchHit(hit, open_hit), [focusSearchHit, open_hit]);
  const [sendWithCtrlEnter, setSendWithCtrlEnter] = use_send_with_ctrl_enter(auth.user.id);
  const sending_api = use_message_sending(core, auth.user.id, state, sent, pages);
  const setNotificationController = useCallback((api: NotificationControllerApi | null) => {
    controller.current = api;
  }, []);
  const panel = useCallback((name: Parameters<Core["set_panel"]>[0]) => (open: boolean) => core.set_panel(name, open), [core]);
  const unreadCounts = useMemo(() => Object.fromEntries(state.unreadCounts), [state.unreadCounts]);
  const setters = useMemo(
    () => ({
      setLanOpen: panel("lanOpen"),
      setAddContactOpen: panel("addContactOpen"),
      setCreateGroupOpen: panel("createGroupOpen"),
      setGroupInfoOpen: panel("groupInfoOpen"),
      setSettingsOpen: panel("settingsOpen"),
      applyGroupAvatar: (id: string, old_id: number, new_id: number) => void core.apply_group_avatar(id, old_id, new_id).catch(() => {}),
    }),
    [core, panel],
  );
  return useMemo(
    () => ({
      reconnecting: state.reconnecting,
      online: state.online,
      conversations: state.conversations,
      selected: state.selected,
      setSelected: core.set_selected,
      active: state.active,
      activeName: state.activeName,
      activeAvatarId: state.activeAvatarId,
      activeReadSeq: state.activeReadSeq,
      selectedRequest: state.selectedRequest,
      unreadCounts,
      contactRequests: state.contactRequests,
      conversationLoad: state.conversationLoad,
      conversationSnapshotReady: state.conversationSnapshotReady,
      requestLoad: state.requestLoad,
      requestsReady: state.requestsReady,
      retryConversations: core.retry_conversations,
      retryRequests: core.retry_requests,
      receiptRevision: state.receiptRevision,
      merge: core.merge,
      searchQuery: state.searchQuery,
      setSearchQuery: core.set_search_query,
      profile: state.profile,
      reload: core.reload,
      openConversation: (id: string) => void core.open_conversation(id),
      refreshConversationAvailability: core.refresh_conversation_availability,
      openSearchHit,
      refreshContacts: core.refresh_contacts,
      respondToRequest: core.respond_to_request,
      lanOpen: state.panels.lanOpen,
      addContactOpen: state.panels.addContactOpen,
      createGroupOpen: state.panels.createGroupOpen,
      groupInfoOpen: state.panels.groupInfoOpen,
      settingsOpen: state.panels.settingsOpen,
      callNotice: state.callNotice,
      setCallNotice: core.set_call_notice,
      renewDeviceKey: core.renew_device_key,
      sendWithCtrlEnter,
      setSendWithCtrlEnter,
      deletedRecords,
      shouldNotify: core.should_notify,
      viewing: core.viewing,
      setNotificationController,
      pages,
      messages,
      searchHits: search.hits,
      visibleConversations,
      searchHighlight,
      pinConversation: core.pin_conversation,
      setConversationMuted: core.set_conversation_muted,
      removeConversationFromList: core.remove_conversation_from_list,
      clearConversationHistory: core.clear_conversation_history,
      handleCallAction: core.handle_call_action,
      ...sending_api,
      locateQuote,
      highlightedMessage,
      setListFocus,
      ...setters,
      positions,
      noteRead: core.note_read,
      locked: options.locked,
      conversationObscured: options.conversationObscured,
    }),
    [state, core, unreadCounts, sendWithCtrlEnter, setters, deletedRecords, setNotificationController, pages, messages, search.hits, openSearchHit, sending_api, locateQuote, highlightedMessage, setListFocus, visibleConversations, searchHighlight, positions, options.locked, options.conversationObscured],
  );
}
