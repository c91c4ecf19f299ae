import { QueryClientContext, type QueryClient } from "@tanstack/react-query";
import { useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { AuthSession } from "../service/client/auth";
import { fetch_session_json } from "../service/client/session-requests";
import type { Platform } from "../bridge/platform";
import { extend_test_probe, test_hooks_enabled } from "../bridge/test-probe";
import { has_native_bridge, listen } from "../bridge/native-bridge";
import { use_lasting_effect } from "../ui/use-lasting-effect";
import { page_is_active } from "./model/notification-text";
import type { NotificationControllerApi } from "../notifications/use-notification-controller";
import { play_sound } from "../sounds/sounds";
import { ChatCore as Core, type ChatState, type ComposerHooks } from "./core/chat-core";
import type { MenuCoreOperations } from "./menu/actions";
import { menu_core_operations, type MessageOperations, type OperationDrafts } from "./compose/message-operations";
import type { QuoteDraft } from "./compose/quote-draft";
import { locate_quote, MessageHighlight, type LocateTarget } from "./history/quote-locate";
import { group_roster_key, type Notifications, type NotificationRequestLike } from "./model/chat-core-seams";
import { query_seam } from "./model/query-seam";
import { api_request } from "../service/client/api";
import { is_native_shell } from "../bridge/platform";
import { ConversationPages, OFFSCREEN_BUDGET, SHELL_OFFSCREEN_BUDGET, search_hit_failure, type MessageAnchor } from "./history/conversation-pages";
import { HistorySearch } from "./history/history-search";
import { message_is_gone } from "./menu/message-overlay";
import { store_cached_messages } from "./cache/message-cache";
import { use_conversation_pages, type ConversationPagesApi } from "./use-conversation-pages";
import { use_cached_first_page } from "./history/use-cached-first-page";
import { overlay_should_fade } from "./menu/message-overlay";
import { visible_messages } from "./history/visible-messages";
import { browser_page_events, browser_session_storage } from "./model/chat-core-browser";
import type { DeletedRecordStore } from "./menu/deleted-records";
import { message_cache_seam } from "./cache/message-cache";
import { overlay_reset, overlay_seam } from "./menu/message-overlay";
import type { ContactRequestRecord, ConversationRecord, MessageRecord } from "./model/records";
import { page_probe_summary, probe_summary } from "./core/probe";
import { create_realtime_client, run_key_sequence } from "./core/session-start";
import { use_deleted_records } from "./menu/use-deleted-records";
import { use_send_with_ctrl_enter } from "./compose/use-send-with-ctrl-enter";
import { overlay_apply, overlay_subscribe, overlay_version } from "./menu/message-overlay";
import { visible_conversations, type VisibleConversation } from "./list/visible-conversations";
import type { SearchHighlight } from "./list/ConversationList";

export interface ChatCoreOptions {
  platform: Platform;
  /** The contacts page is shown (group online counts are read only then). */
  directoryVisible: boolean;
  auth: AuthSession;
  signOut: () => Promise<void>;
  /** The chat view is covered (an invitation, contact details, the settings or profile page). */
  conversationObscured: boolean;
  locked: boolean;
  isLocked: () => boolean;
  passwordLockEnabled: boolean;
  readPasswordLock: () => { enabled: boolean; locked: boolean };
  /** A notification of a conversation (or "request:" + a friend-request id) was opened. */
  onNotificationOpen: (id: string) => void;
  /** The real-time channel found the session gone at the service. */
  onSessionLost: () => void;
  /** The user's desktop-notification switch. */
  notificationsEnabled: boolean;
  /** Asks for the push reminder: a new unread incoming message or friend request arrived. */
  remindNotifications: () => void;
}

/** User id → display name from a cached group roster (a list of members, or an object holding one). */
function roster_names(client: QueryClient | null, session_id: string, conversation_id: string): Record<string, string> | null {
  const query = client?.getQueryCache().findAll({ queryKey: group_roster_key(session_id, conversation_id) })[0];
  const data = query?.state.data as unknown;
  const list = Array.isArray(data) ? data : (data as { members?: unknown } | undefined)?.members;
  if (!Array.isArray(list)) return null;
  const names: Record<string, string> = {};
  for (const entry of list as { userId?: unknown; id?: unknown; displayName?: unknown }[]) {
    const id = entry?.userId ?? entry?.id;
    if (typeof id === "string" && typeof entry.displayName === "string") names[id] = entry.displayName;
  }
  return names;
}

/** A conversation as the signed-in layout reads it. */
export type ConversationSummary = ConversationRecord;
export type ContactRequestSummary = ContactRequestRecord;

export interface ChatCore {
  reconnecting: boolean;
  online: boolean;
  conversations: readonly ConversationSummary[];
  selected: string;
  setSelected: (id: string) => void;
  active: ConversationSummary | null;
  activeName: string;
  activeAvatarId: number | null;
  activeReadSeq: string;
  selectedRequest: ContactRequestSummary | null;
  unreadCounts: Record<string, number>;
  contactRequests: readonly ContactRequestSummary[];
  conversationLoad: ChatState["conversationLoad"];
  conversationSnapshotReady: boolean;
  requestLoad: ChatState["requestLoad"];
  requestsReady: boolean;
  retryConversations: () => Promise<void>;
  retryRequests: () => Promise<void>;
  receiptRevision: number;
  merge: Core["merge"];
  searchQuery: string;
  setSearchQuery: (text: string) => void;
  profile: { displayName: string; avatarId: number | string | null };
  reload: () => Promise<void>;
  /** Opens a conversation (or "request:" + a friend-request id) from a notification. */
  openConversation: (id: string) => void;
  refreshConversationAvailability: (conversationId: string, signal?: AbortSignal) => Promise<boolean>;
  /** Selects the hit's conversation and brings the message into its window; resolves with a failure notice, if any. */
  openSearchHit: (hit: SearchHit) => Promise<string | null>;
  applyGroupAvatar: (conversationId: string, oldAvatarId: number, newAvatarId: number) => void;
  refreshContacts: () => void;
  lanOpen: boolean;
  setLanOpen: (open: boolean) => void;
  addContactOpen: boolean;
  setAddContactOpen: (open: boolean) => void;
  createGroupOpen: boolean;
  setCreateGroupOpen: (open: boolean) => void;
  groupInfoOpen: boolean;
  setGroupInfoOpen: (open: boolean) => void;
  settingsOpen: boolean;
  setSettingsOpen: (open: boolean) => void;
  callNotice: string;
  setCallNotice: (text: string) => void;
  sendWithCtrlEnter: boolean;
  setSendWithCtrlEnter: (on: boolean) => void;
  /** The account's local deletion records. */
  deletedRecords: DeletedRecordStore;
  /** For the notification controller: whether a notification may be shown, and the conversation looked at. */
  shouldNotify: (request: NotificationRequestLike, focused: boolean) => boolean;
  viewing: () => string | null;
  /** Gives the core the notification controller it delivers to. */
  setNotificationController: (controller: NotificationControllerApi | null) => void;
  /** The selected conversation's page window and the history search. */
  pages: ConversationPagesApi;
  /** What the message list shows of the selected conversation. */
  messages: readonly MessageRecord[];
  /** Search hits of the current query, per conversation (read beside the live store). */
  searchHits: ReadonlyMap<string, readonly MessageRecord[]>;
  /** The list as shown: ordered, previews corrected, search entries while a query is typed. */
  visibleConversations: readonly VisibleConversation[];
  /** The search hit last opened from the list. */
  searchHighlight: SearchHighlight | null;
  pinConversation: Core["pinConversation"];
  setConversationMuted: Core["setConversationMuted"];
  removeConversationFromList: Core["removeConversationFromList"];
  clearConversationHistory: Core["clearConversationHistory"];
  handleCallAction: Core["handleCallAction"];
  /** A submission of the selected conversation runs (its composer is locked). */
  textSubmitting: boolean;
  /** Conversations whose submission runs. */
  sending: ReadonlySet<string>;
  /** The composer's submit for the selected conversation. */
  send: () => void;
  retryMessage: MessageOperations["retryMessage"];
  sendVoice: MessageOperations["sendVoice"];
  /** True while the conversation is not viewed or its quote's message is no longer valid. */
  voiceDisabled: boolean;
  forwardSelection: MessageOperations["forwardSelection"];
  recall: MessageOperations["recall"];
  deleteMessage: MessageOperations["deleteMessage"];
  deleteSelection: MessageOperations["deleteSelection"];
  resolveSelectionMessage: MessageOperations["resolveSelectionMessage"];
  quoteMessage: MessageOperations["quoteMessage"];
  cancelQuote: () => void;
  /** The quote of the selected conversation, marked when its message is no longer valid. */
  quoteDraft: QuoteDraft | null;
  /** Jumps to a quoted message of the open conversation; refusals and failures become its notice. */
  locateQuote: (quote: LocateTarget) => Promise<boolean>;
  /** The message highlighted after a jump (for 2.6 s). */
  highlightedMessage: string | null;
  /** The open list's focus, registered by the view that owns the list. */
  setListFocus: (focus: ListFocus | null) => void;
  startReEdit: MessageOperations["startReEdit"];
  cancelReEdit: () => void;
  reEditing: boolean;
  /** Own recalled texts offered for re-editing, by message id. */
  recalledDrafts: ReadonlyMap<string, string>;
  /** The message menu's "引用", "撤回" and delete entries. */
  menuOperations: MenuCoreOperations;
  /** The composer's draft store, for `send` to take drafts from. */
  attachDrafts: (drafts: OperationDrafts | null) => void;
  /** The composer view's scrolling, focus and field height. */
  setComposerHooks: (hooks: ComposerHooks) => void;
  /** The saved list places per conversation, shared by the page loader and the list's scroll controller. */
  positions: Map<string, MessageAnchor>;
  /** The list reported a message as seen: its read mark goes to the service (not while locked or covered, never in the file assistant). */
  noteRead: (conversationId: string, seq: string) => void;
  /** The app lock is on, or the chat view is covered: the list neither scrolls nor marks read. */
  locked: boolean;
  conversationObscured: boolean;
}

/** Scrolls the open list to a message once its row exists (`highlight`: to its first search mark). */
export type ListFocus = (message_id: string, seq: string, highlight: boolean) => void;

/** A window event asking the open list to scroll to its end (`detail.instant`). */
export const SCROLL_TO_LATEST_EVENT = "quorvin:scroll-to-latest";

export interface SearchHit {
  conversationId: string;
  messageId: string;
}

/** The conversation core of one signed-in session, adapted to React. */
export function use_chat_core(options: ChatCoreOptions): ChatCore {
  const { auth } = options;
  // The query client holds the group rosters; a layout rendered without one (tests) has none to drop.
  const query_client = useContext(QueryClientContext) ?? null;
  const latest = useRef(options);
  latest.current = options;
  const session_key = `${auth.user.id}\n${auth.sessionId}`;

  // One core per session: built at the first render of a session key, started and disposed by the lasting effect.
  const holder = useRef<{
    key: string;
    core: Core;
    pages: ConversationPages;
    search: HistorySearch;
    positions: Map<string, MessageAnchor>;
  } | null>(null);
  const controller = useRef<NotificationControllerApi | null>(null);
  const records = useRef<DeletedRecordStore | null>(null);
  if (!holder.current || holder.current.key !== session_key) {
    const session = { user: auth.user, deviceId: auth.deviceId, sessionId: auth.sessionId };
    // The overlay belongs to one account: a different user starts it empty.
    overlay_reset(session.user.id);
    const notifications: Notifications = {
      enabled: () => latest.current.notificationsEnabled,
      notify: (request) => void controller.current?.notify(request),
      syncUnread: (entries, invalid) => void controller.current?.syncUnread(entries, invalid),
      remind: () => latest.current.remindNotifications(),
    };
    const core = new Core({
      session,
      get: (path, signal) => fetch_session_json(path, session.sessionId, signal),
      realtime: (receiver) => create_realtime_client(receiver, () => latest.current.onSessionLost()),
      keyPass: (signal) => run_key_sequence({ userId: session.user.id, sessionId: session.sessionId, deviceId: session.deviceId, signal }),
      isLocked: () => latest.current.isLocked(),
      onNotificationOpen: (id) => latest.current.onNotificationOpen(id),
      storage: browser_session_storage(),
      events: { ...browser_page_events(), active: () => page_is_active() },
      queries: query_client ? query_seam(query_client) : null,
      cache: message_cache_seam,
      seams: {
        overlay: overlay_seam,
        notifications,
        sounds: { install: () => () => {}, play: (kind, key) => void play_sound(kind, key, session.user.id).catch(() => {}) },
        deleted: {
          has: (conversation_id, message_id) => records.current?.has(conversation_id, message_id) ?? false,
          add: (pairs) => records.current?.add(pairs),
        },
        memberNames: (conversation_id) => roster_names(query_client, session.sessionId, conversation_id),
      },
    });
    const timers = {
      setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms),
      clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    const positions = new Map<string, MessageAnchor>();
    const pages = new ConversationPages({
      userId: session.user.id,
      get: (path, signal) => fetch_session_json(path, session.sessionId, signal),
      conversation: (id) => core.listed_record(id),
      selected: () => core.getSnapshot().selected,
      anchors: positions,
      store: (messages) => void store_cached_messages(messages, session.user.id).catch((error) => console.warn("写入消息缓存失败", error)),
      reloadList: () => void core.reload().catch(() => {}),
      isGone: message_is_gone,
      mergeLive: (id, messages) => core.merge(id, messages),
      budget: is_native_shell() ? SHELL_OFFSCREEN_BUDGET : OFFSCREEN_BUDGET,
      ...timers,
    });
    core.attach_page_loader(pages);
    const search = new HistorySearch({
      post: (path, body, signal) => api_request(path, { method: "POST", body, signal, expectedSessionId: session.sessionId }),
      conversations: () => core.getSnapshot().conversations.filter((c) => core.is_listed(c.id)),
      updateLive: (id, messages) => core.refresh_held(id, messages),
      log: (message, error) => console.warn(message, error),
      ...timers,
    });
    holder.current = { key: session_key, core, pages, search, positions };
  }
  const { core, pages: page_windows, search, positions } = holder.current;
  use_lasting_effect(session_key, () => {
    core.start();
    const remove_probe = extend_test_probe({
      chat: () => probe_summary(core.getSnapshot()),
      select: (id: string) => core.setSelected(id),
      page: (id: string) => page_probe_summary(page_windows.state(id)),
      readMarks: () => Object.fromEntries(core.reported_read_marks()),
    });
    const stop_listing = test_hooks_enabled() && has_native_bridge() ? probe_shown_notifications() : () => {};
    return () => {
      stop_listing();
      remove_probe();
      core.dispose();
    };
  });
  useEffect(() => {
    core.set_inputs({ directoryVisible: options.directoryVisible, conversationObscured: options.conversationObscured, locked: options.locked });
  }, [core, options.directoryVisible, options.conversationObscured, options.locked]);

  const state = useSyncExternalStore(core.subscribe, core.getSnapshot);
  const operations = core.operations;
  const sent = useSyncExternalStore(operations.subscribe, () => operations.state);
  const deletedRecords = use_deleted_records(auth.user.id);
  records.current = deletedRecords;
  const scroll_to_bottom = useCallback((instant: boolean) => window.dispatchEvent(new CustomEvent(SCROLL_TO_LATEST_EVENT, { detail: { instant } })), []);
  const pages = use_conversation_pages(page_windows, search, state, scroll_to_bottom);
  const cached = use_cached_first_page(auth.user.id, auth.sessionId, state.active, pages.current, state.active ? core.preview_allowed(state.active.id) : false);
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
      core.setSelected(hit.conversationId);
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
  const list_focus = useRef<ListFocus | null>(null);
  const [highlightedMessage, set_highlighted] = useState<string | null>(null);
  const highlight = useMemo(() => new MessageHighlight({ setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) }, set_highlighted), []);
  useEffect(() => () => highlight.dispose(), [highlight]);
  const locateQuote = useCallback(
    (quote: LocateTarget) => {
      const open = () => core.getSnapshot().active?.id ?? "";
      return locate_quote(open(), quote, {
        clearSearchHighlight: () => setSearchHighlight(null),
        deletedLocally: (c, id) => records.current?.has(c, id) ?? false,
        focusMessage: (id, seq) => list_focus.current?.(id, seq, false),
        locate: (c, id) => page_windows.locate_message(c, id),
        selected: open,
        nextFrame: (run) => void requestAnimationFrame(() => run()),
        highlight: (id) => highlight.show(id),
        notice: (c, text) => core.operations.notice(c, text),
      });
    },
    [core, page_windows, highlight],
  );
  const setListFocus = useCallback((focus: ListFocus | null) => void (list_focus.current = focus), []);
  const [sendWithCtrlEnter, setSendWithCtrlEnter] = use_send_with_ctrl_enter(auth.user.id);
  const selected_id = state.active?.id ?? "";
  const sender_name = useCallback(
    (message: MessageRecord) => {
      if (message.senderUserId === auth.user.id) return state.profile.displayName;
      return message.groupSenderName || (state.active?.otherUser?.id === message.senderUserId ? state.active.otherUser.displayName : "");
    },
    [auth.user.id, state.profile.displayName, state.active],
  );
  const sending_api = useMemo(
    () => {
      const quoteDraft = selected_id === "" ? null : operations.quoteDraft(selected_id);
      return {
        textSubmitting: sent.submitting.has(selected_id),
        sending: sent.submitting,
        send: () => void operations.send(),
        retryMessage: operations.retryMessage,
        sendVoice: operations.sendVoice,
        voiceDisabled: !state.viewed || !!quoteDraft?.recalled,
        forwardSelection: operations.forwardSelection,
        recall: operations.recall,
        deleteMessage: operations.deleteMessage,
        deleteSelection: operations.deleteSelection,
        resolveSelectionMessage: operations.resolveSelectionMessage,
        quoteMessage: operations.quoteMessage,
        cancelQuote: () => operations.cancelQuote(selected_id),
        quoteDraft,
        locateQuote,
        highlightedMessage,
        setListFocus,
        startReEdit: operations.startReEdit,
        cancelReEdit: () => operations.cancelReEdit(selected_id),
        reEditing: sent.reEdits.has(selected_id),
        recalledDrafts: sent.recalledDrafts,
        menuOperations: menu_core_operations(operations, sender_name),
        attachDrafts: (drafts: OperationDrafts | null) => core.set_drafts(drafts),
        setComposerHooks: (hooks: ComposerHooks) => void (core.composerHooks = hooks),
      };
    },
    // state.liveMessages and pages.current: the quote's validity follows the held messages.
    [operations, core, sent, selected_id, state.viewed, state.liveMessages, pages.current, sender_name, locateQuote, highlightedMessage, setListFocus],
  );
  const setNotificationController = useCallback((api: NotificationControllerApi | null) => {
    controller.current = api;
  }, []);
  const panel = useCallback((name: Parameters<Core["setPanel"]>[0]) => (open: boolean) => core.setPanel(name, open), [core]);
  const unreadCounts = useMemo(() => Object.fromEntries(state.unreadCounts), [state.unreadCounts]);
  const setters = useMemo(
    () => ({
      setLanOpen: panel("lanOpen"),
      setAddContactOpen: panel("addContactOpen"),
      setCreateGroupOpen: panel("createGroupOpen"),
      setGroupInfoOpen: panel("groupInfoOpen"),
      setSettingsOpen: panel("settingsOpen"),
      applyGroupAvatar: (id: string, old_id: number, new_id: number) => void core.applyGroupAvatar(id, old_id, new_id).catch(() => {}),
    }),
    [core, panel],
  );
  return useMemo(
    () => ({
      reconnecting: state.reconnecting,
      online: state.online,
      conversations: state.conversations,
      selected: state.selected,
      setSelected: core.setSelected,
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
      retryConversations: core.retryConversations,
      retryRequests: core.retryRequests,
      receiptRevision: state.receiptRevision,
      merge: core.merge,
      searchQuery: state.searchQuery,
      setSearchQuery: core.setSearchQuery,
      profile: state.profile,
      reload: core.reload,
      openConversation: (id: string) => void core.open_conversation(id),
      refreshConversationAvailability: core.refreshConversationAvailability,
      openSearchHit,
      refreshContacts: core.refreshContacts,
      lanOpen: state.panels.lanOpen,
      addContactOpen: state.panels.addContactOpen,
      createGroupOpen: state.panels.createGroupOpen,
      groupInfoOpen: state.panels.groupInfoOpen,
      settingsOpen: state.panels.settingsOpen,
      callNotice: state.callNotice,
      setCallNotice: core.setCallNotice,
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
      pinConversation: core.pinConversation,
      setConversationMuted: core.setConversationMuted,
      removeConversationFromList: core.removeConversationFromList,
      clearConversationHistory: core.clearConversationHistory,
      handleCallAction: core.handleCallAction,
      ...sending_api,
      ...setters,
      positions,
      noteRead: core.note_read,
      locked: options.locked,
      conversationObscured: options.conversationObscured,
    }),
    [state, core, unreadCounts, sendWithCtrlEnter, setters, deletedRecords, setNotificationController, pages, messages, search.hits, openSearchHit, sending_api, visibleConversations, searchHighlight, positions, options.locked, options.conversationObscured],
  );
}

/** Test builds: the probe's `shownNotifications` answers the ids of the shell's notification list. */
function probe_shown_notifications(): () => void {
  let ids: string[] = [];
  let unlisten: (() => void) | null = null;
  let stopped = false;
  const remove = extend_test_probe({ shownNotifications: () => ids });
  listen<unknown>("message-notifications-updated", ({ payload }) => {
    ids = Array.isArray(payload) ? payload.map((n) => String((n as { id?: unknown } | null)?.id ?? "")) : [];
  }).then(
    (stop) => (stopped ? stop() : (unlisten = stop)),
    () => {},
  );
  return () => {
    stopped = true;
    unlisten?.();
    remove();
  };
}
