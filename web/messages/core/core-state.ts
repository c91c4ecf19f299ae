// What the chat core shares with its parts (the list, live messages, notices, friend requests,
// group online counts, conversation settings, selection, attention, the resume pass): the
// session's inputs, the mutable state the core publishes, and the core's own operations the parts
// call back into.
import type {
  ChatCache,
  ChatPageEvents,
  ChatSeams,
  ChatSession,
  ChatStorage,
  ChatTimers,
  NotificationRequestLike,
  NotificationUnreadLike,
  QueryCacheLike,
  RealtimeFactory,
  RealtimeLike,
  SessionGet,
  UploadManagerLike,
} from "../model/chat-core-seams";
import type { Presence } from "../model/conversation-snapshot";
import type { ConversationRecord, MessageRecord, ReadState } from "../model/records";
import type { MessageOperations, OperationDeps } from "../compose/message-operations";
import type { PresencePatcher } from "./presence-patch";
import type { ReadMarkSender } from "./read-marks";
import type { RetryingLoader, Sleep } from "./retrying-loader";
import type { ConversationSnapshot } from "../model/validate";

export type LoadStatus = "loading" | "ready" | "error";

export const REQUEST_PREFIX = "request:";
export const UNREAD_CHANGED_EVENT = "quorvin-unread-changed";
export const SEEN_LIMIT = 2_000;

export type PanelName = "settingsOpen" | "lanOpen" | "addContactOpen" | "createGroupOpen" | "groupInfoOpen";

/** The shell's inputs that may change while the core lives. */
export interface ChatInputs {
  directoryVisible: boolean;
  conversationObscured: boolean;
  locked: boolean;
}

export interface ChatCoreDeps {
  session: ChatSession;
  get: SessionGet;
  realtime: RealtimeFactory;
  /** The sign-in key sequence (recover key backups, register the device key, migrate legacy file keys); resolves with a text for the user (a keyring that cannot be used), if any. */
  keyPass: (signal: AbortSignal) => Promise<string | void>;
  /** After the user confirmed: sets the unreadable device key aside and runs the key sequence again; rejects with the shell's text when the key stays. */
  renewKey?: (signal: AbortSignal) => Promise<string | void>;
  isLocked: () => boolean;
  onNotificationOpen?: (id: string) => void;
  cache?: ChatCache;
  timers?: ChatTimers;
  sleep?: Sleep;
  retryDelays?: readonly number[];
  storage?: ChatStorage | null;
  events?: ChatPageEvents | null;
  queries?: QueryCacheLike | null;
  seams?: Partial<ChatSeams>;
  log?: (message: string, error?: unknown) => void;
  /** The session's service calls for the message operations (sends, recalls, deletes). */
  request?: OperationDeps["request"];
  /** The key of a forwarded file through the key migration. */
  fileKey?: OperationDeps["fileKey"];
}

/** The page's own timers, unless the core is handed others. */
export const DEFAULT_TIMERS: ChatTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const NO_PANELS: Record<PanelName, boolean> = {
  settingsOpen: false,
  lanOpen: false,
  addContactOpen: false,
  createGroupOpen: false,
  groupInfoOpen: false,
};

/** The core's mutable state; published through `ChatCore.state` by `emit`. */
export interface CoreState {
  conversations: ConversationRecord[];
  by_id: Map<string, ConversationRecord>;
  listed: Set<string>;
  removed: Set<string>;
  conversation_load: LoadStatus;
  snapshot_ready: boolean;
  /** Null until the first snapshot: every conversation then counts as muted. */
  muted: Set<string> | null;
  mute_changes: Map<string, boolean>;
  live: Map<string, MessageRecord[]>;
  read_states: Map<string, ReadState>;
  contacts_revision: number;
  receipt_revision: number;
  selected: string;
  entry_request: number;
  search_query: string;
  online: boolean;
  reconnecting: boolean;
  panels: Record<PanelName, boolean>;
  call_notice: string;
  inputs: ChatInputs;
  seen_messages: Set<string>;
  /** Presence notices collected while a snapshot or count request is in flight. */
  presence_collectors: Set<Presence[]>;
  pass_generation: number;
  profile: { displayName: string; avatarId: number | string | null };
  unread_sent: { entries: NotificationUnreadLike[]; invalid: string[] } | null;
}

export function new_core_state(session: ChatSession): CoreState {
  return {
    conversations: [],
    by_id: new Map(),
    listed: new Set(),
    removed: new Set(),
    conversation_load: "loading",
    snapshot_ready: false,
    muted: null,
    mute_changes: new Map(),
    live: new Map(),
    read_states: new Map(),
    contacts_revision: 0,
    receipt_revision: 0,
    selected: "",
    entry_request: 0,
    search_query: "",
    online: false,
    reconnecting: false,
    panels: { ...NO_PANELS },
    call_notice: "",
    inputs: { directoryVisible: false, conversationObscured: false, locked: false },
    seen_messages: new Set(),
    presence_collectors: new Set(),
    pass_generation: 0,
    profile: { displayName: session.user.displayName, avatarId: session.user.avatarId },
    unread_sent: null,
  };
}

/** The core as its parts see it. */
export interface CoreInternals {
  readonly s: CoreState;
  readonly session: ChatSession;
  readonly deps: ChatCoreDeps;
  readonly seams: ChatSeams;
  readonly cache: ChatCache;
  readonly disposed: boolean;
  readonly life: AbortSignal;
  readonly realtime: RealtimeLike | null;
  readonly uploads: UploadManagerLike | null;
  readonly operations: MessageOperations;
  readonly read_marks: ReadMarkSender;
  readonly presence_patcher: PresencePatcher;
  readonly conversation_loader: RetryingLoader<ConversationSnapshot>;
  /** Locally deleted or gone: never counted as unread. */
  excluded(m: MessageRecord): boolean;
  emit(): void;
  replace_list(list: ConversationRecord[]): void;
  service(path: string, call: { method?: string; body?: unknown; signal?: AbortSignal }): Promise<unknown>;
  log(message: string, error?: unknown): void;
  reload(): Promise<void>;
  reload_requests(): Promise<void>;
  refresh_contacts(): void;
  update_group_counts(): void;
  resume_sync(signal: AbortSignal, forced: boolean): Promise<void>;
  merge(conversation_id: string, messages: MessageRecord[]): void;
  apply_deletions(conversation_id: string, ids: readonly string[]): Promise<void>;
  held_message(conversation_id: string, message_id: string): MessageRecord | undefined;
  note_presence(presence: Presence): void;
  note_seen_message(id: string): boolean;
  read_mark(conversation_id: string): string;
  is_listed(conversation_id: string): boolean;
  is_muted(conversation_id: string): boolean;
  is_looking(conversation_id: string): boolean;
  deliver_notification(request: NotificationRequestLike): void;
}
