// The chat core's dependencies and the seams later parts of the interface fill in. Every seam's
// default does nothing, so the core runs whole without them; tests replace any of them.
import type { RealtimeNotice, RealtimeSignal } from "../../service/realtime/realtime-notices";
import type { WebRtcSignalRequest } from "../../service/realtime/realtime";
import type { NotificationRequest } from "../../notifications/notification-controller";
import type { ContactRequestRecord, MessageRecord } from "./records";

export interface ChatSession {
  user: { id: string; displayName: string; avatarId: number | string | null; accountNumber: string };
  deviceId: string;
  sessionId: string;
}

/** An authenticated GET bound to the core's session (12 s time-out, session guard). */
export type SessionGet = (path: string, signal: AbortSignal) => Promise<unknown>;

export interface RealtimeLike {
  start(): void;
  stop(): void;
  /** Sends a signal of the direct transfer to another device of the account. */
  web_rtc_signal?(signal: WebRtcSignalRequest): void;
}

export type RealtimeFactory = (receiver: (notice: RealtimeNotice) => void) => RealtimeLike;

/** The local message cache as the core uses it (the facade of the signed-in user, if any). */
export interface ChatCache {
  store_cached_messages(messages: MessageRecord[], user_id: string): Promise<void>;
  remove_cached_messages(conversation_id: string, ids: readonly string[], user_id: string): Promise<void>;
  set_cached_history_boundary(conversation_id: string, seq: string, user_id: string): void;
}

export interface ChatTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ChatStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The page's events the core follows; "visible" is the document becoming visible. */
export type PageEvent = "focus" | "pageshow" | "online" | "visible";

export interface ChatPageEvents {
  listen(event: PageEvent, handler: () => void): () => void;
  /** Fires a window event, with a detail when one is given ("quorvin:pins-changed"). */
  dispatch(name: string, detail?: unknown): void;
  /** The page is visible and has the focus. */
  active?(): boolean;
}

/** The part of the query client the core touches: removal of the group rosters it owns. */
export interface QueryFilters {
  queryKey: readonly unknown[];
  predicate?: (query: { queryKey: readonly unknown[] }) => boolean;
}

/** One cached query as the presence patch reads it. */
export interface QueryLike {
  queryKey: readonly unknown[];
  state: { status: string; data: unknown; dataUpdatedAt: number; isInvalidated: boolean; fetchStatus: string };
}

/** The parts of the query client the core touches: the group rosters it owns, the contacts query it patches. */
export interface QueryCacheLike {
  removeQueries(filters: QueryFilters): void;
  invalidateQueries?(filters: QueryFilters): void;
  refetchQueries?(filters: QueryFilters): void;
  findAll?(filters: QueryFilters): QueryLike[];
  setQueryData?(key: readonly unknown[], data: unknown, options: { updatedAt: number }): void;
  /** Calls `listener` whenever a query of the cache changes; returns the removal. */
  subscribe?(listener: (query: QueryLike) => void): () => void;
}

/** The own user's contacts query. */
export const contacts_key = (user_id: string) => ["contacts", user_id] as const;

/** Roster query key: one per session and group; without a group, the prefix of all the session's rosters. */
export function group_roster_key(session_id: string): readonly ["group-roster", string];
export function group_roster_key(session_id: string, conversation_id: string): readonly ["group-roster", string, string];
export function group_roster_key(session_id: string, conversation_id?: string): readonly unknown[] {
  return conversation_id === undefined ? (["group-roster", session_id] as const) : (["group-roster", session_id, conversation_id] as const);
}

/** The group a roster query key names. */
export const roster_key_group = (key: readonly unknown[]): string => key[2] as string;

export interface PageLoader {
  merge(conversation_id: string, messages: MessageRecord[]): void;
  /** The window's copy of a message, if it holds one. */
  find(conversation_id: string, message_id: string): MessageRecord | undefined;
  /** The messages the conversation's window holds. */
  items?(conversation_id: string): readonly MessageRecord[];
  remove(conversation_id: string, ids: readonly string[]): void;
  dispose(): void;
}

export interface MessageOverlay {
  ingest(messages: MessageRecord[]): void;
  apply(message: MessageRecord): MessageRecord;
  is_gone(message: MessageRecord): boolean;
  mark_deleted(ids: Iterable<string>): void;
  mark_recalled(id: string, time?: string): void;
  /** Takes entries whose version is above the known one (or equal, with `allow_equal`). */
  apply_retention(
    entries: readonly { id: string; conversationId: string; expiresAt: string | null; retentionVersion: string; deleted: boolean }[],
    allow_equal?: boolean,
  ): void;
}

export interface CatchUp {
  /** Settles when the pass has ended (its failure is logged, never thrown). */
  deletion_pass(conversation_id: string, prioritised: boolean): Promise<void> | void;
  expiry_pass(conversation_id: string, prioritised?: boolean): void;
  recall_catch_up(conversation_id: string, prioritised: boolean): void;
  dispose(): void;
}

export interface PreviewChecks {
  set_hidden(ids: readonly string[]): void;
  pending(conversation_id: string): boolean;
  /** Suppresses the conversations' cached first pages until a complete deletion pass. */
  block?(ids: readonly string[]): void;
  /** Calls `listener` on every change of the checks; returns the removal. */
  subscribe?(listener: () => void): () => void;
}

/** A draft's attachment: its source (a file, a clipboard picture …) and, once shown, its preview address. */
export interface DraftAttachment {
  id: string;
  source: unknown;
  url?: string;
}

export interface CommitSlot {
  /** True once every earlier slot of the conversation was released; false when the queue was disposed. */
  ready: Promise<boolean>;
  release(): void;
}

/** The upload queue the sending operations hand attachment messages to. */
export interface UploadQueue {
  reserve_message_commit(conversation_id: string): CommitSlot;
  enqueue(job: {
    conversationId: string;
    sources: readonly DraftAttachment[];
    quoteMessageId: string | null;
    soundKey: string;
    caption: string;
    clientMessageId: string;
    voiceDurationMs?: number;
    /** Called once the files are queued, before any upload; a refused job never calls it. */
    onQueued?: () => void;
  }): Promise<unknown>;
  retry_failed(forced: boolean): void;
}

export interface UploadManagerLike extends Partial<UploadQueue> {
  restore(): Promise<void>;
  /** Drops queued or running work for a deleted message; the client id only for one sent from this device. */
  discard_deleted_message?(message_id: string, client_message_id?: string): void;
  dispose(): void;
}

export interface DirectTransfer {
  attach(client: RealtimeLike | null): void;
  /** A signalling message of the direct transfer between own devices. */
  signal(signal: RealtimeSignal): void;
}

export interface RequestNotifier {
  /** Requests seen for the first time after the first commit. */
  announce(requests: ContactRequestRecord[]): void;
}

export type SoundName = "收到消息" | "通知" | "发送消息" | "删除消息";

export interface Sounds {
  /** Installs the player for the user; returns its removal. */
  install(user_id: string): () => void;
  /** Plays a sound once per key (the player skips a key played before). */
  play(kind: SoundName, key: string): void;
}

/** A desktop notification as the core hands it to the notification controller. */
export type NotificationRequestLike = NotificationRequest;

export interface NotificationUnreadLike {
  id: string;
  lastReadSeq: string;
  unreadCount: number;
}

/** The notification controller and the user's notification switch, as the core reaches them. */
export interface Notifications {
  enabled(): boolean;
  notify(request: NotificationRequestLike): void;
  syncUnread(entries: NotificationUnreadLike[], invalid_message_ids: string[]): void;
  /** Asks the interface to remind the user to allow notifications. */
  remind(): void;
}

/** The read marks sent to the service. */
export interface ReadMarks {
  /** The channel authenticated again: forget the send back-offs and send the pending marks now. */
  reconnected(): void;
}

/** The account's local deletion records. */
export interface DeletedRecords {
  has(conversation_id: string, message_id: string): boolean;
  add(pairs: readonly { conversationId: string; messageId: string }[]): void;
}

export interface ChatSeams {
  pageLoader: PageLoader;
  overlay: MessageOverlay;
  catchUp: CatchUp;
  previewChecks: PreviewChecks;
  /** Builds the session's upload manager; sent messages go through `merge`. */
  uploads: (merge: (conversation_id: string, messages: MessageRecord[]) => void) => UploadManagerLike | null;
  directTransfer: DirectTransfer;
  requestNotifier: RequestNotifier;
  sounds: Sounds;
  notifications: Notifications;
  deleted: DeletedRecords;
  readMarks: ReadMarks;
  /** User id → display name of a group's cached roster, when it is cached. */
  memberNames: (conversation_id: string) => Readonly<Record<string, string>> | null;
  /** Keeps the text of an own recalled text message for editing it again. */
  recalledText: (message: MessageRecord) => void;
}

const nothing = () => {};

export const EMPTY_SEAMS: ChatSeams = {
  pageLoader: { merge: nothing, find: () => undefined, remove: nothing, dispose: nothing },
  overlay: { ingest: nothing, apply: (m) => m, is_gone: () => false, mark_deleted: nothing, mark_recalled: nothing, apply_retention: nothing },
  catchUp: { deletion_pass: nothing, expiry_pass: nothing, recall_catch_up: nothing, dispose: nothing },
  previewChecks: { set_hidden: nothing, pending: () => false },
  uploads: () => null,
  directTransfer: { attach: nothing, signal: nothing },
  requestNotifier: { announce: nothing },
  sounds: { install: () => nothing, play: nothing },
  notifications: { enabled: () => false, notify: nothing, syncUnread: nothing, remind: nothing },
  deleted: { has: () => false, add: nothing },
  readMarks: { reconnected: nothing },
  memberNames: () => null,
  recalledText: nothing,
};

export const NO_CACHE: ChatCache = {
  store_cached_messages: () => Promise.resolve(),
  remove_cached_messages: () => Promise.resolve(),
  set_cached_history_boundary: nothing,
};
