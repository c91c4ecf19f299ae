// The chat core's dependencies and the seams later parts of the interface fill in. Every seam's
// default does nothing, so the core runs whole without them; tests replace any of them.
import type { RealtimeNotice } from "../service/realtime-notices";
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
}

export type RealtimeFactory = (receiver: (notice: RealtimeNotice) => void) => RealtimeLike;

/** The local message cache as the core uses it (the facade of the signed-in user, if any). */
export interface ChatCache {
  store_cached_messages(messages: MessageRecord[], user_id: string): Promise<void>;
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
  /** Fires a window event without detail ("quorvin-unread-changed"). */
  dispatch(name: string): void;
}

/** The part of the query client the core touches: removal of the group rosters it owns. */
export interface QueryCacheLike {
  removeQueries(filters: { queryKey: readonly unknown[]; predicate?: (query: { queryKey: readonly unknown[] }) => boolean }): void;
}

/** Roster query key: one per session, group and history boundary. */
export const group_roster_key = (session_id: string, conversation_id: string, history_start_seq: string | undefined) =>
  ["group-roster", session_id, conversation_id, history_start_seq ?? null] as const;

export interface NoticeHandler {
  handle(notice: RealtimeNotice): void;
}

export interface PageLoader {
  merge(conversation_id: string, messages: MessageRecord[]): void;
  dispose(): void;
}

export interface MessageOverlay {
  ingest(messages: MessageRecord[]): void;
  apply(message: MessageRecord): MessageRecord;
  is_gone(message: MessageRecord): boolean;
}

export interface CatchUp {
  deletion_pass(conversation_id: string, prioritised: boolean): void;
  expiry_pass(conversation_id: string): void;
  recall_catch_up(conversation_id: string, prioritised: boolean): void;
  dispose(): void;
}

export interface PreviewChecks {
  set_hidden(ids: readonly string[]): void;
  pending(conversation_id: string): boolean;
}

export interface UploadManagerLike {
  restore(): Promise<void>;
  dispose(): void;
}

export interface DirectTransfer {
  attach(client: RealtimeLike | null): void;
}

export interface RequestNotifier {
  /** Requests seen for the first time after the first commit. */
  announce(requests: ContactRequestRecord[]): void;
}

export interface Sounds {
  /** Installs the player for the user; returns its removal. */
  install(user_id: string): () => void;
}

export interface ChatSeams {
  notices: NoticeHandler;
  pageLoader: PageLoader;
  overlay: MessageOverlay;
  catchUp: CatchUp;
  previewChecks: PreviewChecks;
  /** Builds the session's upload manager; sent messages go through `merge`. */
  uploads: (merge: (conversation_id: string, messages: MessageRecord[]) => void) => UploadManagerLike | null;
  directTransfer: DirectTransfer;
  requestNotifier: RequestNotifier;
  sounds: Sounds;
}

const nothing = () => {};

export const EMPTY_SEAMS: ChatSeams = {
  notices: { handle: nothing },
  pageLoader: { merge: nothing, dispose: nothing },
  overlay: { ingest: nothing, apply: (m) => m, is_gone: () => false },
  catchUp: { deletion_pass: nothing, expiry_pass: nothing, recall_catch_up: nothing, dispose: nothing },
  previewChecks: { set_hidden: nothing, pending: () => false },
  uploads: () => null,
  directTransfer: { attach: nothing },
  requestNotifier: { announce: nothing },
  sounds: { install: () => nothing },
};

export const NO_CACHE: ChatCache = {
  store_cached_messages: () => Promise.resolve(),
  set_cached_history_boundary: nothing,
};
