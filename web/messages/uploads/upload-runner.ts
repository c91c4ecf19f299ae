// Running one upload task: the placeholder posted first for a batch, the pause and cancel
// checkpoints, the group-picture check, the chunk upload (chunk-upload.ts) and the confirmation,
// and, once every member of its message is confirmed, the final post of the message.
import { is_api_error } from "../../service/client/api-error";
import type { MessageRecord } from "../../service/client/message-wire";
import { error_text } from "../model/error-text";
import type { CommitSlot } from "../model/chat-core-seams";
import { picked_file_digest } from "../../files/intake/digest";
import { is_native_source } from "../../files/intake/sources";
import { CHUNK_SIZE, check_file_size } from "../../files/transfers/chunk-layout";
import { abort_error } from "../../files/transfers/transfer-errors";
import { needs_image_check, validate_group_image } from "./image-check";
import { ChunkUpload } from "./chunk-upload";
import { ContentChangedError, member_changed_text, pending_mime, POST_TIMEOUT_MS, RUNNING_TASKS, text_error_changed, texts, type UploadContext, type UploadSession, type TaskState } from "./upload-model";
import type { UploadRecords } from "./upload-status";

export class UploadRunner {
  private readonly chunks: ChunkUpload;
  private retry_queued = false;

  constructor(
    private readonly ctx: UploadContext,
    private readonly records: UploadRecords,
    /** The manager's pass over the failed and waiting tasks. */
    private readonly retry_failed: (force: boolean) => void,
  ) {
    this.chunks = new ChunkUpload(ctx, records, { checkpoint: (task, signal) => this.checkpoint(task, signal), complete: (task, session) => this.complete(task, session) });
  }

  private running_count(): number {
    let n = 0;
    for (const task of this.ctx.tasks.values()) if (task.running) n++;
    return n;
  }

  /** A task that waited for its placeholder posts it first; any other runs. */
  async start(task: TaskState): Promise<void> {
    if (task.waitingForPlaceholderRetry) {
      try {
        await this.ensure_placeholder(task);
      } catch (error) {
        this.ctx.retries.fail(task.id, error);
        this.records.publish(task, texts.failed, error_text(error, texts.placeholderFailed));
        return;
      }
    }
    await this.run(task);
  }

  async ensure_placeholder(task: TaskState): Promise<void> {
    if (!task.batch) return;
    const client_id = task.clientMessageId;
    if (this.ctx.placeholders.has(client_id)) return;
    const running = this.ctx.creating_placeholders.get(client_id);
    if (running) return running;
    const batch = task.batch;
    const work = (async () => {
      const slot = this.ctx.commits.reserve_message_commit(task.conversationId);
      this.ctx.upload_commits.set(client_id, slot);
      try {
        if (!(await slot.ready) || task.cancelled) throw abort_error(texts.cancelled);
        const body: Record<string, unknown> = {
          clientMessageId: client_id,
          quoteMessageId: task.quoteMessageId,
          pendingFiles: batch.members.map((m) => ({
            filename: m.filename,
            size: m.size,
            mime: pending_mime(m),
            imageWidth: m.image?.imageWidth ?? 0,
            imageHeight: m.image?.imageHeight ?? 0,
            imagePreview: m.image?.imagePreview ?? "",
          })),
        };
        if (batch.text !== "") body.text = batch.text;
        const reply = (await this.ctx.request(`/conversations/${encodeURIComponent(task.conversationId)}/messages`, {
          method: "POST",
          body,
          signal: AbortSignal.timeout(POST_TIMEOUT_MS),
        })) as { message?: MessageRecord } | null;
        const message = reply?.message;
        if (message?.id) this.ctx.placeholder_message_ids.set(client_id, message.id);
        if (message) this.ctx.deps.onSent(message);
        this.ctx.placeholders.add(client_id);
        if (task.cancelled) {
          this.records.report_placeholder(task, true);
          this.ctx.placeholders.delete(client_id);
          return;
        }
        for (const other of this.ctx.tasks.values()) {
          if (other.clientMessageId !== client_id || !other.waitingForPlaceholderRetry) continue;
          other.waitingForPlaceholderRetry = false;
          other.failed = false;
          other.waiting = true;
          this.ctx.retries.clear(other.id);
          if (!other.running) this.records.publish(other, texts.waiting);
        }
      } finally {
        slot.release();
        if (this.ctx.upload_commits.get(client_id) === slot) this.ctx.upload_commits.delete(client_id);
      }
    })();
    this.ctx.creating_placeholders.set(client_id, work);
    try {
      await work;
    } finally {
      this.ctx.creating_placeholders.delete(client_id);
    }
  }

  checkpoint(task: TaskState, signal: AbortSignal): Promise<void> {
    const stop = () => {
      if (task.cancelled || this.ctx.disposed) throw abort_error(texts.cancelled);
    };
    stop();
    return task.pause.wait(signal).then(stop, (error: unknown) => {
      stop();
      throw error;
    });
  }

  async run(task: TaskState): Promise<void> {
    if (task.running || task.cancelled || this.ctx.disposed) return;
    if (this.running_count() >= RUNNING_TASKS) {
      task.waiting = true;
      this.records.publish(task, texts.waiting);
      return;
    }
    task.running = true;
    task.waiting = false;
    const controller = (task.controller = new AbortController());
    const signal = controller.signal;
    const started = this.ctx.now();
    task.phase = texts.phasePreparing;
    this.records.publish(task, texts.uploading);
    try {
      await this.checkpoint(task, signal);
      if (task.batch) {
        await this.ensure_placeholder(task);
        if (task.failed) {
          task.failed = false;
          const members = [...this.ctx.tasks.values()].filter((t) => t.clientMessageId === task.clientMessageId);
          if (!members.some((t) => t.failed)) this.records.report_placeholder(task, false);
        }
      }
      await this.checkpoint(task, signal);
      check_file_size(task.size);
      if (task.file) check_file_size(task.file.size);

      const session = task.session;
      if (session && (session.init.chunkSize !== CHUNK_SIZE || (!session.completed && session.plainChunkHashes.length !== session.init.chunkCount))) {
        this.records.drop_session(task);
      }

      await this.image_check(task, signal);

      if (task.session && task.session.digest !== "" && !task.session.completed) {
        task.phase = texts.phaseConfirming;
        this.records.publish(task, texts.uploading, "", task.size);
        try {
          await this.complete(task, task.session);
        } catch (error) {
          if (!(is_api_error(error) && error.code === "missing_chunks")) throw error;
          if (!task.file) task.needsSource = true;
        }
      }
      await this.checkpoint(task, signal);
      if (!task.session?.completed) await this.chunks.upload(task, signal, started);

      task.phase = texts.phaseSending;
      const members = task.batch ? [...this.ctx.tasks.values()].filter((t) => t.clientMessageId === task.clientMessageId) : [task];
      const all_there = !task.batch || task.batch.members.every((m) => members.some((t) => t.id === m.id));
      if (!all_there || members.some((t) => t.cancelled || !t.session?.completed)) {
        task.phase = texts.phaseWaitingOthers;
        this.records.publish(task, texts.uploading, "", task.size);
        return;
      }
      if (this.ctx.sending_batches.has(task.clientMessageId)) return;
      this.records.publish(task, texts.uploading, "", task.size);
      await this.send(task, members, signal);
    } catch (error) {
      this.ctx.retries.fail(task.id, error);
      if (text_error_changed(error)) {
        task.file?.release?.();
        task.file = null;
        task.validated = null;
        task.needsSource = true;
      }
      if (task.cancelled || this.ctx.disposed) {
        if (task.cancelled) this.records.forget(task);
      } else {
        task.failed = true;
        this.records.report_placeholder(task, true);
        this.records.publish(task, texts.failed, error_text(error, texts.sendFailed));
      }
    } finally {
      task.running = false;
      task.controller = null;
      if (task.cancelled) this.records.forget(task);
      this.queue_retry();
    }
  }

  private queue_retry(): void {
    if (this.retry_queued) return;
    this.retry_queued = true;
    queueMicrotask(() => {
      this.retry_queued = false;
      this.retry_failed(false);
    });
  }

  private async attachment_policy(conversation_id: string, signal: AbortSignal): Promise<boolean> {
    const reply = (await this.ctx.request(`/conversations/${encodeURIComponent(conversation_id)}/attachment-policy`, { signal })) as { imageOnly?: unknown } | null;
    if (typeof reply?.imageOnly !== "boolean") throw new Error(texts.policyUnreadable);
    return reply.imageOnly;
  }

  private check_subject(task: TaskState) {
    const member = task.batch?.members.find((m) => m.id === task.id);
    return {
      validated: task.session?.clientImageValidated === true || task.validated !== null,
      sessionMime: task.session?.mime ?? "",
      sourceType: task.file?.type ?? "",
      memberMime: member?.mime ?? "",
      voice: task.voiceDurationMs !== null,
    };
  }

  private async validate(task: TaskState, signal: AbortSignal): Promise<void> {
    if (!task.file) {
      task.needsSource = true;
      throw new Error(texts.needSourceForCheck);
    }
    task.validated = await validate_group_image(task.file, signal, this.ctx.deps.decodeImage);
    const session = task.session;
    if (session?.digest) {
      if ((await picked_file_digest(task.validated.file)) !== session.digest) throw new ContentChangedError(texts.mismatch);
      session.clientImageValidated = true;
      await this.records.store_session(task);
    }
  }

  private async image_check(task: TaskState, signal: AbortSignal): Promise<void> {
    if (task.session?.clientImageValidated || task.validated) return;
    if (!(await this.attachment_policy(task.conversationId, signal))) return;
    if (!needs_image_check(this.check_subject(task))) return;
    await this.validate(task, signal);
  }

  async complete(task: TaskState, session: UploadSession): Promise<void> {
    await this.ctx.request(`/files/${encodeURIComponent(session.init.id)}/complete`, { method: "POST", body: { blake3: session.digest } });
    session.completed = true;
    await this.records.store_session(task);
  }

  private async send(task: TaskState, members: TaskState[], signal: AbortSignal): Promise<void> {
    const client_id = task.clientMessageId;
    this.ctx.sending_batches.add(client_id);
    let slot: CommitSlot | null = null;
    try {
      if (members.some((t) => !t.session?.clientImageValidated && !t.validated)) {
        if (await this.attachment_policy(task.conversationId, signal)) {
          for (const member of members) {
            if (!needs_image_check(this.check_subject(member))) continue;
            if (!member.file) {
              member.needsSource = true;
              member.failed = true;
              this.records.publish(member, texts.failed, texts.needSourceForCheck);
              throw new Error(texts.batchUnchecked);
            }
            try {
              member.validated = await validate_group_image(member.file, signal, this.ctx.deps.decodeImage);
              if ((await picked_file_digest(member.validated.file)) !== member.session!.digest) throw new Error("changed");
            } catch {
              throw new ContentChangedError(member_changed_text(member.filename));
            }
            member.session!.clientImageValidated = true;
            await this.records.store_session(member);
          }
        }
      }
      if (!task.batch) {
        slot = this.ctx.commits.reserve_message_commit(task.conversationId);
        this.ctx.upload_commits.set(client_id, slot);
        if (!(await slot.ready)) return;
      }
      const body: Record<string, unknown> = { clientMessageId: client_id, quoteMessageId: task.quoteMessageId };
      const images: Record<string, unknown>[] = [];
      if (task.batch) {
        const batch = task.batch;
        const ordered = batch.members.map((m) => members.find((t) => t.id === m.id)!);
        body.fileIds = ordered.map((t) => t.session!.init.id);
        if (batch.text !== "") body.text = batch.text;
        batch.members.forEach((m, i) => {
          if (m.image) images.push({ fileId: ordered[i]!.session!.init.id, imageWidth: m.image.imageWidth, imageHeight: m.image.imageHeight, imagePreview: m.image.imagePreview });
        });
      } else {
        body.fileId = task.session!.init.id;
      }
      if (task.voiceDurationMs !== null) body.voiceDurationMs = task.voiceDurationMs;
      if (images.length > 0) body.images = images;
      this.ctx.posting_batches.add(client_id);
      let reply: { message?: MessageRecord } | null;
      try {
        reply = (await this.ctx.request(`/conversations/${encodeURIComponent(task.conversationId)}/messages`, {
          method: "POST",
          body,
          signal: AbortSignal.timeout(POST_TIMEOUT_MS),
        })) as { message?: MessageRecord } | null;
      } finally {
        this.ctx.posting_batches.delete(client_id);
      }
      if (task.cancelled || this.ctx.disposed) return;
      for (const member of members) {
        const blob = member.previewBlob;
        if (blob && member.file && !is_native_source(member.file) && (blob as unknown) === (member.file as unknown)) {
          this.records.cache_picture(member.session!.init.id, blob);
        }
      }
      slot?.release();
      this.ctx.upload_commits.delete(client_id);
      this.ctx.placeholders.delete(client_id);
      this.ctx.placeholder_message_ids.delete(client_id);
      const message = reply?.message;
      if (message) this.ctx.deps.onSent(message);
      this.ctx.deps.playSound?.("发送消息", task.soundKey);
      for (const member of members) {
        this.ctx.retries.clear(member.id);
        if (member.session) this.ctx.sessions.remove(member.session.init.id);
        this.ctx.status.remove(member.id);
        member.file?.release?.();
        member.file = null;
        this.ctx.tasks.delete(member.id);
      }
      this.ctx.progress_reported.delete(client_id);
      this.ctx.heartbeat_reported.delete(client_id);
    } finally {
      this.ctx.sending_batches.delete(client_id);
      if (slot) {
        slot.release();
        if (this.ctx.upload_commits.get(client_id) === slot) this.ctx.upload_commits.delete(client_id);
      }
    }
  }
}
