// The chat core's writes on messages: sending the composer's text (attachments go to the upload
// manager), retrying failed sends, forwarding, recalling, deleting, and the per-conversation
// quote and re-edit state of the composer. Plain TypeScript: the core hands in its seams.
import { server_now } from "../../service/client/clock";
import { uuid_v4 } from "../../bridge/uuid";
import { with_timeout } from "../../service/client/timeout";
import { RetrySchedule } from "./retry-schedule";
import { error_text } from "../model/error-text";
import { can_recall } from "../model/message-rules";
import { quote_from_message, type QuoteDraft } from "./quote-draft";
import { is_recalled, type AttachmentDescriptor, type MessageRecord, type PendingTextMessage } from "../model/records";
import { parse_attachment_updates } from "../model/validate";
import type { DeleteScope, MenuCoreOperations } from "../menu/actions";
import {
  CommitSlots,
  CORE_UPDATE_BLOCK,
  delete_error_text,
  DELETE_TIMEOUT_MS,
  FORWARD_CANCELLED,
  FORWARD_FAILED,
  forward_images,
  forward_refusal,
  FORWARD_UNAVAILABLE,
  is_migration_pending,
  LOCKED_SEND,
  MAX_ATTACHMENTS,
  NO_UPLOAD_QUEUE,
  OFFLINE_NOTICE,
  POLL_BATCH,
  POLL_INTERVAL_MS,
  POLL_TIMEOUT_MS,
  QUOTE_GONE_NOTICE,
  QUOTE_INVALID_SUMMARY,
  RECALL_EXPIRED,
  RECALL_FAILED,
  recall_error_text,
  REEDIT_WITH_ATTACHMENTS,
  RETRY_TICK_MS,
  SEND_FAILED,
  SEND_TIMEOUT_MS,
  selection_problems,
  TOO_MANY_ATTACHMENTS,
  VOICE_FAILED,
  VOICE_UNAVAILABLE,
  type CommitSlot,
} from "./send-rules";
import type { DraftAttachment, DraftState, NoticeKind } from "./draft-store";
import type { UploadQueue } from "../model/chat-core-seams";

export type { UploadQueue };

export interface RequestCall {
  method?: string;
  body?: unknown;
  signal?: AbortSignal;
}

/** The upload manager as the operations use it (built by its own feature). */

export interface OperationDrafts {
  get(conversation_id: string): DraftState;
  take(conversation_id: string): { text: string; attachments: readonly DraftAttachment[] };
  /** Drops the handed-over attachments and the sent text from `draft`, while it is still the conversation's. */
  commit_handoff(conversation_id: string, draft: DraftState, sent_text: string, sent: readonly DraftAttachment[]): boolean;
  set_text(conversation_id: string, text: string): void;
  notice(conversation_id: string, text: string, kind?: NoticeKind): void;
}

export interface OperationDeps {
  user: { id: string; deviceId: string };
  /** An authenticated service call bound to the session. */
  request(path: string, call: RequestCall): Promise<unknown>;
  merge(conversation_id: string, messages: MessageRecord[]): void;
  reload(): void;
  /** The messages the page holds for a conversation (its window and live copies). */
  known(conversation_id: string): readonly MessageRecord[];
  selected(): string;
  /** The real-time channel is authenticated. */
  connected(): boolean;
  /** The browser reports a network. */
  browserOnline(): boolean;
  isLocked(): boolean;
  uploads(): UploadQueue | null;
  drafts(): OperationDrafts | null;
  acquireBusy(): () => void;
  /** Applies a deletion the service accepted to the cache and the views. */
  applyDeletions(conversation_id: string, message_ids: readonly string[]): Promise<void>;
  /** The key of a forwarded file, migrated to the service on the way (the caller wipes it). */
  fileKey(file: AttachmentDescriptor, signal: AbortSignal): Promise<Uint8Array>;
  playSound(name: "发送消息" | "删除消息", key?: string): void;
  /** A message's live form (a recalled copy) and whether it is gone or locally deleted. */
  liveForm(message: MessageRecord): MessageRecord;
  isGone(message: MessageRecord): boolean;
  isDeleted(message: MessageRecord): boolean;
  scrollToLatest(conversation_id: string): void;
  focusComposer(): void;
  resetComposerHeight(): void;
  now(): number;
  /** The service's time, which recall windows count in; the page's estimate of it by default. */
  serviceNow?: () => number;
  log(message: string, error?: unknown): void;
  uuid?: () => string;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

const key_of = (m: Pick<MessageRecord, "senderUserId" | "clientMessageId">) => `${m.senderUserId}\n${m.clientMessageId}`;

export interface OperationState {
  pending: readonly PendingTextMessage[];
  submitting: ReadonlySet<string>;
  quotes: ReadonlyMap<string, QuoteDraft>;
  recalledDrafts: ReadonlyMap<string, string>;
  reEdits: ReadonlyMap<string, { messageId: string; previousText: string }>;
}

export class MessageOperations {
  readonly schedule: RetrySchedule;
  private pending: PendingTextMessage[] = [];
  private readonly in_flight = new Set<string>();
  private submitting = new Set<string>();
  private quotes = new Map<string, QuoteDraft>();
  private recalled = new Map<string, string>();
  private re_edits = new Map<string, { messageId: string; previousText: string }>();
  private readonly slots = new CommitSlots();
  private readonly listeners = new Set<() => void>();
  private readonly life = new AbortController();
  private tick_timer: unknown = null;
  private poll: { conversation: string; controller: AbortController; timer: unknown; running: boolean } | null = null;
  private snapshot: OperationState;

  constructor(private readonly deps: OperationDeps) {
    this.schedule = new RetrySchedule(deps.now);
    this.snapshot = this.build();
  }

  // ---- state -------------------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get state(): OperationState {
    return this.snapshot;
  }

  private build(): OperationState {
    return { pending: this.pending, submitting: this.submitting, quotes: this.quotes, recalledDrafts: this.recalled, reEdits: this.re_edits };
  }

  private emit(): void {
    if (this.life.signal.aborted) return;
    this.snapshot = this.build();
    for (const listener of [...this.listeners]) listener();
  }

  private set_pending(next: PendingTextMessage[]): void {
    this.pending = next;
    this.emit();
  }

  private patch_pending(client_id: string, patch: Partial<PendingTextMessage>): void {
    this.set_pending(this.pending.map((p) => (p.clientMessageId === client_id ? { ...p, ...patch } : p)));
  }

  private mark_submitting(conversation_id: string, on: boolean): void {
    const next = new Set(this.submitting);
    if (on) next.add(conversation_id);
    else next.delete(conversation_id);
    this.submitting = next;
    this.emit();
  }

  /** The pending messages of a conversation. */
  pending_of(conversation_id: string): PendingTextMessage[] {
    return this.pending.filter((p) => p.conversationId === conversation_id);
  }

  private commit_slot(conversation_id: string): CommitSlot {
    return (this.deps.uploads() ?? this.slots).reserve_message_commit(conversation_id);
  }

  /** An error notice over the conversation's composer. */
  notice(conversation_id: string, text: string): void {
    this.deps.drafts()?.notice(conversation_id, text, "error");
  }

  // ---- lifecycle ---------------------------------------------------------------------------

  start(): void {
    const set = this.deps.setInterval ?? ((run, ms) => setInterval(run, ms));
    this.tick_timer = set(() => this.retry_tick(false), RETRY_TICK_MS);
  }

  dispose(): void {
    this.life.abort(new DOMException("会话已结束", "AbortError"));
    const clear = this.deps.clearInterval ?? ((handle) => clearInterval(handle as ReturnType<typeof setInterval>));
    if (this.tick_timer !== null) clear(this.tick_timer);
    this.tick_timer = null;
    this.stop_poll();
    this.slots.dispose();
    this.listeners.clear();
  }

  /** The chat core's update check. */
  update_block_reason(): string | null {
    return this.submitting.size > 0 || this.re_edits.size > 0 || this.quotes.size > 0 ? CORE_UPDATE_BLOCK : null;
  }

  // ---- sending -----------------------------------------------------------------------------

  /** The composer's submit for the selected conversation. */
  send = async (): Promise<void> => {
    const id = this.deps.selected();
    const drafts = this.deps.drafts();
    if (id === "" || !drafts) return;
    const draft = drafts.get(id);
    if (draft.checking > 0 || this.submitting.has(id)) return;
    if (draft.text.trim() === "" && draft.attachments.length === 0) return;
    if (!this.deps.connected()) return this.notice(id, OFFLINE_NOTICE);
    const quote = this.quote_draft(id);
    if (quote?.recalled) return this.notice(id, QUOTE_GONE_NOTICE);
    if (draft.attachments.length > MAX_ATTACHMENTS) return this.notice(id, TOO_MANY_ATTACHMENTS);
    const uploads = this.deps.uploads();
    if (draft.attachments.length > 0 && !uploads) return this.notice(id, NO_UPLOAD_QUEUE);

    const client_id = (this.deps.uuid ?? uuid_v4)();
    const held_quote = this.quotes.get(id) ?? null;
    const text_only = draft.attachments.length === 0;
    if (text_only) {
      const taken = drafts.take(id);
      const pending: PendingTextMessage = {
        id: `local:${client_id}`,
        conversationId: id,
        senderUserId: this.deps.user.id,
        senderDeviceId: this.deps.user.deviceId,
        clientMessageId: client_id,
        seq: "0",
        payloadKind: "PLAIN",
        text: taken.text,
        encryptedPayload: null,
        file: null,
        files: [],
        acceptedAt: new Date(this.deps.now()).toISOString(),
        quote: held_quote ? { ...held_quote } : null,
        sendState: "sending",
        sendError: "",
      };
      this.pending = [...this.pending, pending];
    }
    this.deps.scrollToLatest(id);
    this.mark_submitting(id, true);
    try {
      if (text_only) {
        void this.send_text_message(client_id);
      } else {
        // The draft keeps its files until the manager has queued them: a job it refuses or
        // drops leaves them (and their handles) in the draft.
        const text = draft.text.trim();
        const release = this.deps.acquireBusy();
        const job = this.hand_over(uploads!, {
          conversationId: id,
          sources: draft.attachments,
          quoteMessageId: held_quote?.messageId ?? null,
          soundKey: `send:${client_id}`,
          caption: text,
          clientMessageId: client_id,
        }, () => {
          // Unchanged since the submit (the manager queues at once): taken whole; else only what was sent.
          if (drafts.get(id) === draft) drafts.take(id);
          else drafts.commit_handoff(id, draft, text, draft.attachments);
        });
        void job.later.then(
          () => release(),
          (error: unknown) => {
            release();
            this.notice(id, error_text(error, SEND_FAILED));
          },
        );
        if (!(await job.queued)) return this.notice(id, NO_UPLOAD_QUEUE);
      }
      if (held_quote && this.quotes.get(id) === held_quote) this.drop_quote(id);
      const re_edit = this.re_edits.get(id);
      if (re_edit) {
        drafts.set_text(id, re_edit.previousText);
        const next = new Map(this.re_edits);
        next.delete(id);
        this.re_edits = next;
        this.forget_recalled(re_edit.messageId);
      }
      this.deps.resetComposerHeight();
    } catch (error) {
      this.notice(id, error_text(error, SEND_FAILED));
    } finally {
      this.mark_submitting(id, false);
    }
  };

  /**
   * Hands a job to the upload queue. `queued` answers true once the queue has taken it (after
   * `on_queued`), false when the queue ended it without taking it, and rejects with its refusal;
   * `later` settles with the whole job and rejects only with a failure after it was taken.
   */
  private hand_over(uploads: UploadQueue, job: Parameters<UploadQueue["enqueue"]>[0], on_queued: () => void): { queued: Promise<boolean>; later: Promise<void> } {
    let taken = false;
    let answer: (queued: boolean) => void = () => {};
    const taken_now = new Promise<boolean>((resolve) => (answer = resolve));
    const onQueued = () => {
      if (taken) return;
      taken = true;
      on_queued();
      answer(true);
    };
    let done: Promise<unknown>;
    try {
      done = Promise.resolve(uploads.enqueue({ ...job, onQueued }));
    } catch (error) {
      done = Promise.reject(error);
    }
    const queued = Promise.race([taken_now, done.then(() => taken)]);
    const later = done.then(
      () => undefined,
      (error: unknown) => {
        if (taken) throw error;
      },
    );
    return { queued, later };
  }

  /** Posts one pending text message; never the same client id twice at once. */
  send_text_message = async (client_id: string): Promise<void> => {
    const message = this.pending.find((p) => p.clientMessageId === client_id);
    if (!message || this.in_flight.has(client_id) || this.deps.isLocked()) return;
    this.in_flight.add(client_id);
    this.patch_pending(client_id, { sendState: "sending", sendError: "" });
    const slot = this.commit_slot(message.conversationId);
    let release_busy: (() => void) | null = null;
    let timeout: ReturnType<typeof with_timeout> | null = null;
    try {
      if (!(await slot.ready)) return;
      if (this.deps.isLocked()) throw new Error(LOCKED_SEND);
      release_busy = this.deps.acquireBusy();
      timeout = with_timeout(SEND_TIMEOUT_MS, this.life.signal);
      const body: Record<string, unknown> = { clientMessageId: client_id, text: message.text ?? "" };
      if (message.quote) body.quoteMessageId = message.quote.messageId;
      const reply = await this.deps.request(`/conversations/${encodeURIComponent(message.conversationId)}/messages`, { method: "POST", body, signal: timeout.signal });
      this.schedule.clear(client_id);
      this.deps.playSound("发送消息", `send:${client_id}`);
      const accepted = (reply as { message?: MessageRecord } | null)?.message;
      if (accepted) this.deps.merge(message.conversationId, [accepted]);
      this.deps.reload();
    } catch (error) {
      if (this.life.signal.aborted) return;
      this.schedule.fail(client_id, error);
      this.patch_pending(client_id, { sendState: "failed", sendError: error_text(error, SEND_FAILED) });
    } finally {
      timeout?.dispose();
      release_busy?.();
      this.in_flight.delete(client_id);
      slot.release();
    }
  };

  /**
   * Drops pending messages whose accepted copy is known in their own conversation, and resends
   * failed ones that are due (forced: 1 s after the failure).
   */
  retry_tick = (forced: boolean): void => {
    if (!this.deps.connected() || !this.deps.browserOnline() || this.deps.isLocked()) return;
    const by_conversation = new Map<string, Set<string>>();
    const accepted = (p: PendingTextMessage) => {
      let keys = by_conversation.get(p.conversationId);
      if (!keys) {
        keys = new Set(this.deps.known(p.conversationId).filter((m) => !("sendState" in m)).map(key_of));
        by_conversation.set(p.conversationId, keys);
      }
      return keys.has(key_of(p));
    };
    const kept: PendingTextMessage[] = [];
    for (const p of this.pending) {
      if (accepted(p)) {
        this.schedule.clear(p.clientMessageId);
        continue;
      }
      kept.push(p);
    }
    if (kept.length !== this.pending.length) this.set_pending(kept);
    for (const p of kept) {
      if (p.sendState === "failed" && this.schedule.ready(p.clientMessageId, forced)) void this.send_text_message(p.clientMessageId);
    }
    this.deps.uploads()?.retry_failed(forced);
  };

  /** Drops pending messages whose accepted copy arrived (by reply or notice). */
  drop_accepted(conversation_id: string, messages: readonly MessageRecord[]): void {
    const keys = new Set(messages.map(key_of));
    const kept = this.pending.filter((p) => p.conversationId !== conversation_id || !keys.has(key_of(p)));
    if (kept.length === this.pending.length) return;
    for (const p of this.pending) if (!kept.includes(p)) this.schedule.clear(p.clientMessageId);
    this.set_pending(kept);
  }

  /** A failed message, resent at once by the user. */
  retry_message = (message: PendingTextMessage): void => {
    const held = this.pending.find((p) => p.clientMessageId === message.clientMessageId);
    if (held?.sendState === "failed") void this.send_text_message(held.clientMessageId);
  };

  /**
   * The recording of the voice composer: resolves once the upload manager has queued it, so the
   * composer is free again while the upload row shows the rest.
   */
  send_voice = async (voice: { file: DraftAttachment; durationMs: number }): Promise<void> => {
    const id = this.deps.selected();
    const uploads = this.deps.uploads();
    if (!this.deps.connected() || id === "" || this.deps.isLocked() || !uploads) throw new Error(VOICE_UNAVAILABLE);
    // As the composer refuses a text, a recording never goes out without the quote it was made under.
    const quote = this.quote_draft(id);
    if (quote?.recalled) throw new Error(QUOTE_GONE_NOTICE);
    const client_id = (this.deps.uuid ?? uuid_v4)();
    // Held only while the recording is handed over, not for its upload.
    const release = this.deps.acquireBusy();
    try {
      const job = this.hand_over(uploads, {
        conversationId: id,
        sources: [voice.file],
        quoteMessageId: quote ? quote.messageId : null,
        soundKey: `send:${client_id}`,
        caption: "",
        clientMessageId: client_id,
        voiceDurationMs: voice.durationMs,
      }, () => {});
      void job.later.catch((error: unknown) => this.notice(id, error_text(error, VOICE_FAILED)));
      if (!(await job.queued)) throw new Error(VOICE_UNAVAILABLE);
    } catch (error) {
      throw new Error(error_text(error, VOICE_FAILED));
    } finally {
      release();
      this.drop_quote(id);
      this.deps.scrollToLatest(id);
    }
  };

  // ---- forwarding --------------------------------------------------------------------------

  /** Forwards text and files to a conversation; fails with the user text. */
  forward_selection = async (
    conversation_id: string,
    text: string,
    client_id: string,
    files: readonly AttachmentDescriptor[],
    done?: () => void,
    signal?: AbortSignal,
  ): Promise<void> => {
    if (!this.deps.connected() || this.deps.isLocked()) throw new Error(FORWARD_UNAVAILABLE);
    const refusal = forward_refusal(text, files);
    if (refusal) throw new Error(refusal);
    const body: Record<string, unknown> = { text, clientMessageId: client_id };
    if (files.length > 0) body.forwardFileIds = files.map((f) => f.id);
    const images = forward_images(files);
    if (images.length > 0) body.images = images;
    const post = async () => {
      const timeout = with_timeout(SEND_TIMEOUT_MS, signal);
      const release = this.deps.acquireBusy();
      try {
        return await this.deps.request(`/conversations/${encodeURIComponent(conversation_id)}/messages`, { method: "POST", body, signal: timeout.signal });
      } finally {
        release();
        timeout.dispose();
      }
    };
    let reply: unknown;
    try {
      try {
        reply = await post();
      } catch (error) {
        if (!is_migration_pending(error)) throw error;
        for (const file of files) {
          if (signal?.aborted || this.deps.isLocked()) throw new Error(FORWARD_CANCELLED);
          const key = await this.deps.fileKey(file, signal ?? this.life.signal);
          key.fill(0);
        }
        if (signal?.aborted || this.deps.isLocked()) throw new Error(FORWARD_CANCELLED);
        reply = await post();
      }
    } catch (error) {
      // The service's error stays the cause, for callers that tell refusals apart.
      throw new Error(error_text(error, FORWARD_FAILED), { cause: error });
    }
    const message = (reply as { message?: MessageRecord } | null)?.message;
    if (message) this.deps.merge(conversation_id, [message]);
    done?.();
    this.deps.playSound("发送消息", `send:${client_id}`);
    this.deps.reload();
  };

  // ---- recall and deletion -----------------------------------------------------------------

  /** Recalls an own message; fails with the user text. */
  recall = async (message: MessageRecord): Promise<void> => {
    if (!can_recall(message, this.deps.user.id, (this.deps.serviceNow ?? server_now)())) throw new Error(RECALL_EXPIRED);
    let reply: unknown;
    try {
      reply = await this.deps.request(`/conversations/${encodeURIComponent(message.conversationId)}/recall`, { method: "POST", body: { messageId: message.id } });
    } catch (error) {
      throw new Error(recall_error_text(error));
    }
    if (message.text && !message.file && message.files.length === 0) {
      this.recalled = new Map(this.recalled).set(message.id, message.text);
      this.emit();
    }
    const recalled = (reply as { message?: MessageRecord } | null)?.message;
    if (recalled) this.deps.merge(message.conversationId, [recalled]);
    this.deps.reload();
  };

  /** Deletes on the service; the cache's part only logs its failure (the service's answer is the outcome). */
  private async delete_on_service(message: MessageRecord, scope: DeleteScope, signal?: AbortSignal): Promise<void> {
    const timeout = with_timeout(DELETE_TIMEOUT_MS, signal);
    try {
      await this.deps.request(`/conversations/${encodeURIComponent(message.conversationId)}/delete`, {
        method: "POST",
        body: { messageId: message.id, scope },
        signal: timeout.signal,
      });
    } catch (error) {
      throw new Error(delete_error_text(error));
    } finally {
      timeout.dispose();
    }
    try {
      await this.deps.applyDeletions(message.conversationId, [message.id]);
    } catch (error) {
      this.deps.log("本地删除消息失败", error);
    }
  }

  delete_message = async (message: MessageRecord, scope: DeleteScope = "SELF"): Promise<void> => {
    await this.delete_on_service(message, scope);
    this.deps.playSound("删除消息");
    this.deps.reload();
  };

  /** Deletes one after another until aborted or locked. */
  delete_selection = async (messages: readonly MessageRecord[], scope: DeleteScope, signal?: AbortSignal): Promise<{ completed: Set<string>; problems: string[] }> => {
    const completed = new Set<string>();
    const failures: string[] = [];
    let tried = 0;
    for (const message of messages) {
      if (signal?.aborted || this.deps.isLocked()) break;
      tried += 1;
      try {
        await this.delete_on_service(message, scope, signal);
        completed.add(message.id);
      } catch (error) {
        failures.push(error instanceof Error ? error.message : String(error));
      }
    }
    if (completed.size > 0) {
      this.deps.playSound("删除消息");
      this.deps.reload();
    }
    return { completed, problems: selection_problems(failures, messages.length - tried) };
  };

  /** A message's form for multi-select, or null when it may no longer be selected. */
  resolve_selection_message = (message: MessageRecord): MessageRecord | null => {
    if (message.conversationId !== this.deps.selected()) return null;
    if ("sendState" in message || this.deps.isDeleted(message) || this.deps.isGone(message)) return null;
    return this.deps.liveForm(message);
  };

  // ---- quotes and re-editing ---------------------------------------------------------------

  quote_message = (message: MessageRecord, sender_name: string): void => {
    const id = message.conversationId;
    const live = this.deps.liveForm(message);
    if (is_recalled(live) || this.deps.isGone(live) || this.submitting.has(id)) return;
    this.quotes = new Map(this.quotes).set(id, quote_from_message(live, sender_name));
    this.emit();
    this.deps.focusComposer();
  };

  cancel_quote = (conversation_id: string = this.deps.selected()): void => {
    if (this.submitting.has(conversation_id)) return;
    this.drop_quote(conversation_id);
  };

  private drop_quote(conversation_id: string): void {
    if (!this.quotes.has(conversation_id)) return;
    const next = new Map(this.quotes);
    next.delete(conversation_id);
    this.quotes = next;
    this.emit();
  }

  /** The quote shown, marked when its message was recalled, is gone or locally deleted. */
  quote_draft = (conversation_id: string = this.deps.selected()): QuoteDraft | null => {
    const quote = this.quotes.get(conversation_id);
    if (!quote) return null;
    const held = this.deps.known(conversation_id).find((m) => m.id === quote.messageId);
    const invalid = held ? is_recalled(this.deps.liveForm(held)) || this.deps.isGone(held) || this.deps.isDeleted(held) : false;
    return invalid ? { ...quote, recalled: true, summary: QUOTE_INVALID_SUMMARY } : quote;
  };

  /** Keeps the text of an own text message recalled elsewhere (another device), for editing it again. */
  keep_recalled_text(message: MessageRecord): void {
    if (!message.text || message.file || message.files.length > 0 || this.recalled.get(message.id) === message.text) return;
    this.recalled = new Map(this.recalled).set(message.id, message.text);
    this.emit();
  }

  private forget_recalled(message_id: string): void {
    if (!this.recalled.has(message_id)) return;
    const next = new Map(this.recalled);
    next.delete(message_id);
    this.recalled = next;
    this.emit();
  }

  start_re_edit = (message: MessageRecord): void => {
    const id = message.conversationId;
    const text = this.recalled.get(message.id);
    const drafts = this.deps.drafts();
    if (text === undefined || !drafts || this.submitting.has(id)) return;
    const draft = drafts.get(id);
    if (draft.attachments.length > 0 || draft.checking > 0) return this.notice(id, REEDIT_WITH_ATTACHMENTS);
    const previous = this.re_edits.get(id)?.previousText ?? draft.text;
    this.re_edits = new Map(this.re_edits).set(id, { messageId: message.id, previousText: previous });
    this.emit();
    drafts.set_text(id, text);
    this.deps.focusComposer();
  };

  cancel_re_edit = (conversation_id: string = this.deps.selected()): void => {
    const re_edit = this.re_edits.get(conversation_id);
    if (!re_edit) return;
    this.deps.drafts()?.set_text(conversation_id, re_edit.previousText);
    const next = new Map(this.re_edits);
    next.delete(conversation_id);
    this.re_edits = next;
    this.emit();
  };

  re_editing = (conversation_id: string = this.deps.selected()): boolean => this.re_edits.has(conversation_id);

  // ---- placeholder attachments -------------------------------------------------------------

  /** Polls the selected conversation's placeholder files at once and every 2.5 s; another selection ends it. */
  poll_attachment_updates(conversation_id: string): void {
    if (this.poll?.conversation === conversation_id) return;
    this.stop_poll();
    if (conversation_id === "") return;
    const controller = new AbortController();
    const set = this.deps.setInterval ?? ((run, ms) => setInterval(run, ms));
    const state: NonNullable<typeof this.poll> = { conversation: conversation_id, controller, timer: null, running: false };
    this.poll = state;
    const run = () => {
      if (state.running || controller.signal.aborted) return;
      state.running = true;
      this.poll_once(conversation_id, controller.signal)
        .catch(() => {})
        .finally(() => (state.running = false));
    };
    state.timer = set(run, POLL_INTERVAL_MS);
    run();
  }

  private stop_poll(): void {
    if (!this.poll) return;
    this.poll.controller.abort();
    const clear = this.deps.clearInterval ?? ((handle) => clearInterval(handle as ReturnType<typeof setInterval>));
    clear(this.poll.timer);
    this.poll = null;
  }

  private async poll_once(conversation_id: string, signal: AbortSignal): Promise<void> {
    const placeholders = () => new Map(this.deps.known(conversation_id).filter((m) => m.file !== null && m.file.id === "").map((m) => [m.id, m]));
    const ids = [...placeholders().keys()];
    for (let at = 0; at < ids.length; at += POLL_BATCH) {
      if (signal.aborted) return;
      const timeout = with_timeout(POLL_TIMEOUT_MS, signal);
      let reply: unknown;
      try {
        reply = await this.deps.request(`/conversations/${encodeURIComponent(conversation_id)}/attachment-updates`, {
          method: "POST",
          body: { ids: ids.slice(at, at + POLL_BATCH) },
          signal: timeout.signal,
        });
      } finally {
        timeout.dispose();
      }
      if (signal.aborted) return;
      const returned = parse_attachment_updates(reply, conversation_id);
      const still = placeholders();
      const changed = returned.filter((m) => {
        const held = still.get(m.id);
        return held?.file && m.file && (m.file.id !== "" || m.file.chunkCount !== held.file.chunkCount);
      });
      if (changed.length > 0) this.deps.merge(conversation_id, changed);
    }
  }
}


/** The menu's entries "引用", "撤回" and the delete entries, run by the operations. */
export function menu_core_operations(ops: MessageOperations, sender_name: (message: MessageRecord) => string): MenuCoreOperations {
  return {
    // The menu is gone before the recall answers: a refusal shows over the conversation's composer.
    recall: (message) => ops.recall(message).catch((error: unknown) => ops.notice(message.conversationId, error_text(error, RECALL_FAILED))),
    deleteMessage: (message, scope) => ops.delete_message(message, scope),
    quoteMessage: (message) => ops.quote_message(message, sender_name(message)),
  };
}
