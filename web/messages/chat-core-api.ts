// What the signed-in layout reads of the chat core: the options it passes and the API the hooks
// hand back (camelCase: these are React props).
import type { AuthSession } from "../service/client/auth";
import type { Platform } from "../bridge/platform";
import type { NotificationControllerApi } from "../notifications/use-notification-controller";
import type { ChatCore as Core, ChatState, ComposerHooks } from "./core/chat-core";
import type { MenuCoreOperations } from "./menu/actions";
import type { MessageOperations, OperationDrafts } from "./compose/message-operations";
import type { QuoteDraft } from "./compose/quote-draft";
import type { LocateTarget } from "./history/quote-locate";
import type { NotificationRequestLike } from "./model/chat-core-seams";
import type { MessageAnchor } from "./history/conversation-pages";
import type { ConversationPagesApi } from "./use-conversation-pages";
import type { DeletedRecordStore } from "./menu/deleted-records";
import type { ContactRequestRecord, ConversationRecord, MessageRecord } from "./model/records";
import type { VisibleConversation } from "./list/visible-conversations";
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
  /** Selects the hit's conversation, brings the message into its window, centres and highlights it; resolves with the failure shown, if any. */
  openSearchHit: (hit: SearchHit) => Promise<string | null>;
  applyGroupAvatar: (conversationId: string, oldAvatarId: number, newAvatarId: number) => void;
  refreshContacts: () => void;
  /** Accepts or declines a friend request; a failure rejects. */
  respondToRequest: Core["respond_to_request"];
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
  /** Sets the unreadable device key aside and makes and registers a new one (after the user confirmed). */
  renewDeviceKey: () => Promise<void>;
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
  pinConversation: Core["pin_conversation"];
  setConversationMuted: Core["set_conversation_muted"];
  removeConversationFromList: Core["remove_conversation_from_list"];
  clearConversationHistory: Core["clear_conversation_history"];
  handleCallAction: Core["handle_call_action"];
  /** A submission of the selected conversation runs (its composer is locked). */
  textSubmitting: boolean;
  /** Conversations whose submission runs. */
  sending: ReadonlySet<string>;
  /** The composer's submit for the selected conversation. */
  send: () => void;
  retryMessage: MessageOperations["retry_message"];
  sendVoice: MessageOperations["send_voice"];
  /** True while the conversation is not viewed or its quote's message is no longer valid. */
  voiceDisabled: boolean;
  forwardSelection: MessageOperations["forward_selection"];
  recall: MessageOperations["recall"];
  deleteMessage: MessageOperations["delete_message"];
  deleteSelection: MessageOperations["delete_selection"];
  resolveSelectionMessage: MessageOperations["resolve_selection_message"];
  quoteMessage: MessageOperations["quote_message"];
  cancelQuote: () => void;
  /** The quote of the selected conversation, marked when its message is no longer valid. */
  quoteDraft: QuoteDraft | null;
  /** Jumps to a quoted message of the open conversation; refusals and failures become its notice. */
  locateQuote: (quote: LocateTarget) => Promise<boolean>;
  /** The message highlighted after a jump (for 2.6 s). */
  highlightedMessage: string | null;
  /** The open list's focus, registered by the view that owns the list. */
  setListFocus: (focus: ListFocus | null) => void;
  startReEdit: MessageOperations["start_re_edit"];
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
  /** The hit's seq, for placing a row not laid out yet. */
  seq?: string;
}
