// The chat core: one per signed-in session. It owns the conversation list, the incoming friend
// requests, the messages received during the session, the read states and the online state, and
// hands the views one immutable state object; every change notifies its listeners once.
import type { RealtimeNotice } from "../../service/realtime/realtime-notices";
import {
  EMPTY_SEAMS,
  NO_CACHE,
  type ChatCache,
  type ChatSeams,
  type ChatSession,
  type ChatTimers,
  type NotificationRequestLike,
  type NotificationUnreadLike,
  type RealtimeLike,
  type UploadManagerLike,
  group_roster_key,
  roster_key_group,
} from "../model/chat-core-seams";
import { apply_presence, merge_conversation_snapshot, type Presence } from "../model/conversation-snapshot";
import { PINS_CHANGED_EVENT } from "./notice-rules";
import { PresencePatcher } from "./presence-patch";
import { patch_read_record, ReadMarkSender } from "./read-marks";
import { newer_read_state, unread_count } from "../model/read-state";
import {
  is_recalled,
  mark_recalled_quotes,
  merge_message_batch,
  peer_title,
  seq_compare,
  stripped_form,
  type ContactRequestRecord,
  type ConversationRecord,
  type MessageRecord,
  type ReadState,
} from "../model/records";
import { RetryingLoader } from "./retrying-loader";
import { MessageOperations, type OperationDeps, type OperationDrafts, type UploadQueue } from "../compose/message-operations";
import { register_update_blocker } from "../../updates/update-guard";
import { acquire_busy_token } from "../../files/transfer-status";
import { api_request } from "../../service/client/api";
import { get_file_key, type FileKeyRecord } from "../../service/keys/file-keys";
import { uuid_v4 } from "../../bridge/uuid";
import { parse_conversation_snapshot, type ConversationSnapshot } from "../model/validate";
import { ConversationSettings } from "./conversation-settings";
import { new_core_state, NO_PANELS, REQUEST_PREFIX, SEEN_LIMIT, UNREAD_CHANGED_EVENT, type ChatCoreDeps, type ChatInputs, type CoreInternals, type CoreState, type LoadStatus, type PanelName } from "./core-state";
import { FriendRequests } from "./friend-requests";
import { GroupCounts } from "./group-counts";
import { handle_notice } from "./notice-handler";

export { MUTE_BUSY_TEXT } from "./conversation-settings";
export { REQUEST_PREFIX, UNREAD_CHANGED_EVENT, type ChatCoreDeps, type ChatInputs, type LoadStatus, type PanelName } from "./core-state";

export const UPDATE_SELECTION_KEY = "quorvin:update-conversation:";
export const VOICE_CALL_TEXT = "语音通话功能尚未上线，敬请期待。";
export const VIDEO_CALL_TEXT = "视频通话功能尚未上线，敬请期待。";
const RESUME_QUIET_MS = 150;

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
  /** What the core was built with (a test builds a second core over the same service). */
  readonly deps: ChatCoreDeps;
  private seams: ChatSeams;
  private readonly cache: ChatCache;
  private readonly timers: ChatTimers;
  private readonly log: (message: string, error?: unknown) => void;
  private readonly life = new AbortController();
  private readonly listeners = new Set<() => void>();

  private readonly s: CoreState;
  private readonly presence_patcher: PresencePatcher;
  // While above 0 (one notice being handled), changes are published once at the end.
  private batch_depth = 0;
  private batch_changed = false;
  /** Locally deleted or gone: never counted as unread. */
  private readonly excluded = (m: MessageRecord): boolean => this.seams.deleted.has(m.conversationId, m.id) || this.seams.overlay.is_gone(m);
  /** The core as its parts (notices, requests, counts, settings) see it. */
  private readonly internals: CoreInternals;
  private readonly requests: FriendRequests;
  private readonly counts: GroupCounts;
  private readonly settings: ConversationSettings;

  private readonly conversation_loader: RetryingLoader<ConversationSnapshot>;
  private realtime: RealtimeLike | null = null;
  private uploads: UploadManagerLike | null = null;
  private started = false;
  private resume_timer: unknown = null;
  private cleanups: (() => void)[] = [];
  private drafts: OperationDrafts | null = null;
  private polled = "";
  composer_hooks: ComposerHooks = { scrollToLatest: () => {}, focusComposer: () => {}, resetComposerHeight: () => {} };
  /** Sending, retries, forwards, recalls, deletes, quotes and re-edits. */
  readonly operations: MessageOperations;
  private readonly read_marks: ReadMarkSender;

  state: ChatState;

  constructor(deps: ChatCoreDeps) {
    this.deps = deps;
    this.s = new_core_state(deps.session);
    this.session = deps.session;
    this.cache = deps.cache ?? NO_CACHE;
    this.timers = deps.timers ?? default_timers;
    this.read_marks = new ReadMarkSender({
      post: (path, body, signal) => this.service(path, { method: "POST", body, signal }),
      life: this.life.signal,
      now: () => Date.now(),
      timers: this.timers,
      online: () => this.s.online,
      covered: () => !this.is_viewed(),
      record: (id) => this.s.by_id.get(id),
      state: (id) => this.s.read_states.get(id),
      apply: (id, reply) => this.apply_read_reply(id, reply),
    });
    // An own text recalled on another device is kept for "重新编辑" like one recalled here.
    const recalledText = (message: MessageRecord) => this.operations.keep_recalled_text(message);
    this.seams = { ...EMPTY_SEAMS, readMarks: this.read_marks, ...deps.seams, recalledText: deps.seams?.recalledText ?? recalledText };
    this.log = deps.log ?? ((message, error) => console.warn(message, error));
    const loader_options = { delays: deps.retryDelays, sleep: deps.sleep };
    this.conversation_loader = new RetryingLoader({
      ...loader_options,
      load: (signal) => this.load_snapshot(signal),
      commit: (snapshot) => this.commit_snapshot(snapshot),
      onError: () => this.set_conversation_load("error"),
    });
    this.internals = this.build_internals();
    this.requests = new FriendRequests(this.internals, loader_options);
    this.counts = new GroupCounts(this.internals, loader_options);
    this.settings = new ConversationSettings(this.internals);
    this.presence_patcher = new PresencePatcher(deps.queries ?? null, deps.session.user.id, deps.session.sessionId);
    this.operations = new MessageOperations(this.operation_deps());
    this.state = this.build_state();
  }

  private build_internals(): CoreInternals {
    // Getters: the seams, loaders and operations are read when the parts run, not when built.
    const core = this;
    return {
      s: this.s,
      session: this.session,
      deps: this.deps,
      get seams() {
        return core.seams;
      },
      get disposed() {
        return core.disposed;
      },
      life: this.life.signal,
      get realtime() {
        return core.realtime;
      },
      get operations() {
        return core.operations;
      },
      get read_marks() {
        return core.read_marks;
      },
      get presence_patcher() {
        return core.presence_patcher;
      },
      get conversation_loader() {
        return core.conversation_loader;
      },
      excluded: (m) => this.excluded(m),
      emit: () => this.emit(),
      replace_list: (list) => this.replace_list(list),
      service: (path, call) => this.service(path, call),
      log: (message, error) => this.log(message, error),
      reload: () => this.reload(),
      reload_requests: () => this.requests.loader.request(),
      update_group_counts: () => this.counts.update(),
      resume_sync: (signal, forced) => this.resume_sync(signal, forced),
      merge: (id, messages) => this.merge(id, messages),
      apply_deletions: (id, ids) => this.apply_deletions(id, ids),
      held_message: (id, message_id) => this.held_message(id, message_id),
      note_presence: (presence) => this.note_presence(presence),
      note_seen_message: (id) => this.note_seen_message(id),
      read_mark: (id) => this.read_mark(id),
      is_listed: (id) => this.is_listed(id),
      is_muted: (id) => this.is_muted(id),
      is_looking: (id) => this.is_looking(id),
      deliver_notification: (request) => this.deliver_notification(request),
    };
  }

  private operation_deps(): OperationDeps {
    const session = this.session;
    return {
      user: { id: session.user.id, deviceId: session.deviceId },
      request: (path, call) => this.service(path, call),
      merge: (id, messages) => this.merge(id, messages),
      reload: () => void this.reload().catch(() => {}),
      known: (id) => [...(this.s.live.get(id) ?? []), ...(this.seams.pageLoader.items?.(id) ?? [])],
      selected: () => (this.s.selected.startsWith(REQUEST_PREFIX) ? "" : this.s.selected),
      connected: () => this.s.online,
      browserOnline: () => typeof navigator === "undefined" || navigator.onLine !== false,
      isLocked: () => this.s.inputs.locked || this.deps.isLocked(),
      uploads: () => (this.uploads?.reserveMessageCommit && this.uploads.enqueue && this.uploads.retryFailed ? (this.uploads as UploadQueue) : null),
      drafts: () => this.drafts,
      acquireBusy: acquire_busy_token,
      applyDeletions: (id, ids) => this.apply_deletions(id, ids),
      fileKey: this.deps.fileKey ?? ((file, signal) => get_file_key(file as unknown as FileKeyRecord, session.deviceId, { signal, sessionId: session.sessionId })),
      playSound: (name, key) => this.seams.sounds.play(name, key ?? `${name}:${uuid_v4()}`),
      liveForm: (m) => (this.s.live.get(m.conversationId) ?? []).find((held) => held.id === m.id && is_recalled(held)) ?? this.seams.overlay.apply(m),
      isGone: (m) => this.seams.overlay.is_gone(m),
      isDeleted: (m) => this.seams.deleted.has(m.conversationId, m.id),
      scrollToLatest: (id) => this.composer_hooks.scrollToLatest(id),
      focusComposer: () => this.composer_hooks.focusComposer(),
      resetComposerHeight: () => this.composer_hooks.resetComposerHeight(),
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
      this.s.selected = saved;
      this.emit();
    }
    const signal = this.life.signal;
    this.deps.keyPass(signal).then(
      (notice) => {
        if (notice && !signal.aborted) this.set_call_notice(notice);
      },
      (error) => {
        if (!signal.aborted) this.log("旧文件密钥迁移尚未完成，下次登录将继续", error);
      },
    );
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
    // A released check lets the cached first page show: the views read `preview_allowed` again.
    const checks_off = this.seams.previewChecks.subscribe?.(() => this.emit());
    if (checks_off) this.cleanups.push(checks_off);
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
    this.requests.loader.dispose();
    this.counts.loader.dispose();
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

  get_snapshot = (): ChatState => this.state;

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
    const id = this.s.selected.startsWith(REQUEST_PREFIX) ? "" : this.s.selected;
    if (id === this.polled) return;
    this.polled = id;
    this.operations.poll_attachment_updates(id);
  }

  /** Hands the controller the read states of the list, the requests and the removed conversations, with stale ids. */
  private sync_unread(): void {
    if (!this.s.snapshot_ready) return;
    const entries: NotificationUnreadLike[] = [];
    for (const c of this.s.conversations) {
      entries.push({ id: c.id, lastReadSeq: this.read_mark(c.id), unreadCount: this.state.unreadCounts.get(c.id) ?? 0 });
    }
    for (const id of this.requests.seen) entries.push({ id: REQUEST_PREFIX + id, lastReadSeq: "0", unreadCount: this.requests.ids.has(id) ? 1 : 0 });
    for (const id of this.s.removed) entries.push({ id, lastReadSeq: "0", unreadCount: 0 });
    const invalid: string[] = [];
    for (const [conversation_id, list] of this.s.live) {
      for (const m of list) if (is_recalled(m) || this.seams.deleted.has(conversation_id, m.id)) invalid.push(m.id);
    }
    const last = this.s.unread_sent;
    if (last && same_unread(last.entries, entries) && last.invalid.length === invalid.length && last.invalid.every((id, i) => id === invalid[i])) return;
    this.s.unread_sent = { entries, invalid };
    this.seams.notifications.syncUnread(entries, invalid);
  }

  private build_state(): ChatState {
    const unread = new Map<string, number>();
    const own = this.session.user.id;
    for (const c of this.s.conversations) {
      unread.set(c.id, unread_count(c, this.s.read_states.get(c.id), this.s.live.get(c.id) ?? [], own, this.excluded));
    }
    const active = this.s.selected !== "" && !this.s.selected.startsWith(REQUEST_PREFIX) ? (this.s.by_id.get(this.s.selected) ?? null) : null;
    const request_id = this.s.selected.startsWith(REQUEST_PREFIX) ? this.s.selected.slice(REQUEST_PREFIX.length) : null;
    return {
      conversations: this.s.conversations,
      listedIds: this.s.listed,
      removedIds: this.s.removed,
      conversationLoad: this.s.conversation_load,
      conversationSnapshotReady: this.s.snapshot_ready,
      mutedIds: this.s.muted,
      muteChanges: this.s.mute_changes,
      liveMessages: this.s.live,
      readStates: this.s.read_states,
      unreadCounts: unread,
      contactRequests: this.requests.list,
      requestIds: this.requests.ids,
      respondingRequestIds: this.requests.responding,
      requestsRevision: this.requests.revision,
      requestLoad: this.requests.load,
      requestsReady: this.requests.ready,
      contactsRevision: this.s.contacts_revision,
      receiptRevision: this.s.receipt_revision,
      selected: this.s.selected,
      entryRequest: this.s.entry_request,
      searchQuery: this.s.search_query,
      online: this.s.online,
      reconnecting: this.s.reconnecting,
      panels: this.s.panels,
      callNotice: this.s.call_notice,
      viewed: this.is_viewed(),
      active,
      activeName: active ? conversation_name(active) : "",
      activeAvatarId: active ? (active.group?.avatarId ?? active.otherUser?.avatarId ?? null) : null,
      activeReadSeq: active?.otherUser?.lastReadSeq ?? "0",
      selectedRequest: request_id === null ? null : (this.requests.list.find((r) => r.id === request_id) ?? null),
      profile: this.s.profile,
    };
  }

  /** The conversation is viewed while the app is unlocked and no panel covers it. */
  private is_viewed(): boolean {
    if (this.s.inputs.locked || this.s.inputs.conversationObscured || this.deps.isLocked()) return false;
    return !Object.values(this.s.panels).some(Boolean);
  }

  /** Muted until the list is loaded, when listed as muted, or while a change to muted runs. */
  is_muted(conversation_id: string): boolean {
    if (this.s.mute_changes.get(conversation_id) === true) return true;
    return this.s.muted === null || this.s.muted.has(conversation_id);
  }

  is_listed(conversation_id: string): boolean {
    return this.s.listed.has(conversation_id) && !this.s.removed.has(conversation_id);
  }

  // ---- inputs and small setters ------------------------------------------------------------

  set_inputs(inputs: ChatInputs): void {
    const before = this.s.inputs;
    this.s.inputs = inputs;
    if (before.locked !== inputs.locked || before.conversationObscured !== inputs.conversationObscured) this.emit();
    this.counts.update();
    // Unlocked with the channel up: failed sends are tried again.
    if (before.locked && !inputs.locked && this.s.online) this.operations.retry_tick(true);
  }

  set_selected = (value: string): void => {
    if (value === this.s.selected) return;
    this.s.selected = value;
    // The group information belongs to the conversation it was opened for.
    if (this.s.panels.groupInfoOpen) this.s.panels = { ...this.s.panels, groupInfoOpen: false };
    this.emit();
  };

  set_search_query = (value: string): void => {
    if (value === this.s.search_query) return;
    this.s.search_query = value;
    this.emit();
  };

  set_panel = (name: PanelName, open: boolean): void => {
    if (this.s.panels[name] === open) return;
    this.s.panels = { ...this.s.panels, [name]: open };
    this.emit();
  };

  /** The user's confirmed answer to an unreadable device key: its notice is replaced by the new pass's, if any. */
  renew_device_key = async (): Promise<void> => {
    const signal = this.life.signal;
    if (!this.deps.renewKey) return;
    const notice = await this.deps.renewKey(signal);
    if (!signal.aborted) this.set_call_notice(notice || "");
  };

  set_call_notice = (text: string): void => {
    if (text === this.s.call_notice) return;
    this.s.call_notice = text;
    this.emit();
  };

  /** Keeps the selection for the page that an update reload brings up. */
  save_selection_for_update(): void {
    this.deps.storage?.setItem(UPDATE_SELECTION_KEY + this.session.user.id, this.s.selected);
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
    if (this.s.seen_messages.has(id)) return false;
    this.s.seen_messages.add(id);
    if (this.s.seen_messages.size > SEEN_LIMIT) this.s.seen_messages.delete(this.s.seen_messages.values().next().value!);
    return true;
  }

  // ---- real-time notices -------------------------------------------------------------------

  /** The real-time channel's receiver: one notice at a time, in channel order. */
  handle_realtime_notice = (notice: RealtimeNotice): void => {
    if (this.disposed) return;
    // One published state per notice, however many parts of it change.
    this.batch_depth += 1;
    try {
      handle_notice(this.internals, notice);
    } finally {
      this.batch_depth -= 1;
      if (this.batch_depth === 0 && this.batch_changed) {
        this.batch_changed = false;
        this.emit();
      }
    }
  };

  /** The live copy of a message, else the page window's. */
  held_message(conversation_id: string, message_id: string): MessageRecord | undefined {
    return (this.s.live.get(conversation_id) ?? []).find((m) => m.id === message_id) ?? this.seams.pageLoader.find(conversation_id, message_id);
  }

  private read_mark(conversation_id: string): string {
    return this.s.read_states.get(conversation_id)?.lastReadSeq ?? this.s.by_id.get(conversation_id)?.lastReadSeq ?? "0";
  }

  /** A read reply: the newer read state kept, the list record patched, the unread numbers told. */
  private apply_read_reply(conversation_id: string, reply: ReadState): void {
    this.s.read_states = new Map(this.s.read_states).set(conversation_id, newer_read_state(this.s.read_states.get(conversation_id), reply));
    const record = this.s.by_id.get(conversation_id);
    if (record) {
      const patched = patch_read_record(record, reply);
      if (patched !== record) this.replace_list(this.s.conversations.map((c) => (c === record ? patched : c)));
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

  /**
   * The user looks at the conversation: it is selected, the page visible and focused, the app
   * unlocked, and nothing covers the chat (a settings or profile page, a panel, an overlay).
   */
  is_looking(conversation_id: string): boolean {
    if (!this.is_viewed()) return false;
    return this.s.selected === conversation_id && (this.deps.events?.active?.() ?? false);
  }

  /** The selected conversation while the user looks at it (the notification controller's viewing getter). */
  viewing = (): string | null => (this.s.selected !== "" && this.is_looking(this.s.selected) ? this.s.selected : null);

  /** Whether a notification may still be shown or kept (the notification controller asks before each). */
  should_notify = (request: NotificationRequestLike, focus_check: boolean): boolean => {
    const id = request.conversationId;
    if (focus_check && this.is_looking(id)) return false;
    if (id.startsWith(REQUEST_PREFIX)) return this.requests.ids.has(id.slice(REQUEST_PREFIX.length));
    if (this.is_muted(id) || this.s.removed.has(id)) return false;
    if (this.seams.deleted.has(id, request.id)) return false;
    if (request.messageSeq !== undefined && seq_compare(request.messageSeq, this.read_mark(id)) <= 0) return false;
    const live = (this.s.live.get(id) ?? []).find((m) => m.id === request.id);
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
    const held = this.s.live.get(conversation_id);
    if (held) {
      const stripped = held.map((m) => (gone.has(m.id) ? stripped_form(m) : m));
      const live = new Map(this.s.live);
      live.set(conversation_id, mark_recalled_quotes(stripped, ids));
      this.s.live = live;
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
    for (const collector of this.s.presence_collectors) collector.push(presence);
    let changed = false;
    const next = this.s.conversations.map((c) => {
      const updated = apply_presence(c, [presence]);
      if (updated !== c) changed = true;
      return updated;
    });
    if (!changed) return;
    this.replace_list(next);
    this.emit();
  }

  private replace_list(list: ConversationRecord[]): void {
    this.s.conversations = list;
    this.s.by_id = new Map(list.map((c) => [c.id, c]));
  }

  // ---- conversation snapshot ---------------------------------------------------------------

  private set_conversation_load(status: LoadStatus): void {
    if (this.s.conversation_load === status) return;
    this.s.conversation_load = status;
    this.emit();
  }

  private async load_snapshot(signal: AbortSignal): Promise<ConversationSnapshot> {
    this.set_conversation_load("loading");
    const presence: Presence[] = [];
    this.s.presence_collectors.add(presence);
    try {
      const snapshot = parse_conversation_snapshot(await this.deps.get("/conversations?summary=1", signal));
      const conversations = presence.length === 0 ? snapshot.conversations : snapshot.conversations.map((c) => apply_presence(c, presence));
      const mutedIds = snapshot.mutedIds ?? conversations.filter((c) => c.notificationMuted).map((c) => c.id);
      return { conversations, hiddenIds: snapshot.hiddenIds, mutedIds };
    } finally {
      this.s.presence_collectors.delete(presence);
    }
  }

  private commit_snapshot(snapshot: ConversationSnapshot): void {
    const user_id = this.session.user.id;
    const fresh = snapshot.conversations;
    const previous = this.s.by_id;
    // 1. Muted set.
    this.s.muted = new Set(snapshot.mutedIds ?? []);
    // 2. Live store: a group that was rejoined (new boundary) or newly listed starts empty.
    const live = new Map<string, MessageRecord[]>();
    for (const c of fresh) {
      const boundary = c.kind === "GROUP" ? c.historyStartSeq : undefined;
      if (boundary !== undefined) this.cache.set_cached_history_boundary(c.id, boundary, user_id);
      const held = this.s.live.get(c.id);
      if (!held) continue;
      if (c.kind === "GROUP") {
        const before = previous.get(c.id);
        if (!before || before.historyStartSeq !== c.historyStartSeq) continue;
        live.set(c.id, boundary === undefined ? held : held.filter((m) => seq_compare(m.seq, boundary) >= 0));
      } else {
        live.set(c.id, held);
      }
    }
    this.s.live = live;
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
    const removed = new Set(this.s.removed);
    for (const id of this.s.listed) if (!listed.has(id)) removed.add(id);
    for (const id of listed) removed.delete(id);
    this.s.listed = listed;
    this.s.removed = removed;
    // 5. Read states: the newer of the known one and the snapshot's.
    const states = new Map<string, ReadState>();
    for (const c of fresh) {
      states.set(c.id, newer_read_state(this.s.read_states.get(c.id), { lastReadSeq: c.lastReadSeq, unreadCount: c.unreadCount, nextSeq: c.nextSeq }));
    }
    this.s.read_states = states;
    // 6. Ready.
    this.s.snapshot_ready = true;
    this.s.conversation_load = "ready";
    // 7. The list, each record over its previous version.
    this.replace_list(fresh.map((c) => merge_conversation_snapshot(previous.get(c.id), c)));
    // 8. A removed conversation is no longer selected.
    if (this.s.selected !== "" && !this.s.selected.startsWith(REQUEST_PREFIX) && removed.has(this.s.selected)) this.s.selected = "";
    this.emit();
    this.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
    // 9. Hidden ids to the preview checks; deletion passes where a check is pending and for hidden ones.
    const checks = this.seams.previewChecks;
    checks.set_hidden(snapshot.hiddenIds);
    const passes = new Set(snapshot.hiddenIds);
    for (const c of fresh) if (checks.pending(c.id)) passes.add(c.id);
    for (const id of passes) this.seams.catchUp.deletion_pass(id, false);
    this.counts.update();
  }

  // ---- friend requests ---------------------------------------------------------------------

  /**
   * Accepts or declines a request. Its selection survives reloads meanwhile; an accepted selected
   * request gives way to the new direct conversation. Whatever the outcome, the requests and the
   * conversations are loaded again and the contacts revision moves on; a failure rejects.
   */
  respond_to_request = async (request_id: string, accept: boolean): Promise<void> => {
    const requests = this.requests;
    requests.set_responding(request_id, true);
    try {
      const path = `/contact-requests/${encodeURIComponent(request_id)}/${accept ? "accept" : "decline"}`;
      const reply = await this.service(path, { method: "POST" });
      requests.loader.invalidate();
      this.conversation_loader.invalidate();
      requests.drop(request_id);
      if (!this.disposed && this.s.selected === REQUEST_PREFIX + request_id) {
        const conversation_id = (reply as { conversationId?: unknown } | null)?.conversationId;
        if (accept && typeof conversation_id === "string" && conversation_id !== "") {
          this.deps.onNotificationOpen?.(conversation_id);
          this.s.selected = conversation_id;
          this.s.entry_request += 1;
        } else {
          this.s.selected = "";
        }
        this.emit();
      }
      this.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
    } finally {
      requests.set_responding(request_id, false);
      if (!this.disposed) this.refresh_contacts();
    }
  };

  // ---- group online counts -----------------------------------------------------------------

  // ---- operations --------------------------------------------------------------------------

  reload = (): Promise<void> => this.conversation_loader.request();
  retry_conversations = (): Promise<void> => this.conversation_loader.ensure();
  retry_requests = (): Promise<void> => this.requests.loader.ensure();
  /** Loads the requests again even when loaded. */
  reload_requests = (): Promise<void> => this.requests.loader.request();

  refresh_contacts = (): void => {
    this.s.contacts_revision += 1;
    this.emit();
    void this.requests.loader.request().catch(() => {});
    void this.conversation_loader.request().catch(() => {});
  };

  /** Stores messages in the cache and, with `keep_live`, in the live store. */
  ingest_messages(conversation_id: string, messages: readonly MessageRecord[], keep_live: boolean): void {
    if (!this.s.listed.has(conversation_id) || messages.length === 0) return;
    const record = this.s.by_id.get(conversation_id);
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
    const live = new Map(this.s.live);
    live.set(conversation_id, merge_message_batch(this.s.live.get(conversation_id) ?? [], kept));
    this.s.live = live;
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
    return this.is_listed(conversation_id) ? this.s.by_id.get(conversation_id) : undefined;
  }

  /** Takes messages out of the live store (a search hit the service no longer has). */
  drop_live(conversation_id: string, ids: readonly string[]): void {
    const held = this.s.live.get(conversation_id);
    if (!held) return;
    const gone = new Set(ids);
    const kept = held.filter((m) => !gone.has(m.id));
    if (kept.length === held.length) return;
    const live = new Map(this.s.live);
    live.set(conversation_id, kept);
    this.s.live = live;
    this.emit();
  }

  /** Newer copies of messages the live store already holds (search hits); others are left out. */
  refresh_held(conversation_id: string, messages: readonly MessageRecord[]): void {
    const held = this.s.live.get(conversation_id);
    if (!held) return;
    const ids = new Set(held.map((m) => m.id));
    const known = messages.filter((m) => ids.has(m.id));
    if (known.length > 0) this.ingest_messages(conversation_id, known, true);
  }

  merge = (conversation_id: string, messages: MessageRecord[]): void => {
    this.ingest_messages(conversation_id, messages, true);
    this.seams.pageLoader.merge(conversation_id, messages);
  };

  refresh_conversation_availability = async (conversation_id: string, signal?: AbortSignal): Promise<boolean> => {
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

  apply_group_avatar = (conversation_id: string, old_avatar_id: number, new_avatar_id: number): Promise<void> => {
    this.conversation_loader.invalidate();
    const record = this.s.by_id.get(conversation_id);
    if (record?.group && record.group.avatarId === old_avatar_id) {
      this.replace_list(this.s.conversations.map((c) => (c === record ? { ...c, group: { ...record.group!, avatarId: new_avatar_id } } : c)));
      this.emit();
    }
    return this.reload();
  };

  /** A notification was opened: select its conversation or request, loading it when missing. */
  open_conversation = async (id: string): Promise<void> => {
    this.deps.onNotificationOpen?.(id);
    this.s.search_query = "";
    this.s.panels = { ...NO_PANELS };
    this.s.selected = id;
    const is_request = id.startsWith(REQUEST_PREFIX);
    if (!is_request) this.s.entry_request += 1;
    this.emit();
    const present = () => (is_request ? this.requests.ids.has(id.slice(REQUEST_PREFIX.length)) : this.is_listed(id));
    if (present()) return;
    const loader = is_request ? this.requests.loader : this.conversation_loader;
    try {
      await (this.s.listed.has(id) ? loader.ensure() : loader.request());
    } catch {
      // The loader's own status shows the failure.
    }
    if (!this.disposed && this.s.selected === id && !present()) {
      this.s.selected = "";
      this.emit();
    }
  };

  /** The resume pass after the page was away; a forced pass makes older ones stop after their loads. */
  async resume_sync(signal: AbortSignal, forced: boolean): Promise<void> {
    if (forced) this.s.pass_generation += 1;
    const generation = this.s.pass_generation;
    void (forced ? this.requests.loader.request() : this.requests.loader.ensure()).catch(() => {});
    await (forced ? this.conversation_loader.request() : this.conversation_loader.ensure());
    if (generation !== this.s.pass_generation || signal.aborted || this.disposed) return;
    const catch_up = this.seams.catchUp;
    for (const id of this.s.listed) {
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
    this.s.receipt_revision += 1;
    this.emit();
  }

  // ---- conversation settings ---------------------------------------------------------------

  /** Pins (again: the pin time is renewed) or unpins a conversation; a failure rejects. */
  pin_conversation = (conversation_id: string, pinned: boolean): Promise<void> => this.settings.pin_conversation(conversation_id, pinned);
  /** Mutes or unmutes notifications; refused while a change of the same conversation runs. */
  set_conversation_muted = (conversation_id: string, muted: boolean): Promise<void> => this.settings.set_conversation_muted(conversation_id, muted);
  /** Hides a conversation; it stays listed when it received newer messages meanwhile. */
  remove_conversation_from_list = (conversation_id: string): Promise<void> => this.settings.remove_conversation_from_list(conversation_id);
  /** Deletes the conversation's history at the service, then reloads and runs a prioritised deletion pass. */
  clear_conversation_history = (conversation_id: string): Promise<void> => this.settings.clear_conversation_history(conversation_id);

  /** Calls are not offered yet: the alert says so (nothing in the file assistant). */
  handle_call_action = (kind: "voice" | "video"): void => {
    const active = this.s.by_id.get(this.s.selected);
    if (active?.otherUser?.isFileAssistant) return;
    this.set_call_notice(kind === "video" ? VIDEO_CALL_TEXT : VOICE_CALL_TEXT);
  };
}
