// Sends file messages: a placeholder that announces the pending files at once, encrypted chunk
// uploads that resume from the stored session, the confirmation with the whole-file digest and
// the final post naming the files (or one voice message). One manager per signed-in session.
// This is the chat core's side (queueing, retries, cancels, restore); running a task is
// upload-runner.ts with chunk-upload.ts, the sessions, sources and status upload-status.ts.
import { api_request } from "../../service/client/api";
import { from_base64url } from "../../service/client/base64url";
import { uuid_v4 } from "../../bridge/uuid";
import { error_text } from "../model/error-text";
import { CommitSlots } from "../compose/send-rules";
import { RetrySchedule } from "../compose/retry-schedule";
import type { CommitSlot } from "../model/chat-core-seams";
import { attachment_previews } from "../../files/intake/previews";
import type { FileSource } from "../../files/intake/sources";
import { check_file_size } from "../../files/transfers/chunk-layout";
import { abort_error } from "../../files/transfers/transfer-errors";
import { transfer_status_merge, transfer_status_remove } from "../../files/transfer-status";
import { page_key_sealer } from "./upload-keys";
import { page_storage, UPLOAD_SESSION_IDLE_MS, UploadSessionStore } from "./upload-sessions";
import {
  budget_previews,
  HEARTBEAT_MS,
  is_video,
  MAX_BATCH_FILES,
  needs_pick,
  new_task,
  source_of,
  texts,
  type BatchMember,
  type UploadBatch,
  type UploadContext,
  type UploadJob,
  type UploadManagerDeps,
  type TaskState,
} from "./upload-model";
import { UploadRunner } from "./upload-runner";
import { UploadRecords } from "./upload-status";

export {
  budget_previews,
  ContentChangedError,
  HEARTBEAT_MS,
  MAX_BATCH_FILES,
  member_changed_text,
  pending_mime,
  POST_TIMEOUT_MS,
  PREVIEW_BUDGET,
  PROGRESS_REPORT_MS,
  REPORT_TIMEOUT_MS,
  RUNNING_TASKS,
  texts,
  type BatchMember,
  type UploadBatch,
  type UploadJob,
  type UploadManagerDeps,
  type UploadStatusRecord,
  type TaskState,
} from "./upload-model";
export type { UploadTask } from "../view/message-rows";

export class UploadManager {
  private readonly ctx: UploadContext;
  private readonly records: UploadRecords;
  private readonly runner: UploadRunner;

  constructor(deps: UploadManagerDeps) {
    const now = deps.now ?? Date.now;
    this.ctx = {
      deps,
      tasks: new Map(),
      retries: new RetrySchedule(now),
      placeholders: new Set(),
      placeholder_message_ids: new Map(),
      creating_placeholders: new Map(),
      commits: new CommitSlots(),
      upload_commits: new Map(),
      sending_batches: new Set(),
      posting_batches: new Set(),
      progress_reported: new Map(),
      heartbeat_reported: new Map(),
      sessions: new UploadSessionStore(deps.storage ?? page_storage),
      request: deps.request ?? ((path, options) => api_request(path, options)),
      now,
      sealer: deps.sealer ?? page_key_sealer(),
      status: deps.status ?? { merge: transfer_status_merge, remove: transfer_status_remove },
      disposed: false,
      picker: null,
    };
    this.records = new UploadRecords(this.ctx, { cancel: (task) => this.cancel(task), retry: (task) => this.retry(task), start: (task) => this.runner.start(task) });
    this.runner = new UploadRunner(this.ctx, this.records, (force) => this.retry_failed(force));
  }

  reserve_message_commit = (conversation_id: string): CommitSlot => this.ctx.commits.reserve_message_commit(conversation_id);

  enqueue = async (job: UploadJob): Promise<void> => {
    if (this.ctx.disposed) return;
    const sources = job.sources.map(source_of);
    if (sources.length > MAX_BATCH_FILES) throw new Error(texts.tooMany);
    if (sources.length === 0) return;
    for (const source of sources) check_file_size(source.size);
    const client_id = job.clientMessageId || uuid_v4();
    const voice = typeof job.voiceDurationMs === "number" && job.voiceDurationMs > 0;
    const submitted = this.ctx.now();
    let batch: UploadBatch | null = null;
    const preview_of = (source: FileSource) => attachment_previews.get(source);
    if (!voice) {
      const previews = sources.map(preview_of);
      const texts_ = budget_previews(previews);
      batch = {
        clientMessageId: client_id,
        text: job.caption ?? "",
        members: sources.map((source, i) => {
          const preview = previews[i];
          const member: BatchMember = { id: `upload:${uuid_v4()}`, filename: source.name, size: source.size, mime: source.type };
          if (preview) member.image = { imageWidth: preview.imageWidth, imageHeight: preview.imageHeight, imagePreview: texts_[i]! };
          if (is_video(source, preview)) member.video = true;
          return member;
        }),
      };
    }
    const tasks = sources.map((source, i) => {
      const task = new_task({
        id: batch ? batch.members[i]!.id : `upload:${uuid_v4()}`,
        index: i,
        batch,
        conversationId: job.conversationId,
        file: source,
        previewBlob: preview_of(source)?.blob ?? null,
        filename: source.name,
        size: source.size,
        clientMessageId: client_id,
        submittedAt: submitted,
        quoteMessageId: job.quoteMessageId ?? null,
        voiceDurationMs: voice ? job.voiceDurationMs! : null,
        soundKey: job.soundKey || `send:${uuid_v4()}`,
      });
      this.ctx.tasks.set(task.id, task);
      this.records.publish(task, texts.waiting);
      return task;
    });
    try {
      job.onQueued?.();
    } catch (error) {
      this.ctx.deps.log?.("发送方未能接收排队通知", error);
    }
    if (batch) {
      try {
        await this.runner.ensure_placeholder(tasks[0]!);
      } catch (error) {
        for (const task of tasks) {
          if (task.cancelled) continue;
          task.waitingForPlaceholderRetry = true;
          task.failed = true;
          this.ctx.retries.fail(task.id, error);
          this.records.publish(task, texts.failed, error_text(error, texts.placeholderFailed));
        }
        return;
      }
    }
    for (const task of tasks) await this.runner.run(task);
  };

  retry_failed = (force = false): void => {
    if (this.ctx.disposed) return;
    const now = this.ctx.now();
    for (const task of [...this.ctx.tasks.values()]) {
      if (task.batch && !task.failed && !task.cancelled && this.ctx.placeholders.has(task.clientMessageId)) {
        const last = this.ctx.heartbeat_reported.get(task.clientMessageId) ?? task.submittedAt;
        if (now - last >= HEARTBEAT_MS) {
          this.ctx.heartbeat_reported.set(task.clientMessageId, now);
          this.records.report_placeholder(task, false, undefined, true);
        }
      }
      if (task.retryAsked && !task.running && !task.selecting) {
        task.retryAsked = false;
        // A file the run found it needs is asked for by the row, on the user's next click: a
        // picker opened now, outside any click, would not show.
        if (task.failed && !task.cancelled && !needs_pick(task)) {
          void this.retry(task).catch((error: unknown) => this.records.publish(task, texts.failed, error_text(error, texts.resumeFailed)));
          continue;
        }
      }
      if (task.running || task.selecting || task.cancelled || task.pause.paused) continue;
      const has_source = task.file !== null || (!task.needsSource && (task.session?.completed === true || (task.session?.digest ?? "") !== ""));
      if (!has_source) continue;
      if (task.waitingForPlaceholderRetry && !this.ctx.retries.ready(task.id, force)) continue;
      if (task.waiting || this.ctx.retries.ready(task.id, force)) void this.runner.start(task);
    }
  };

  retry = async (task: TaskState): Promise<void> => {
    if (task.selecting || task.cancelled || this.ctx.disposed) return;
    task.pause.resume();
    if (task.running) {
      // A click on the row as drawn a moment before this run began (a retry by the schedule):
      // remembered, and taken once the run ends failed. A file the row asked for is chosen now,
      // while the click lets the picker show.
      task.retryAsked = true;
      if (!needs_pick(task)) return;
    }
    if (needs_pick(task)) {
      const picked = await this.records.choose_source(task);
      if (!picked) {
        // Dismissed: nothing is retried for this click.
        task.retryAsked = false;
        return;
      }
      // Cancelled, ended, or sent by the run meanwhile: the file is not needed.
      if (task.cancelled || this.ctx.disposed || this.ctx.tasks.get(task.id) !== task) return void picked.release?.();
      task.file = picked;
      task.needsSource = false;
      // Still running: its end takes the retry, now with the file.
      if (task.running) return;
    }
    task.retryAsked = false;
    await this.runner.start(task);
  };

  cancel = (task: TaskState): void => {
    if (task.cancelled) return;
    task.cancelled = true;
    const client_id = task.clientMessageId;
    if (task.batch && this.ctx.placeholders.has(client_id)) {
      this.records.report_placeholder(task, true);
      this.ctx.placeholders.delete(client_id);
    }
    this.ctx.placeholder_message_ids.delete(client_id);
    for (const other of this.ctx.tasks.values()) if (other !== task && other.clientMessageId === client_id) this.cancel(other);
    this.ctx.retries.clear(task.id);
    task.cancelSelection?.();
    task.controller?.abort(abort_error(texts.cancelled));
    task.pause.resume();
    this.records.drop_session(task);
    this.ctx.status.remove(task.id);
    task.cancelSelection = null;
    if (!this.ctx.posting_batches.has(client_id) && !this.ctx.creating_placeholders.has(client_id)) {
      this.ctx.upload_commits.get(client_id)?.release();
      this.ctx.upload_commits.delete(client_id);
    }
    if (!task.running) this.records.forget(task);
  };

  discard_deleted_message = (message_id: string, client_message_id?: string): void => {
    for (const task of [...this.ctx.tasks.values()]) {
      const placeholder = this.ctx.placeholder_message_ids.get(task.clientMessageId);
      if ((client_message_id && task.clientMessageId === client_message_id) || placeholder === message_id) this.cancel(task);
    }
  };

  restore = async (): Promise<void> => {
    const owner = this.ctx.deps.userId;
    const now = this.ctx.now();
    const batches = new Map<string, { batch: UploadBatch; conversationId: string; submittedAt: number; quote: string | null; sound: string; placeholder: string }>();
    for (const record of this.ctx.sessions.of(owner)) {
      if (this.ctx.disposed) return;
      if ([...this.ctx.tasks.values()].some((t) => t.id === record.progressId)) continue;
      // The service drops an upload a day after its last activity; the record goes with it.
      if (now - (record.touchedAt ?? 0) >= UPLOAD_SESSION_IDLE_MS) {
        this.ctx.sessions.remove(record.init.id);
        if (!record.completed) this.records.delete_file(record.init.id);
        continue;
      }
      let key: Uint8Array | null;
      try {
        key = await this.ctx.sealer.open(owner, record.init.id, record.crypto.sealedKey);
      } catch (error) {
        // Not known now (a locked keyring): the record waits for the next start.
        this.ctx.deps.log?.("未能读取上传记录的密钥", error);
        continue;
      }
      const client_id = record.clientMessageId || uuid_v4();
      const batch = record.batch;
      const task = new_task({
        id: record.progressId,
        index: batch ? Math.max(0, batch.members.findIndex((m) => m.id === record.progressId)) : 0,
        batch,
        conversationId: record.conversationId,
        file: null,
        previewBlob: null,
        filename: record.filename,
        size: record.size,
        clientMessageId: client_id,
        submittedAt: record.touchedAt,
        quoteMessageId: record.quoteMessageId,
        voiceDurationMs: record.voiceDurationMs,
        soundKey: record.soundKey || `send:${uuid_v4()}`,
      });
      if (key && key.length === 32) {
        task.session = {
          init: record.init,
          fileKey: key,
          noncePrefix: from_base64url(record.crypto.noncePrefix),
          plainChunkHashes: record.plainChunkHashes,
          verifiedChunks: record.verifiedChunks,
          prefixDigest: record.prefixDigest,
          digest: record.digest,
          completed: record.completed,
          clientImageValidated: record.clientImageValidated,
          mime: record.mime,
          sealedKey: record.crypto.sealedKey,
        };
      } else {
        // A key that no longer opens: the upload starts over with a new one.
        this.ctx.sessions.remove(record.init.id);
        if (!record.completed) this.records.delete_file(record.init.id);
        task.needsSource = true;
      }
      task.failed = true;
      this.ctx.tasks.set(task.id, task);
      if (batch) {
        this.ctx.placeholders.add(client_id);
        if (record.placeholderMessageId) this.ctx.placeholder_message_ids.set(client_id, record.placeholderMessageId);
        if (!batches.has(client_id)) batches.set(client_id, { batch, conversationId: record.conversationId, submittedAt: record.touchedAt, quote: record.quoteMessageId, sound: task.soundKey, placeholder: record.placeholderMessageId });
      }
      const finished = task.session?.completed === true || (task.session?.digest ?? "") !== "";
      if (batch && !finished) this.records.report_placeholder(task, true);
      this.records.publish(task, texts.failed, texts.restored);
      if (finished) this.ctx.retries.fail(task.id, new TypeError(texts.restoreUnconfirmed));
    }
    for (const [client_id, held] of batches) {
      held.batch.members.forEach((member, index) => {
        if (this.ctx.tasks.has(member.id)) return;
        const task = new_task({
          id: member.id,
          index,
          batch: held.batch,
          conversationId: held.conversationId,
          file: null,
          previewBlob: null,
          filename: member.filename,
          size: member.size,
          clientMessageId: client_id,
          submittedAt: held.submittedAt,
          quoteMessageId: held.quote,
          voiceDurationMs: null,
          soundKey: held.sound,
        });
        task.failed = true;
        task.needsSource = true;
        this.ctx.tasks.set(task.id, task);
        this.records.publish(task, texts.failed, texts.restoredNoSession);
      });
    }
  };

  dispose = (): void => {
    if (this.ctx.disposed) return;
    this.ctx.disposed = true;
    this.ctx.commits.dispose();
    this.ctx.picker?.close();
    for (const task of this.ctx.tasks.values()) {
      task.cancelSelection?.();
      task.controller?.abort(abort_error(texts.cancelled));
      task.pause.resume();
    }
  };

  /** The task behind a status record id (the view's actions). */
  task(id: string): TaskState | undefined {
    return this.ctx.tasks.get(id);
  }

  /** Whether an upload of that message runs from this device. */
  uploading(client_message_id: string): boolean {
    return [...this.ctx.tasks.values()].some((t) => t.clientMessageId === client_message_id && !t.cancelled);
  }

  /** Cancels every task of the message (the menu's "取消上传"). */
  cancel_message(client_message_id: string): void {
    const first = [...this.ctx.tasks.values()].find((t) => t.clientMessageId === client_message_id && !t.cancelled);
    if (first) this.cancel(first);
  }
}
