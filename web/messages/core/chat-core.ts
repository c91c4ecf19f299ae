// The chat core: one per signed-in session. It owns the conversation list, the incoming friend
// requests, the messages received during the session, the read states and the online state, and
// hands the views one immutable state object; every change notifies its listeners once.
import type { RealtimeNotice } from "../../service/realtime/realtime-notices";
import {
  EMPTY_SEAMS,
  NO_CACHE,
  type ChatCache,
  type ChatPageEvents,
  type ChatSeams,
  type ChatSession,
  type ChatStorage,
  type ChatTimers,
  type NotificationRequestLike,
  type NotificationUnreadLike,
  type QueryCacheLike,
  type RealtimeFactory,
  type RealtimeLike,
  type SessionGet,
  type UploadManagerLike,
  group_roster_key,
  roster_key_group,
} from "../model/chat-core-seams";
import { apply_presence, merge_conversation_snapshot, type Presence } from "../model/conversation-snapshot";
import { message_notification_title, notification_body } from "../model/notification-text";
import { new_message_outcome, incoming_sound_key, PINS_CHANGED_EVENT, REACTIONS_CHANGED_EVENT, request_sound, request_sound_key, REQUEST_BODY_FALLBACK } from "./notice-rules";
import { PresencePatcher } from "./presence-patch";
import { apply_peer_receipt, own_receipt_is_new, patch_read_record, ReadMarkSender } from "./read-marks";
import { newer_read_state, unread_count } from "../model/read-state";
import {
  is_recalled,
  mark_recalled_quotes,
  merge_message_batch,
  peer_title,
  recalled_form,
  seq_compare,
  stripped_form,
  type ContactRequestRecord,
  type ConversationRecord,
  type MessageRecord,
  type ReadState,
} from "../model/records";
import { RetryingLoader, type Sleep } from "./retrying-loader";
import { MessageOperations, type OperationDeps, type OperationDrafts, type UploadQueue } from "../compose/message-operations";
import { register_update_blocker } from "../../updates/update-guard";
import { acquire_busy_token } from "../../files/transfer-status";
import { api_request } from "../../service/client/api";
import { get_file_key, type FileKeyRecord } from "../../service/keys/file-keys";
import { uuid_v4 } from "../../bridge/uuid";
import { message_summary_text } from "../model/summary";
import { parse_contact_requests, parse_conversation_snapshot, parse_group_online_counts, type ConversationSnapshot } from "../model/validate";

export type LoadStatus = "loading" | "ready" | "error";

export const REQUEST_PREFIX = "request:";
export const UPDATE_SELECTION_KEY = "quorvin:update-conversation:";
export const UNREAD_CHANGED_EVENT = "quorvin-unread-changed";
export const MUTE_BUSY_TEXT = "正在更新消息提醒设置，请稍候";
export const VOICE_CALL_TEXT = "语音通话功能尚未上线，敬请期待。";
export const VIDEO_CALL_TEXT = "视频通话功能尚未上线，敬请期待。";
const SEEN_LIMIT = 2_000;
const RESUME_QUIET_MS = 150;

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
  /** Recover key backups, register the device key, migrate legacy file keys. */
  keyPass: (signal: AbortSignal) => Promise<unknown>;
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

/** What the composer's view hands the core: scrolling, focusing and the field's height. */
export interface ComposerHooks {
  scrollToLatest(conversation_id: string): void;
  focusComposer(): void;
  resetComposerHeight(): void;
}

export interface ChatState {
  conversations: readonly ConversationRecord[];
  /** The ids of the last snapshot. */
  listedIds: ReadonlySet<string>;
  /** Listed before, missing from a later snapshot. */
  removedIds: ReadonlySet<string>;
  conversationLoad: LoadStatus;
  conversationSnapshotReady: boolean;
  /** Null until the first snapshot: every conversation then counts as muted. */
  mutedIds: ReadonlySet<string> | null;
  muteChanges: ReadonlyMap<string, boolean>;
  liveMessages: ReadonlyMap<string, readonly MessageRecord[]>;
  readStates: ReadonlyMap<string, ReadState>;
  unreadCounts: ReadonlyMap<string, number>;
  contactRequests: readonly ContactRequestRecord[];
  requestIds: ReadonlySet<string>;
  respondingRequestIds: ReadonlySet<string>;
  requestsRevision: number;
  requestLoad: LoadStatus;
  requestsReady: boolean;
  contactsRevision: number;
  receiptRevision: number;
  selected: string;
  entryRequest: number;
  searchQuery: string;
  online: boolean;
  reconnecting: boolean;
  panels: Readonly<Record<PanelName, boolean>>;
  callNotice: string;
  viewed: boolean;
  active: ConversationRecord | null;
  activeName: string;
  activeAvatarId: number | null;
  activeReadSeq: string;
  selectedRequest: ContactRequestRecord | null;
  /** The own user's name and avatar as shown (profile notices update them). */
  profile: { displayName: string; avatarId: number | string | null };
}

const NO_PANELS: Record<PanelName, boolean> = {
  settingsOpen: false,
  lanOpen: false,
  addContactOpen: false,
  createGroupOpen: false,
  groupInfoOpen: false,
};

const default_timers: ChatTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The title of a conversation: group name, peer's name (the file assistant's own), or the text for a deleted account. */
export function conversation_name(record: ConversationRecord): string {
  if (record.group) return record.group.name;
  if (record.otherUser) return peer_title(record.otherUser);
  return "对方账号已删除";
}

/** Whether two unread hand-offs hold the same entries in the same order. */
function same_unread(a: readonly NotificationUnreadLike[], b: readonly NotificationUnreadLike[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i]!;
    const y = b[i]!;
    if (x.id !== y.id || x.lastReadSeq !== y.lastReadSeq || x.unreadCount !== y.unreadCount) return false;
  }
  return true;
}

export class ChatCore {
  readonly session: ChatSession;
  private readonly deps: ChatCoreDeps;
  private seams: ChatSeams;
  private readonly cache: ChatCache;
  private readonly timers: ChatTimers;
  private readonly log: (message: string, error?: unknown) => void;
  private readonly life = new AbortController();
  private readonly listeners = new Set<() => void>();

  // State; published through `state` by `emit`.
  private conversations: ConversationRecord[] = [];
  private by_id = new Map<string, ConversationRecord>();
  private listed = new Set<string>();
  private removed = new Set<string>();
  private conversation_load: LoadStatus = "loading";
  private snapshot_ready = false;
  private muted: Set<string> | null = null;
  private mute_changes = new Map<string, boolean>();
  private live = new Map<string, MessageRecord[]>();
  private read_states = new Map<string, ReadState>();
  private requests: ContactRequestRecord[] = [];
  private request_ids = new Set<string>();
  private seen_requests = new Set<string>();
  private requests_committed = false;
  private responding = new Set<string>();
  private requests_revision = 0;
  private request_load: LoadStatus = "loading";
  private requests_ready = false;
  private contacts_revision = 0;
  private receipt_revision = 0;
  private selected = "";
  private entry_request = 0;
  private search_query = "";
  private online = false;
  private reconnecting = false;
  private panels: Record<PanelName, boolean> = { ...NO_PANELS };
  private call_notice = "";
  private inputs: ChatInputs = { directoryVisible: false, conversationObscured: false, locked: false };
  private seen_messages = new Set<string>();
  /** Presence notices collected while a snapshot or count request is in flight. */
  private presence_collectors = new Set<Presence[]>();
  private pass_generation = 0;
  private profile: { displayName: string; avatarId: number | string | null };
  private readonly presence_patcher: PresencePatcher;
  private unread_sent: { entries: NotificationUnreadLike[]; invalid: string[] } | null = null;
  // While above 0 (one notice being handled), changes are published once at the end.
  private batch_depth = 0;
  private batch_changed = false;
  /** Locally deleted or gone: never counted as unread. */
  private readonly excluded = (m: MessageRecord): boolean => this.seams.deleted.has(m.conversationId, m.id) || this.seams.overlay.is_gone(m);
  private counts_key: string | null = null;

  private readonly conversation_loader: RetryingLoader<ConversationSnapshot>;
  private readonly request_loader: RetryingLoader<ContactRequestRecord[]>;
  private readonly counts_loader: RetryingLoader<{ counts: Map<string, number>; skipped: Set<string> }>;
  private realtime: RealtimeLike | null = null;
  private uploads: UploadManagerLike | null = null;
  private started = false;
  private resume_timer: unknown = null;
  private cleanups: (() => void)[] = [];
  private drafts: OperationDrafts | null = null;
  private polled = "";
  composerHooks: ComposerHooks = { scrollToLatest: () => {}, focusComposer: () => {}, resetComposerHeight: () => {} };
  /** Sending, retries, forwards, recalls, deletes, quotes and re-edits. */
  readonly operations: MessageOperations;
  private readonly read_marks: ReadMarkSender;

  state: ChatState;

  constructor(deps: ChatCoreDeps) {
    this.deps = deps;
    this.session = deps.session;
    this.cache = deps.cache ?? NO_CACHE;
    this.timers = deps.timers ?? default_timers;
    this.read_marks = new ReadMarkSender({
      post: (path, body, signal) => this.service(path, { method: "POST", body, signal }),
      life: this.life.signal,
      now: () => Date.now(),
      timers: this.timers,
      online: () => this.online,
      covered: () => !this.is_viewed(),
      record: (id) => this.by_id.get(id),
      state: (id) => this.read_states.get(id),
      apply: (id, reply) => this.apply_read_reply(id, reply),
    });
    this.seams = { ...EMPTY_SEAMS, readMarks: this.read_marks, ...deps.seams };
    this.log = deps.log ?? ((message, error) => console.warn(message, error));
    const loader_options = { delays: deps.retryDelays, sleep: deps.sleep };
    this.conversation_loader = new RetryingLoader({
      ...loader_options,
      load: (signal) => this.load_snapshot(signal),
      commit: (snapshot) => this.commit_snapshot(snapshot),
      onError: () => this.set_conversation_load("error"),
    });
    this.request_loader = new RetryingLoader({
      ...loader_options,
      load: async (signal) => parse_contact_requests(await this.deps.get("/contact-requests?scope=incoming", signal)),
      commit: (requests) => this.commit_requests(requests),
      onError: () => {
        this.request_load = "error";
        this.emit();
      },
    });
    this.counts_loader = new RetryingLoader({
      ...loader_options,
      load: (signal) => this.load_counts(signal),
      commit: (result) => this.commit_counts(result),
      onError: () => {},
    });
    this.profile = { displayName: deps.session.user.displayName, avatarId: deps.session.user.avatarId };
    this.presence_patcher = new PresencePatcher(deps.queries ?? null, deps.session.user.id, deps.session.sessionId);
    this.operations = new MessageOperations(this.operation_deps());
    this.state = this.build_state();
  }

  private operation_deps(): OperationDeps {
    const session = this.session;
    return {
      user: { id: session.user.id, deviceId: session.deviceId },
      request: (path, call) => this.service(path, call),
      merge: (id, messages) => this.merge(id, messages),
      reload: () => void this.reload().catch(() => {}),
      known: (id) => [...(this.live.get(id) ?? []), ...(this.seams.pageLoader.items?.(id) ?? [])],
      selected: () => (this.selected.startsWith(REQUEST_PREFIX) ? "" : this.selected),
      connected: () => this.online,
      browserOnline: () => typeof navigator === "undefined" || navigator.onLine !== false,
      isLocked: () => this.inputs.locked || this.deps.isLocked(),
      uploads: () => (this.uploads?.reserveMessageCommit && this.uploads.enqueue && this.uploads.retryFailed ? (this.uploads as UploadQueue) : null),
      drafts: () => this.drafts,
      acquireBusy: acquire_busy_token,
      applyDeletions: (id, ids) => this.apply_deletions(id, ids),
      fileKey: this.deps.fileKey ?? ((file, signal) => get_file_key(file as unknown as FileKeyRecord, session.deviceId, { signal, sessionId: session.sessionId })),
      playSound: (name, key) => this.seams.sounds.play(name, key ?? `${name}:${uuid_v4()}`),
      liveForm: (m) => (this.live.get(m.conversationId) ?? []).find((held) => held.id === m.id && is_recalled(held)) ?? this.seams.overlay.apply(m),
      isGone: (m) => this.seams.overlay.is_gone(m),
      isDeleted: (m) => this.seams.deleted.has(m.conversationId, m.id),
      scrollToLatest: (id) => this.composerHooks.scrollToLatest(id),
      focusComposer: () => this.composerHooks.focusComposer(),
      resetComposerHeight: () => this.composerHooks.resetComposerHeight(),
      now: Date.now,
      log: (message, error) => this.log(message, error),
    };
  }

  /** A service call bound to the session. */
  private service(path: string, call: { method?: string; body?: unknown; signal?: AbortSignal }): Promise<unknown> {
    if (this.deps.request) return this.deps.request(path, call);
    return api_request(path, { ...call, expectedSessionId: this.session.sessionId });
  }

  /** The draft store of the composer (the text half until attachments come). */
  set_drafts(drafts: OperationDrafts | null): void {
    this.drafts = drafts;
  }

  // ---- lifecycle ---------------------------------------------------------------------------

  /** Session start: key pass, resume pass, real-time client, upload manager, page listeners. */
  start(): void {
    if (this.started || this.disposed) return;
    this.started = true;
    // Read here, not in the constructor: a core built and dropped by a discarded render must not consume it.
    const saved = this.take_saved_selection();
    if (saved !== "") {
      this.selected = saved;
      this.emit();
    }
    const signal = this.life.signal;
    this.deps.keyPass(signal).catch((error) => {
      if (!signal.aborted) this.log("旧文件密钥迁移尚未完成，下次登录将继续", error);
    });
    this.resume_sync(signal, false).catch((error) => {
      if (!signal.aborted) this.log("恢复会话同步失败", error);
    });
    this.realtime = this.deps.realtime(this.handle_realtime_notice);
    this.realtime.start();
    this.seams.directTransfer.attach(this.realtime);
    this.uploads = this.seams.uploads((id, messages) => this.merge(id, messages));
    this.uploads?.restore().catch((error) => {
      if (!signal.aborted) this.log("未能恢复上传记录", error);
    });
    this.cleanups.push(this.seams.sounds.install(this.session.user.id));
    this.cleanups.push(this.presence_patcher.start());
    const events = this.deps.events;
    if (events) {
      for (const name of ["focus", "pageshow", "online", "visible"] as const) {
        this.cleanups.push(
          events.listen(name, () => {
            this.schedule_resume();
            // Failed sends are tried again at once (1 s after their failure at the earliest).
            if (name !== "pageshow") this.operations.retry_tick(true);
          }),
        );
      }
    }
    this.operations.start();
    this.cleanups.push(
      register_update_blocker(
        () => this.operations.update_block_reason(),
        () => this.save_selection_for_update(),
      ),
    );
    this.follow_selection();
  }

  get disposed(): boolean {
    return this.life.signal.aborted;
  }

  /** Ends the core: loads aborted, timers cleared, the real-time client stopped, rosters dropped. */
  dispose(): void {
    if (this.disposed) return;
    this.life.abort(new DOMException("会话已结束", "AbortError"));
    this.conversation_loader.dispose();
    this.request_loader.dispose();
    this.counts_loader.dispose();
    this.read_marks.dispose();
    if (this.resume_timer !== null) this.timers.clearTimeout(this.resume_timer);
    this.resume_timer = null;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.seams.directTransfer.attach(null);
    this.realtime?.stop();
    this.realtime = null;
    this.uploads?.dispose();
    this.operations.dispose();
    this.seams.catchUp.dispose();
    this.seams.pageLoader.dispose();
    this.deps.queries?.removeQueries({ queryKey: group_roster_key(this.session.sessionId) });
    this.listeners.clear();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ChatState => this.state;

  // ---- published state ---------------------------------------------------------------------

  private emit(): void {
    if (this.disposed) return;
    if (this.batch_depth > 0) {
      this.batch_changed = true;
      return;
    }
    this.state = this.build_state();
    this.sync_unread();
    this.follow_selection();
    for (const listener of [...this.listeners]) listener();
  }

  /** The placeholder poll follows the selected conversation. */
  private follow_selection(): void {
    if (!this.started) return;
    const id = this.selected.startsWith(REQUEST_PREFIX) ? "" : this.selected;
    if (id === this.polled) return;
    this.polled = id;
    this.operations.poll_attachment_updates(id);
  }

  /** Hands the controller the read states of the list, the requests and the removed conversations, with stale ids. */
  private sync_unread(): void {
    if (!this.snapshot_ready) return;
    const entries: NotificationUnreadLike[] = [];
    for (const c of this.conversations) {
      entries.push({ id: c.id, lastReadSeq: this.read_mark(c.id), unreadCount: this.state.unreadCounts.get(c.id) ?? 0 });
    }
    for (const id of this.seen_requests) entries.push({ id: REQUEST_PREFIX + id, lastReadSeq: "0", unreadCount: this.request_ids.has(id) ? 1 : 0 });
    for (const id of this.removed) entries.push({ id, lastReadSeq: "0", unreadCount: 0 });
    const invalid: string[] = [];
    for (const [conversation_id, list] of this.live) {
      for (const m of list) if (is_recalled(m) || this.seams.deleted.has(conversation_id, m.id)) invalid.push(m.id);
    }
    const last = this.unread_sent;
    if (last && same_unread(last.entries, entries) && last.invalid.length === invalid.length && last.invalid.every((id, i) => id === invalid[i])) return;
    this.unread_sent = { entries, invalid };
    this.seams.notifications.syncUnread(entries, invalid);
  }

  private build_state(): ChatState {
    const unread = new Map<string, number>();
    const own = this.session.user.id;
    for (const c of this.conversations) {
      unread.set(c.id, unread_count(c, this.read_states.get(c.id), this.live.get(c.id) ?? [], own, this.excluded));
    }
    const active = this.selected !== "" && !this.selected.startsWith(REQUEST_PREFIX) ? (this.by_id.get(this.selected) ?? null) : null;
    const request_id = this.selected.startsWith(REQUEST_PREFIX) ? this.selected.slice(REQUEST_PREFIX.length) : null;
    return {
      conversations: this.conversations,
      listedIds: this.listed,
      removedIds: this.removed,
      conversationLoad: this.conversation_load,
      conversationSnapshotReady: this.snapshot_ready,
      mutedIds: this.muted,
      muteChanges: this.mute_changes,
      liveMessages: this.live,
      readStates: this.read_states,
      unreadCounts: unread,
      contactRequests: this.requests,
      requestIds: this.request_ids,
      respondingRequestIds: this.responding,
      requestsRevision: this.requests_revision,
      requestLoad: this.request_load,
      requestsReady: this.requests_ready,
      contactsRevision: this.contacts_revision,
      receiptRevision: this.receipt_revision,
      selected: this.selected,
      entryRequest: this.entry_request,
      searchQuery: this.search_query,
      online: this.online,
      reconnecting: this.reconnecting,
      panels: this.panels,
      callNotice: this.call_notice,
      viewed: this.is_viewed(),
      active,
      activeName: active ? conversation_name(active) : "",
      activeAvatarId: active ? (active.group?.avatarId ?? active.otherUser?.avatarId ?? null) : null,
      activeReadSeq: active?.otherUser?.lastReadSeq ?? "0",
      selectedRequest: request_id === null ? null : (this.requests.find((r) => r.id === request_id) ?? null),
      profile: this.profile,
    };
  }

  /** The conversation is viewed while the app is unlocked and no panel covers it. */
  private is_viewed(): boolean {
    if (this.inputs.locked || this.inputs.conversationObscured || this.deps.isLocked()) return false;
    return !Object.values(this.panels).some(Boolean);
  }

  /** Muted until the list is loaded, when listed as muted, or while a change to muted runs. */
  is_muted(conversation_id: string): boolean {
    if (this.mute_changes.get(conversation_id) === true) return true;
    return this.muted === null || this.muted.has(conversation_id);
  }

  is_listed(conversation_id: string): boolean {
    return this.listed.has(conversation_id) && !this.removed.has(conversation_id);
  }

  // ---- inputs and small setters ------------------------------------------------------------

  set_inputs(inputs: ChatInputs): void {
    const before = this.inputs;
    this.inputs = inputs;
    if (before.locked !== inputs.locked || before.conversationObscured !== inputs.conversationObscured) this.emit();
    this.update_group_counts();
    // Unlocked with the channel up: failed sends are tried again.
    if (before.locked && !inputs.locked && this.online) this.operations.retry_tick(true);
  }

  setSelected = (value: string): void => {
    if (value === this.selected) return;
    this.selected = value;
    this.emit();
  };

  setSearchQuery = (value: string): void => {
    if (value === this.search_query) return;
    this.search_query = value;
    this.emit();
  };

  setPanel = (name: PanelName, open: boolean): void => {
    if (this.panels[name] === open) return;
    this.panels = { ...this.panels, [name]: open };
    this.emit();
  };

  setCallNotice = (text: string): void => {
    if (text === this.call_notice) return;
    this.call_notice = text;
    this.emit();
  };

  /** Keeps the selection for the page that an update reload brings up. */
  save_selection_for_update(): void {
    this.deps.storage?.setItem(UPDATE_SELECTION_KEY + this.session.user.id, this.selected);
  }

  private take_saved_selection(): string {
    const storage = this.deps.storage;
    if (!storage) return "";
    const key = UPDATE_SELECTION_KEY + this.session.user.id;
    try {
      const value = storage.getItem(key);
      storage.removeItem(key);
      return value ?? "";
    } catch {
      return "";
    }
  }

  /** Records a message id as seen; false when it was seen before (at most 2,000 kept, oldest out). */
  note_seen_message(id: string): boolean {
    if (this.seen_messages.has(id)) return false;
    this.seen_messages.add(id);
    if (this.seen_messages.size > SEEN_LIMIT) this.seen_messages.delete(this.seen_messages.values().next().value!);
    return true;
  }

  // ---- real-time notices -------------------------------------------------------------------

  /** The real-time channel's receiver: one notice at a time, in channel order. */
  handle_realtime_notice = (notice: RealtimeNotice): void => {
    if (this.disposed) return;
    // One published state per notice, however many parts of it change.
    this.batch_depth += 1;
    try {
      this.handle_notice(notice);
    } finally {
      this.batch_depth -= 1;
      if (this.batch_depth === 0 && this.batch_changed) {
        this.batch_changed = false;
        this.emit();
      }
    }
  };

  private handle_notice(notice: RealtimeNotice): void {
    const events = this.deps.events;
    switch (notice.type) {
      case "presenceChanged": {
        const presence = { userId: notice.userId, online: notice.online, groupOnlineCounts: notice.groupOnlineCounts };
        this.note_presence(presence);
        this.presence_patcher.patch(presence);
        return;
      }
      case "authenticated":
        this.refetch_rosters();
        this.online = true;
        this.reconnecting = false;
        this.seams.readMarks.reconnected();
        this.contacts_revision += 1;
        this.emit();
        if (!this.inputs.locked && !this.deps.isLocked()) this.operations.retry_tick(true);
        this.update_group_counts();
        this.resume_sync(this.life.signal, true).catch((error) => {
          if (!this.disposed) this.log("恢复会话同步失败", error);
        });
        this.seams.directTransfer.attach(this.realtime);
        return;
      case "disconnected":
        this.online = false;
        this.reconnecting = true;
        this.emit();
        this.seams.directTransfer.attach(null);
        return;
      case "profileUpdated":
        this.on_profile_updated(notice);
        return;
      case "contactsChanged":
        this.refetch_rosters(notice.conversationId);
        this.conversation_loader.invalidate();
        this.contacts_revision += 1;
        this.emit();
        void this.request_loader.request().catch(() => {});
        this.deps.queries?.invalidateQueries?.({ queryKey: ["mutual-groups"] });
        void this.conversation_loader.request().catch(() => {});
        return;
      case "reactionsChanged":
        events?.dispatch(REACTIONS_CHANGED_EVENT, notice);
        return;
      case "pinsChanged":
        events?.dispatch(PINS_CHANGED_EVENT, { conversationId: notice.conversationId });
        return;
      case "retentionChanged":
        events?.dispatch(PINS_CHANGED_EVENT, { conversationId: notice.conversationId });
        if ("messageId" in notice) {
          const entry = {
            id: notice.messageId,
            conversationId: notice.conversationId,
            expiresAt: notice.expiresAt ?? null,
            retentionVersion: notice.retentionVersion || "0",
            deleted: false,
          };
          this.seams.overlay.apply_retention([entry], false);
        } else {
          this.seams.catchUp.expiry_pass(notice.conversationId, true);
        }
        return;
      case "messageDeleted":
        this.apply_deletions(notice.conversationId, [notice.messageId]).catch(() => {});
        void this.conversation_loader.request().catch(() => {});
        return;
      case "messageRecalled":
        this.on_recalled(notice.conversationId, notice.messageId, notice.recalledAt);
        return;
      case "receipt":
        this.on_read_receipt(notice.conversationId, notice.userId, notice.seq);
        return;
      case "message":
        this.on_new_message(notice.message, notice.groupName);
        return;
      case "webrtc":
        this.seams.directTransfer.signal(notice.signal);
        return;
      case "typing":
        return;
    }
  }

  private refetch_rosters(conversation_id?: string): void {
    const key = conversation_id === undefined ? group_roster_key(this.session.sessionId) : group_roster_key(this.session.sessionId, conversation_id);
    this.deps.queries?.refetchQueries?.({ queryKey: key });
  }

  private on_profile_updated(notice: { userId: string; displayName: string; avatarId: number }): void {
    this.refetch_rosters();
    if (notice.userId === this.session.user.id) this.profile = { displayName: notice.displayName, avatarId: notice.avatarId };
    this.conversation_loader.invalidate();
    this.contacts_revision += 1;
    let changed = false;
    const next = this.conversations.map((c) => {
      const peer = c.otherUser;
      if (c.kind !== "DIRECT" || !peer || peer.id !== notice.userId || peer.isFileAssistant) return c;
      if (peer.displayName === notice.displayName && peer.avatarId === notice.avatarId) return c;
      changed = true;
      return { ...c, otherUser: { ...peer, displayName: notice.displayName, avatarId: notice.avatarId } };
    });
    if (changed) this.replace_list(next);
    this.emit();
  }

  /** The live copy of a message, else the page window's. */
  held_message(conversation_id: string, message_id: string): MessageRecord | undefined {
    return (this.live.get(conversation_id) ?? []).find((m) => m.id === message_id) ?? this.seams.pageLoader.find(conversation_id, message_id);
  }

  private on_recalled(conversation_id: string, message_id: string, recalled_at: string): void {
    this.seams.overlay.mark_recalled(message_id, recalled_at || undefined);
    this.deps.events?.dispatch(PINS_CHANGED_EVENT, { conversationId: conversation_id });
    const held = this.held_message(conversation_id, message_id);
    if (held) {
      const own_text = held.senderUserId === this.session.user.id && held.payloadKind === "PLAIN" && held.files.length === 0 && !held.file;
      if (own_text && typeof held.text === "string" && held.text !== "") this.seams.recalledText(held);
      this.merge(conversation_id, [recalled_form(held, recalled_at || new Date().toISOString())]);
    } else {
      this.seams.catchUp.recall_catch_up(conversation_id, true);
    }
    void this.conversation_loader.request().catch(() => {});
  }

  private read_mark(conversation_id: string): string {
    return this.read_states.get(conversation_id)?.lastReadSeq ?? this.by_id.get(conversation_id)?.lastReadSeq ?? "0";
  }

  private on_read_receipt(conversation_id: string, reader: string, seq: string): void {
    this.receipt_revision += 1;
    const record = this.by_id.get(conversation_id);
    if (reader === this.session.user.id) {
      this.emit();
      const listed = this.is_listed(conversation_id) ? record : undefined;
      if (own_receipt_is_new(listed, seq, this.read_marks.in_flight_mark(conversation_id))) void this.conversation_loader.request().catch(() => {});
      return;
    }
    const updated = apply_peer_receipt(record, reader, seq);
    if (record && updated && updated !== record) this.replace_list(this.conversations.map((c) => (c === record ? updated : c)));
    this.emit();
  }

  /** A read reply: the newer read state kept, the list record patched, the unread numbers told. */
  private apply_read_reply(conversation_id: string, reply: ReadState): void {
    this.read_states = new Map(this.read_states).set(conversation_id, newer_read_state(this.read_states.get(conversation_id), reply));
    const record = this.by_id.get(conversation_id);
    if (record) {
      const patched = patch_read_record(record, reply);
      if (patched !== record) this.replace_list(this.conversations.map((c) => (c === record ? patched : c)));
    }
    this.emit();
    this.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
  }

  /** The message list reports a seq as seen (ignored while locked or covered, and in the file assistant). */
  note_read = (conversation_id: string, seq: string): void => this.read_marks.note_read(conversation_id, seq);

  /** The highest seq reported as seen per conversation (the test probe's `readMarks`). */
  reported_read_marks(): ReadonlyMap<string, string> {
    return this.read_marks.reported();
  }

  /** The user looks at the conversation: page visible and focused, unlocked, it is selected. */
  is_looking(conversation_id: string): boolean {
    if (this.inputs.locked || this.deps.isLocked()) return false;
    return this.selected === conversation_id && (this.deps.events?.active?.() ?? false);
  }

  /** The selected conversation while the user looks at it (the notification controller's viewing getter). */
  viewing = (): string | null => (this.selected !== "" && this.is_looking(this.selected) ? this.selected : null);

  private on_new_message(message: MessageRecord, group_name?: string): void {
    const id = message.conversationId;
    const own = this.session.user.id;
    const record = this.by_id.get(id);
    const live = this.live.get(id) ?? [];
    const notifications = this.seams.notifications;
    const seen = this.seen_messages.has(message.id);
    const facts = {
      echo: message.id === message.clientMessageId,
      seen,
      locallyDeleted: this.seams.deleted.has(id, message.id),
      inLiveStore: live.some((m) => m.id === message.id),
      alreadyRead: seq_compare(message.seq, this.read_mark(id)) <= 0,
      muted: this.is_muted(id),
      fromSelf: message.senderUserId === own,
      removed: this.removed.has(id),
      recalled: is_recalled(message),
      looking: this.is_looking(id),
      notificationsOn: notifications.enabled(),
    };
    const outcome = new_message_outcome(facts);
    if (outcome.remind) notifications.remind();
    this.note_seen_message(message.id);
    if (outcome.sound) this.seams.sounds.play(outcome.sound, incoming_sound_key(own, message.id));
    if (outcome.notify) {
      const unread = record ? unread_count(record, this.read_states.get(id), [...live, message], own, this.excluded) : 1;
      this.deliver_notification({
        id: message.id,
        conversationId: id,
        title: message_notification_title(record, group_name),
        body: notification_body(message, this.seams.memberNames(id), own, message.groupSenderName),
        unreadCount: Math.max(1, unread),
        messageSeq: message.seq,
      });
    }
    this.merge(id, [message]);
    const current = this.by_id.get(id);
    if (!current || !this.is_listed(id)) {
      void this.conversation_loader.request().catch(() => {});
      return;
    }
    if (current.lastMessage && seq_compare(message.seq, current.lastMessage.seq) <= 0) return;
    const updated: ConversationRecord = {
      ...current,
      nextSeq: seq_compare(message.seq, current.nextSeq) > 0 ? message.seq : current.nextSeq,
      lastMessage: {
        id: message.id,
        seq: message.seq,
        ...(message.groupSenderName !== undefined ? { groupSenderName: message.groupSenderName } : {}),
        text: message_summary_text(message),
        acceptedAt: message.acceptedAt,
      },
    };
    this.replace_list(this.conversations.map((c) => (c === current ? updated : c)));
    this.emit();
  }

  /** Whether a notification may still be shown or kept (the notification controller asks before each). */
  should_notify = (request: NotificationRequestLike, focus_check: boolean): boolean => {
    const id = request.conversationId;
    if (focus_check && this.is_looking(id)) return false;
    if (id.startsWith(REQUEST_PREFIX)) return this.request_ids.has(id.slice(REQUEST_PREFIX.length));
    if (this.is_muted(id) || this.removed.has(id)) return false;
    if (this.seams.deleted.has(id, request.id)) return false;
    if (request.messageSeq !== undefined && seq_compare(request.messageSeq, this.read_mark(id)) <= 0) return false;
    const live = (this.live.get(id) ?? []).find((m) => m.id === request.id);
    return !(live && is_recalled(live));
  };

  /** Hands a notification to the controller unless muted (requests excepted) or notifications are off. */
  deliver_notification = (request: NotificationRequestLike): void => {
    const notifications = this.seams.notifications;
    if (!request.conversationId.startsWith(REQUEST_PREFIX) && this.is_muted(request.conversationId)) return;
    if (!notifications.enabled()) return;
    notifications.notify(request);
  };

  /**
   * Removes messages everywhere at once: overlay, uploads, live store, page window, cache and the
   * local deletion records. The records are written whatever the cache answers; the promise
   * settles with the cache's outcome afterwards.
   */
  apply_deletions = (conversation_id: string, ids: readonly string[], message?: MessageRecord): Promise<void> => {
    if (ids.length === 0) return Promise.resolve();
    const seams = this.seams;
    seams.overlay.mark_deleted(ids);
    for (const id of ids) {
      const held = message && message.id === id ? message : this.held_message(conversation_id, id);
      const client_id = held && held.senderDeviceId === this.session.deviceId && held.senderUserId === this.session.user.id ? held.clientMessageId : undefined;
      this.uploads?.discardDeletedMessage?.(id, client_id);
    }
    const gone = new Set(ids);
    const held = this.live.get(conversation_id);
    if (held) {
      const stripped = held.map((m) => (gone.has(m.id) ? stripped_form(m) : m));
      const live = new Map(this.live);
      live.set(conversation_id, mark_recalled_quotes(stripped, ids));
      this.live = live;
    }
    seams.pageLoader.remove(conversation_id, ids);
    this.deps.events?.dispatch(PINS_CHANGED_EVENT, { conversationId: conversation_id });
    let removal: Promise<void>;
    try {
      removal = this.cache.remove_cached_messages(conversation_id, ids, this.session.user.id);
    } catch (error) {
      removal = Promise.reject(error);
    }
    removal = removal.catch((error: unknown) => {
      this.log("清理本地消息缓存失败", error);
      throw error;
    });
    seams.deleted.add(ids.map((messageId) => ({ conversationId: conversation_id, messageId })));
    this.emit();
    this.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
    return removal;
  };

  /** A presence notice: applied to the list and kept for the snapshot or count request in flight. */
  note_presence(presence: Presence): void {
    for (const collector of this.presence_collectors) collector.push(presence);
    let changed = false;
    const next = this.conversations.map((c) => {
      const updated = apply_presence(c, [presence]);
      if (updated !== c) changed = true;
      return updated;
    });
    if (!changed) return;
    this.replace_list(next);
    this.emit();
  }

  private replace_list(list: ConversationRecord[]): void {
    this.conversations = list;
    this.by_id = new Map(list.map((c) => [c.id, c]));
  }

  // ---- conversation snapshot ---------------------------------------------------------------

  private set_conversation_load(status: LoadStatus): void {
    if (this.conversation_load === status) return;
    this.conversation_load = status;
    this.emit();
  }

  private async load_snapshot(signal: AbortSignal): Promise<ConversationSnapshot> {
    this.set_conversation_load("loading");
    const presence: Presence[] = [];
    this.presence_collectors.add(presence);
    try {
      const snapshot = parse_conversation_snapshot(await this.deps.get("/conversations?summary=1", signal));
      const conversations = presence.length === 0 ? snapshot.conversations : snapshot.conversations.map((c) => apply_presence(c, presence));
      const mutedIds = snapshot.mutedIds ?? conversations.filter((c) => c.notificationMuted).map((c) => c.id);
      return { conversations, hiddenIds: snapshot.hiddenIds, mutedIds };
    } finally {
      this.presence_collectors.delete(presence);
    }
  }

  private commit_snapshot(snapshot: ConversationSnapshot): void {
    const user_id = this.session.user.id;
    const fresh = snapshot.conversations;
    const previous = this.by_id;
    // 1. Muted set.
    this.muted = new Set(snapshot.mutedIds ?? []);
    // 2. Live store: a group that was rejoined (new boundary) or newly listed starts empty.
    const live = new Map<string, MessageRecord[]>();
    for (const c of fresh) {
      const boundary = c.kind === "GROUP" ? c.historyStartSeq : undefined;
      if (boundary !== undefined) this.cache.set_cached_history_boundary(c.id, boundary, user_id);
      const held = this.live.get(c.id);
      if (!held) continue;
      if (c.kind === "GROUP") {
        const before = previous.get(c.id);
        if (!before || before.historyStartSeq !== c.historyStartSeq) continue;
        live.set(c.id, boundary === undefined ? held : held.filter((m) => seq_compare(m.seq, boundary) >= 0));
      } else {
        live.set(c.id, held);
      }
    }
    this.live = live;
    // 3. Rosters of groups no longer listed with the same boundary (a rejoined group starts anew).
    const kept = new Set(
      fresh.filter((c) => {
        const before = previous.get(c.id);
        return c.kind === "GROUP" && (!before || before.historyStartSeq === c.historyStartSeq);
      }).map((c) => c.id),
    );
    this.deps.queries?.removeQueries({
      queryKey: group_roster_key(this.session.sessionId),
      predicate: ({ queryKey }) => !kept.has(roster_key_group(queryKey)),
    });
    // 4. Listed and removed ids.
    const listed = new Set(fresh.map((c) => c.id));
    const removed = new Set(this.removed);
    for (const id of this.listed) if (!listed.has(id)) removed.add(id);
    for (const id of listed) removed.delete(id);
    this.listed = listed;
    this.removed = removed;
    // 5. Read states: the newer of the known one and the snapshot's.
    const states = new Map<string, ReadState>();
    for (const c of fresh) {
      states.set(c.id, newer_read_state(this.read_states.get(c.id), { lastReadSeq: c.lastReadSeq, unreadCount: c.unreadCount, nextSeq: c.nextSeq }));
    }
    this.read_states = states;
    // 6. Ready.
    this.snapshot_ready = true;
    this.conversation_load = "ready";
    // 7. The list, each record over its previous version.
    this.replace_list(fresh.map((c) => merge_conversation_snapshot(previous.get(c.id), c)));
    // 8. A removed conversation is no longer selected.
    if (this.selected !== "" && !this.selected.startsWith(REQUEST_PREFIX) && removed.has(this.selected)) this.selected = "";
    this.emit();
    this.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
    // 9. Hidden ids to the preview checks; deletion passes where a check is pending and for hidden ones.
    const checks = this.seams.previewChecks;
    checks.set_hidden(snapshot.hiddenIds);
    const passes = new Set(snapshot.hiddenIds);
    for (const c of fresh) if (checks.pending(c.id)) passes.add(c.id);
    for (const id of passes) this.seams.catchUp.deletion_pass(id, false);
    this.update_group_counts();
  }

  // ---- friend requests ---------------------------------------------------------------------

  private commit_requests(requests: ContactRequestRecord[]): void {
    this.requests_revision += 1;
    const ids = new Set(requests.map((r) => r.id));
    const unseen = requests.filter((r) => !this.seen_requests.has(r.id));
    for (const r of unseen) this.remember_request(r.id, ids);
    const announce = this.requests_committed && unseen.length > 0;
    this.requests_committed = true;
    this.requests = requests;
    this.request_ids = ids;
    if (announce) {
      this.announce_requests(unseen);
      this.seams.requestNotifier.announce(unseen);
    }
    this.request_load = "ready";
    this.requests_ready = true;
    if (this.selected.startsWith(REQUEST_PREFIX)) {
      const id = this.selected.slice(REQUEST_PREFIX.length);
      if (!ids.has(id) && !this.responding.has(id)) this.selected = "";
    }
    this.emit();
    this.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
  }

  /** New requests after the first commit: the reminder, a sound when looking or with notifications off, a notification unless looking. */
  private announce_requests(unseen: ContactRequestRecord[]): void {
    const notifications = this.seams.notifications;
    const own = this.session.user.id;
    for (const r of unseen) {
      notifications.remind();
      const conversation_id = REQUEST_PREFIX + r.id;
      const looking = this.is_looking(conversation_id);
      const sound = request_sound(looking, notifications.enabled());
      if (sound) this.seams.sounds.play(sound, request_sound_key(own, r.id));
      if (looking) continue;
      this.deliver_notification({
        id: r.id,
        conversationId: conversation_id,
        title: r.user.displayName,
        body: r.message || REQUEST_BODY_FALLBACK,
        unreadCount: 1,
      });
    }
  }

  private remember_request(id: string, pending: ReadonlySet<string>): void {
    if (this.seen_requests.size >= SEEN_LIMIT) {
      for (const old of this.seen_requests) {
        if (!pending.has(old)) {
          this.seen_requests.delete(old);
          break;
        }
      }
    }
    this.seen_requests.add(id);
  }

  /** Marks a request as being answered (or no longer); a selection of it survives reloads meanwhile. */
  set_responding(id: string, responding: boolean): void {
    const next = new Set(this.responding);
    if (responding) next.add(id);
    else next.delete(id);
    this.responding = next;
    this.emit();
  }

  // ---- group online counts -----------------------------------------------------------------

  private update_group_counts(): void {
    if (this.disposed || !this.inputs.directoryVisible) {
      this.counts_key = null;
      return;
    }
    const groups = this.conversations.filter((c) => c.kind === "GROUP").map((c) => `${c.id}:${c.historyStartSeq ?? ""}:${c.group?.memberCount ?? ""}`);
    const key = `${this.session.sessionId}|${this.online}|${groups.join(",")}`;
    if (key === this.counts_key) return;
    this.counts_key = key;
    if (groups.length > 0) void this.counts_loader.request().catch(() => {});
  }

  private async load_counts(signal: AbortSignal): Promise<{ counts: Map<string, number>; skipped: Set<string> }> {
    const presence: Presence[] = [];
    this.presence_collectors.add(presence);
    try {
      const counts = parse_group_online_counts(await this.deps.get("/conversations/group-online-counts", signal));
      const skipped = new Set<string>();
      for (const p of presence) for (const id of Object.keys(p.groupOnlineCounts)) skipped.add(id);
      return { counts, skipped };
    } finally {
      this.presence_collectors.delete(presence);
    }
  }

  private commit_counts({ counts, skipped }: { counts: Map<string, number>; skipped: Set<string> }): void {
    let changed = false;
    const next = this.conversations.map((c) => {
      if (!c.group || skipped.has(c.id) || !counts.has(c.id)) return c;
      const n = counts.get(c.id)!;
      if (c.group.onlineMemberCount === n) return c;
      changed = true;
      return { ...c, group: { ...c.group, onlineMemberCount: n } };
    });
    if (!changed) return;
    this.replace_list(next);
    this.emit();
  }

  // ---- operations --------------------------------------------------------------------------

  reload = (): Promise<void> => this.conversation_loader.request();
  retryConversations = (): Promise<void> => this.conversation_loader.ensure();
  retryRequests = (): Promise<void> => this.request_loader.ensure();

  refreshContacts = (): void => {
    this.contacts_revision += 1;
    this.emit();
    void this.request_loader.request().catch(() => {});
    void this.conversation_loader.request().catch(() => {});
  };

  /** Stores messages in the cache and, with `keep_live`, in the live store. */
  ingest_messages(conversation_id: string, messages: readonly MessageRecord[], keep_live: boolean): void {
    if (!this.listed.has(conversation_id) || messages.length === 0) return;
    const record = this.by_id.get(conversation_id);
    const boundary = record?.kind === "GROUP" ? record.historyStartSeq : undefined;
    let batch = boundary === undefined ? [...messages] : messages.filter((m) => seq_compare(m.seq, boundary) >= 0);
    if (batch.length === 0) return;
    const overlay = this.seams.overlay;
    overlay.ingest(batch);
    batch = batch.map((m) => overlay.apply(m));
    this.cache.store_cached_messages(batch, this.session.user.id).catch((error) => this.log("写入消息缓存失败", error));
    this.operations.drop_accepted(conversation_id, batch);
    if (!keep_live) return;
    const kept = batch.map((m) => (overlay.is_gone(m) ? stripped_form(m) : m));
    const live = new Map(this.live);
    live.set(conversation_id, merge_message_batch(this.live.get(conversation_id) ?? [], kept));
    this.live = live;
    this.emit();
  }

  /** The cached first page may be shown: no deletion check is pending for the conversation. */
  preview_allowed(conversation_id: string): boolean {
    return !this.seams.previewChecks.pending(conversation_id);
  }

  /** Gives the core the page windows built beside it (they read the core's list). */
  attach_page_loader(loader: ChatSeams["pageLoader"]): void {
    this.seams = { ...this.seams, pageLoader: loader };
  }

  /** The record of a listed conversation. */
  listed_record(conversation_id: string): ConversationRecord | undefined {
    return this.is_listed(conversation_id) ? this.by_id.get(conversation_id) : undefined;
  }

  /** Takes messages out of the live store (a search hit the service no longer has). */
  drop_live(conversation_id: string, ids: readonly string[]): void {
    const held = this.live.get(conversation_id);
    if (!held) return;
    const gone = new Set(ids);
    const kept = held.filter((m) => !gone.has(m.id));
    if (kept.length === held.length) return;
    const live = new Map(this.live);
    live.set(conversation_id, kept);
    this.live = live;
    this.emit();
  }

  /** Newer copies of messages the live store already holds (search hits); others are left out. */
  refresh_held(conversation_id: string, messages: readonly MessageRecord[]): void {
    const held = this.live.get(conversation_id);
    if (!held) return;
    const ids = new Set(held.map((m) => m.id));
    const known = messages.filter((m) => ids.has(m.id));
    if (known.length > 0) this.ingest_messages(conversation_id, known, true);
  }

  merge = (conversation_id: string, messages: MessageRecord[]): void => {
    this.ingest_messages(conversation_id, messages, true);
    this.seams.pageLoader.merge(conversation_id, messages);
  };

  refreshConversationAvailability = async (conversation_id: string, signal?: AbortSignal): Promise<boolean> => {
    if (this.is_listed(conversation_id)) return true;
    if (this.disposed) return false;
    const reload = this.conversation_loader.request();
    await new Promise<void>((resolve, reject) => {
      if (signal?.aborted) return reject(signal.reason);
      const abort = () => reject(signal!.reason);
      signal?.addEventListener("abort", abort, { once: true });
      reload.then(resolve, reject).finally(() => signal?.removeEventListener("abort", abort));
    });
    return !this.disposed && this.is_listed(conversation_id);
  };

  applyGroupAvatar = (conversation_id: string, old_avatar_id: number, new_avatar_id: number): Promise<void> => {
    this.conversation_loader.invalidate();
    const record = this.by_id.get(conversation_id);
    if (record?.group && record.group.avatarId === old_avatar_id) {
      this.replace_list(this.conversations.map((c) => (c === record ? { ...c, group: { ...record.group!, avatarId: new_avatar_id } } : c)));
      this.emit();
    }
    return this.reload();
  };

  /** A notification was opened: select its conversation or request, loading it when missing. */
  open_conversation = async (id: string): Promise<void> => {
    this.deps.onNotificationOpen?.(id);
    this.search_query = "";
    this.panels = { ...NO_PANELS };
    this.selected = id;
    const is_request = id.startsWith(REQUEST_PREFIX);
    if (!is_request) this.entry_request += 1;
    this.emit();
    const present = () => (is_request ? this.request_ids.has(id.slice(REQUEST_PREFIX.length)) : this.is_listed(id));
    if (present()) return;
    const loader = is_request ? this.request_loader : this.conversation_loader;
    try {
      await (this.listed.has(id) ? loader.ensure() : loader.request());
    } catch {
      // The loader's own status shows the failure.
    }
    if (!this.disposed && this.selected === id && !present()) {
      this.selected = "";
      this.emit();
    }
  };

  /** The resume pass after the page was away; a forced pass makes older ones stop after their loads. */
  async resume_sync(signal: AbortSignal, forced: boolean): Promise<void> {
    if (forced) this.pass_generation += 1;
    const generation = this.pass_generation;
    void (forced ? this.request_loader.request() : this.request_loader.ensure()).catch(() => {});
    await (forced ? this.conversation_loader.request() : this.conversation_loader.ensure());
    if (generation !== this.pass_generation || signal.aborted || this.disposed) return;
    const catch_up = this.seams.catchUp;
    for (const id of this.listed) {
      catch_up.deletion_pass(id, forced);
      if (forced) catch_up.expiry_pass(id);
      catch_up.recall_catch_up(id, forced);
    }
  }

  private schedule_resume(): void {
    if (this.disposed) return;
    if (this.resume_timer !== null) this.timers.clearTimeout(this.resume_timer);
    this.resume_timer = this.timers.setTimeout(() => {
      this.resume_timer = null;
      this.resume_sync(this.life.signal, false).catch((error) => {
        if (!this.disposed) this.log("恢复会话同步失败", error);
      });
    }, RESUME_QUIET_MS);
  }

  /** Raised by every read receipt notice (group reader lists refresh on it). */
  bump_receipt_revision(): void {
    this.receipt_revision += 1;
    this.emit();
  }

  // ---- conversation settings ---------------------------------------------------------------

  private update_record(conversation_id: string, change: (record: ConversationRecord) => ConversationRecord): void {
    const record = this.by_id.get(conversation_id);
    if (!record) return;
    const updated = change(record);
    if (updated === record) return;
    this.replace_list(this.conversations.map((c) => (c === record ? updated : c)));
  }

  private settle_reload(): Promise<void> {
    return this.reload().catch(() => {});
  }

  /** Pins (again: the pin time is renewed) or unpins a conversation; a failure rejects. */
  pinConversation = async (conversation_id: string, pinned: boolean): Promise<void> => {
    const reply = await this.service(`/conversations/${encodeURIComponent(conversation_id)}/pin`, { method: "PATCH", body: { pinned } });
    const pinned_at = (reply as { pinnedAt?: unknown } | null)?.pinnedAt;
    if (pinned_at !== null && typeof pinned_at !== "string") throw new Error("置顶结果无效");
    this.conversation_loader.invalidate();
    this.update_record(conversation_id, (c) => ({ ...c, pinnedAt: pinned_at }));
    this.emit();
    await this.settle_reload();
  };

  /** Mutes or unmutes notifications; refused while a change of the same conversation runs. */
  setConversationMuted = async (conversation_id: string, muted: boolean): Promise<void> => {
    if (this.mute_changes.has(conversation_id)) throw new Error(MUTE_BUSY_TEXT);
    this.mute_changes = new Map(this.mute_changes).set(conversation_id, muted);
    this.emit();
    try {
      const reply = await this.service(`/conversations/${encodeURIComponent(conversation_id)}/notifications`, { method: "PATCH", body: { muted } });
      const value = (reply as { notificationMuted?: unknown } | null)?.notificationMuted;
      if (typeof value !== "boolean") throw new Error("消息提醒设置结果无效");
      this.conversation_loader.invalidate();
      if (this.muted !== null) {
        const next = new Set(this.muted);
        if (value) next.add(conversation_id);
        else next.delete(conversation_id);
        this.muted = next;
      }
      this.update_record(conversation_id, (c) => (c.notificationMuted === value ? c : { ...c, notificationMuted: value }));
    } finally {
      const changes = new Map(this.mute_changes);
      changes.delete(conversation_id);
      this.mute_changes = changes;
      this.conversation_loader.invalidate();
      this.emit();
      void this.settle_reload();
      this.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
    }
  };

  /** Hides a conversation; it stays listed when it received newer messages meanwhile. */
  removeConversationFromList = async (conversation_id: string): Promise<void> => {
    const reply = await this.service(`/conversations/${encodeURIComponent(conversation_id)}/hide`, { method: "POST" });
    const through = (reply as { hiddenThroughSeq?: unknown } | null)?.hiddenThroughSeq;
    if (typeof through !== "string" || !/^\d+$/.test(through)) throw new Error("移除结果无效");
    this.conversation_loader.invalidate();
    const record = this.by_id.get(conversation_id);
    if (!record || seq_compare(record.nextSeq, through) <= 0) {
      if (record) {
        this.replace_list(this.conversations.filter((c) => c !== record));
        const listed = new Set(this.listed);
        listed.delete(conversation_id);
        this.listed = listed;
        this.removed = new Set(this.removed).add(conversation_id);
      }
      if (this.selected === conversation_id) this.selected = "";
      this.emit();
    }
    await this.settle_reload();
  };

  /** Deletes the conversation's history at the service, then reloads and runs a prioritised deletion pass. */
  clearConversationHistory = async (conversation_id: string): Promise<void> => {
    await this.service(`/conversations/${encodeURIComponent(conversation_id)}/clear-history`, { method: "POST" });
    this.seams.catchUp.deletion_pass(conversation_id, true);
    await this.settle_reload();
  };

  /** Calls are not offered yet: the alert says so (nothing in the file assistant). */
  handleCallAction = (kind: "voice" | "video"): void => {
    const active = this.by_id.get(this.selected);
    if (active?.otherUser?.isFileAssistant) return;
    this.setCallNotice(kind === "video" ? VIDEO_CALL_TEXT : VOICE_CALL_TEXT);
  };
}
