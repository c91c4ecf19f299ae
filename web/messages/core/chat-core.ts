// The chat core: one per signed-in session. It owns the conversation list, the incoming friend
// requests, the messages received during the session, the read states and the online state, and
// hands the views one immutable state object; every change notifies its listeners once. The core
// keeps the state, the lifecycle and the composition; each concern is a part beside it.
import type { RealtimeNotice } from "../../service/realtime/realtime-notices";
import {
  EMPTY_SEAMS,
  NO_CACHE,
  type ChatCache,
  type ChatSeams,
  type ChatSession,
  type ChatTimers,
  type NotificationRequestLike,
  type RealtimeLike,
  type UploadManagerLike,
  group_roster_key,
} from "../model/chat-core-seams";
import type { Presence } from "../model/conversation-snapshot";
import { PresencePatcher } from "./presence-patch";
import { ReadMarkSender } from "./read-marks";
import type { MessageRecord, ConversationRecord } from "../model/records";
import { MessageOperations, type OperationDrafts } from "../compose/message-operations";
import { register_update_blocker } from "../../updates/update-guard";
import { api_request } from "../../service/client/api";
import { ConversationSettings } from "./conversation-settings";
import { DEFAULT_TIMERS, new_core_state, REQUEST_PREFIX, type ChatCoreDeps, type ChatInputs, type CoreInternals, type CoreState, type PanelName } from "./core-state";
import { FriendRequests } from "./friend-requests";
import { GroupCounts } from "./group-counts";
import { handle_notice } from "./notice-handler";
import { build_chat_state, next_unread_handoff, type ChatState } from "./published-state";
import { ConversationList } from "./conversation-list";
import { LiveMessages } from "./live-messages";
import { Attention } from "./attention";
import { message_operation_deps, type ComposerHooks } from "./operation-wiring";
import { ResumePass } from "./resume-pass";
import { Selection } from "./selection";

export { MUTE_BUSY_TEXT } from "./conversation-settings";
export { REQUEST_PREFIX, UNREAD_CHANGED_EVENT, type ChatCoreDeps, type ChatInputs, type LoadStatus, type PanelName } from "./core-state";
export { conversation_name, type ChatState } from "./published-state";
export type { ComposerHooks } from "./operation-wiring";
export { UPDATE_SELECTION_KEY, VIDEO_CALL_TEXT, VOICE_CALL_TEXT } from "./selection";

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
  /** The core as its parts (list, live messages, notices, requests, counts, settings) see it. */
  private readonly internals: CoreInternals;
  private readonly list: ConversationList;
  private readonly live: LiveMessages;
  private readonly attention: Attention;
  private readonly requests: FriendRequests;
  private readonly counts: GroupCounts;
  private readonly settings: ConversationSettings;
  private readonly selection: Selection;
  private readonly resume: ResumePass;

  private realtime: RealtimeLike | null = null;
  private uploads: UploadManagerLike | null = null;
  private started = false;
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
    this.timers = deps.timers ?? DEFAULT_TIMERS;
    this.read_marks = new ReadMarkSender({
      post: (path, body, signal) => this.service(path, { method: "POST", body, signal }),
      life: this.life.signal,
      now: () => Date.now(),
      timers: this.timers,
      online: () => this.s.online,
      covered: () => !this.attention.is_viewed(),
      record: (id) => this.s.by_id.get(id),
      state: (id) => this.s.read_states.get(id),
      apply: (id, reply) => this.list.apply_read_reply(id, reply),
    });
    // An own text recalled on another device is kept for "重新编辑" like one recalled here.
    const recalledText = (message: MessageRecord) => this.operations.keep_recalled_text(message);
    this.seams = { ...EMPTY_SEAMS, readMarks: this.read_marks, ...deps.seams, recalledText: deps.seams?.recalledText ?? recalledText };
    this.log = deps.log ?? ((message, error) => console.warn(message, error));
    const loader_options = { delays: deps.retryDelays, sleep: deps.sleep };
    this.internals = this.build_internals();
    this.list = new ConversationList(this.internals, loader_options);
    this.live = new LiveMessages(this.internals);
    this.requests = new FriendRequests(this.internals, loader_options);
    this.counts = new GroupCounts(this.internals, loader_options);
    this.settings = new ConversationSettings(this.internals);
    this.attention = new Attention(this.internals, () => this.requests.ids);
    this.selection = new Selection(this.internals, this.requests);
    this.resume = new ResumePass(this.internals, this.requests.loader, this.timers);
    this.presence_patcher = new PresencePatcher(deps.queries ?? null, deps.session.user.id, deps.session.sessionId);
    this.operations = new MessageOperations(message_operation_deps(this.internals, { drafts: () => this.drafts, hooks: () => this.composer_hooks }));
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
      cache: this.cache,
      get disposed() {
        return core.disposed;
      },
      life: this.life.signal,
      get realtime() {
        return core.realtime;
      },
      get uploads() {
        return core.uploads;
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
        return core.list.loader;
      },
      excluded: (m) => this.excluded(m),
      emit: () => this.emit(),
      replace_list: (list) => this.replace_list(list),
      service: (path, call) => this.service(path, call),
      log: (message, error) => this.log(message, error),
      reload: () => this.reload(),
      reload_requests: () => this.requests.loader.request(),
      refresh_contacts: () => this.refresh_contacts(),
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
    const saved = this.selection.take_saved();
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
    // Failed sends are tried again at once (1 s after their failure at the earliest).
    this.cleanups.push(...this.resume.listen(() => this.operations.retry_tick(true)));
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
    this.list.loader.dispose();
    this.requests.loader.dispose();
    this.counts.loader.dispose();
    this.read_marks.dispose();
    this.resume.dispose();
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
    const handoff = next_unread_handoff(this.s, this.requests, this.state.unreadCounts, (id) => this.read_mark(id), (id, message_id) => this.seams.deleted.has(id, message_id));
    if (!handoff) return;
    this.s.unread_sent = handoff;
    this.seams.notifications.syncUnread(handoff.entries, handoff.invalid);
  }

  private build_state(): ChatState {
    return build_chat_state({ s: this.s, requests: this.requests, own_user_id: this.session.user.id, viewed: this.attention.is_viewed(), excluded: this.excluded });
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

  /** The shell's inputs: a change of lock or cover publishes, an unlock with the channel up retries failed sends. */
  set_inputs(inputs: ChatInputs): void {
    this.attention.set_inputs(inputs);
  }

  set_selected = (value: string): void => this.selection.set_selected(value);
  set_search_query = (value: string): void => this.selection.set_search_query(value);
  set_panel = (name: PanelName, open: boolean): void => this.selection.set_panel(name, open);
  set_call_notice = (text: string): void => this.selection.set_call_notice(text);

  /** The user's confirmed answer to an unreadable device key: its notice is replaced by the new pass's, if any. */
  renew_device_key = async (): Promise<void> => {
    const signal = this.life.signal;
    if (!this.deps.renewKey) return;
    const notice = await this.deps.renewKey(signal);
    if (!signal.aborted) this.set_call_notice(notice || "");
  };

  /** Keeps the selection for the page that an update reload brings up. */
  save_selection_for_update(): void {
    this.selection.save_for_update();
  }

  /** Records a message id as seen; false when it was seen before (at most 2,000 kept, oldest out). */
  note_seen_message(id: string): boolean {
    return this.live.note_seen(id);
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
    return this.live.held_message(conversation_id, message_id);
  }

  private read_mark(conversation_id: string): string {
    return this.s.read_states.get(conversation_id)?.lastReadSeq ?? this.s.by_id.get(conversation_id)?.lastReadSeq ?? "0";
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
    return this.attention.is_looking(conversation_id);
  }

  /** The selected conversation while the user looks at it (the notification controller's viewing getter). */
  viewing = (): string | null => this.attention.viewing();

  /** Whether a notification may still be shown or kept (the notification controller asks before each). */
  should_notify = (request: NotificationRequestLike, focus_check: boolean): boolean => this.attention.should_notify(request, focus_check);

  /** Hands a notification to the controller unless muted (requests excepted) or notifications are off. */
  deliver_notification = (request: NotificationRequestLike): void => this.attention.deliver(request);

  /**
   * Removes messages everywhere at once: overlay, uploads, live store, page window, cache and the
   * local deletion records. The records are written whatever the cache answers; the promise
   * settles with the cache's outcome afterwards.
   */
  apply_deletions = (conversation_id: string, ids: readonly string[], message?: MessageRecord): Promise<void> => this.live.apply_deletions(conversation_id, ids, message);

  /** A presence notice: applied to the list and kept for the snapshot or count request in flight. */
  note_presence(presence: Presence): void {
    this.list.note_presence(presence);
  }

  private replace_list(list: ConversationRecord[]): void {
    this.s.conversations = list;
    this.s.by_id = new Map(list.map((c) => [c.id, c]));
  }

  /**
   * Accepts or declines a request. Its selection survives reloads meanwhile; an accepted selected
   * request gives way to the new direct conversation. Whatever the outcome, the requests and the
   * conversations are loaded again and the contacts revision moves on; a failure rejects.
   */
  respond_to_request = (request_id: string, accept: boolean): Promise<void> => this.requests.respond(request_id, accept);

  // ---- operations --------------------------------------------------------------------------

  reload = (): Promise<void> => this.list.loader.request();
  retry_conversations = (): Promise<void> => this.list.loader.ensure();
  retry_requests = (): Promise<void> => this.requests.loader.ensure();
  /** Loads the requests again even when loaded. */
  reload_requests = (): Promise<void> => this.requests.loader.request();

  refresh_contacts = (): void => {
    this.s.contacts_revision += 1;
    this.emit();
    void this.requests.loader.request().catch(() => {});
    void this.list.loader.request().catch(() => {});
  };

  /** Stores messages in the cache and, with `keep_live`, in the live store. */
  ingest_messages(conversation_id: string, messages: readonly MessageRecord[], keep_live: boolean): void {
    this.live.ingest(conversation_id, messages, keep_live);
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
    this.live.drop(conversation_id, ids);
  }

  /** Newer copies of messages the live store already holds (search hits); others are left out. */
  refresh_held(conversation_id: string, messages: readonly MessageRecord[]): void {
    this.live.refresh_held(conversation_id, messages);
  }

  merge = (conversation_id: string, messages: MessageRecord[]): void => {
    this.ingest_messages(conversation_id, messages, true);
    this.seams.pageLoader.merge(conversation_id, messages);
  };

  /** Whether the conversation is listed, after one reload when it is not. */
  refresh_conversation_availability = (conversation_id: string, signal?: AbortSignal): Promise<boolean> => this.list.refresh_availability(conversation_id, signal);

  apply_group_avatar = (conversation_id: string, old_avatar_id: number, new_avatar_id: number): Promise<void> =>
    this.list.apply_group_avatar(conversation_id, old_avatar_id, new_avatar_id);

  /** A notification was opened: select its conversation or request, loading it when missing. */
  open_conversation = (id: string): Promise<void> => this.selection.open(id);

  /** The resume pass after the page was away; a forced pass makes older ones stop after their loads. */
  resume_sync(signal: AbortSignal, forced: boolean): Promise<void> {
    return this.resume.run(signal, forced);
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
  handle_call_action = (kind: "voice" | "video"): void => this.selection.call_action(kind);
}
