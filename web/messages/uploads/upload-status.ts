// The sessions, sources and status of uploads: the stored session of each task (its key sealed for
// the user), the service's file dropped with it, the resume picker that takes only the original
// file, the placeholder's progress reports and the status record the view reads, with its actions.
import { to_base64url } from "../../service/client/base64url";
import { error_text } from "../model/error-text";
import { picked_file_digest } from "../../files/intake/digest";
import type { FileSource } from "../../files/intake/sources";
import { acquire_busy_token } from "../../files/transfer-status";
import { memory_file_cache } from "../../files/memory-file-cache";
import type { StoredBatch, UploadSessionRecord } from "./upload-sessions";
import { pick_file } from "./file-picker";
import { needs_pick, pending_mime, PROGRESS_REPORT_MS, REPORT_TIMEOUT_MS, texts, type UploadContext, type UploadStatusRecord, type TaskState } from "./upload-model";

/** What a status record's actions and a late pick call back into. */
export interface UploadActions {
  cancel(task: TaskState): void;
  retry(task: TaskState): Promise<void>;
  start(task: TaskState): Promise<void>;
}

export class UploadRecords {
  constructor(
    private readonly ctx: UploadContext,
    private readonly actions: UploadActions,
  ) {}

  async store_session(task: TaskState): Promise<void> {
    const s = task.session;
    if (!s || task.cancelled) return;
    const sealed = (s.sealedKey ??= await this.ctx.sealer.seal(this.ctx.deps.userId, s.init.id, s.fileKey));
    if (task.cancelled || task.session !== s) return;
    const batch: StoredBatch | null = task.batch ? { clientMessageId: task.batch.clientMessageId, text: task.batch.text, members: task.batch.members } : null;
    const record: UploadSessionRecord = {
      init: s.init,
      crypto: { sealedKey: sealed, noncePrefix: to_base64url(s.noncePrefix), envelopes: [] },
      plainChunkHashes: s.plainChunkHashes,
      verifiedChunks: s.verifiedChunks,
      prefixDigest: s.prefixDigest,
      digest: s.digest,
      completed: s.completed,
      clientImageValidated: s.clientImageValidated,
      mime: s.mime,
      batch,
      progressId: task.id,
      placeholderMessageId: this.ctx.placeholder_message_ids.get(task.clientMessageId) ?? "",
      conversationId: task.conversationId,
      clientMessageId: task.clientMessageId,
      quoteMessageId: task.quoteMessageId,
      voiceDurationMs: task.voiceDurationMs,
      soundKey: task.soundKey,
      ownerId: this.ctx.deps.userId,
      filename: task.filename,
      size: task.size,
      touchedAt: this.ctx.now(),
    };
    this.ctx.sessions.put(record);
  }

  drop_session(task: TaskState): void {
    const s = task.session;
    if (!s) return;
    try {
      this.ctx.sessions.remove(s.init.id);
    } catch (error) {
      this.ctx.deps.log?.("未能移除上传记录", error);
    }
    if (!s.completed) this.delete_file(s.init.id);
    task.session = null;
  }

  delete_file(file_id: string): void {
    this.ctx.request(`/files/${encodeURIComponent(file_id)}`, { method: "DELETE" }).catch(() => undefined);
  }

  forget(task: TaskState): void {
    task.file?.release?.();
    task.file = null;
    this.ctx.tasks.delete(task.id);
  }

  cache_picture(file_id: string, blob: Blob): void {
    if (this.ctx.deps.cachePicture) return this.ctx.deps.cachePicture(file_id, blob);
    if (this.ctx.deps.sessionId) memory_file_cache.put(memory_file_cache.capture(this.ctx.deps.sessionId), file_id, blob);
  }

  report_placeholder(task: TaskState, failed: boolean, progress?: number, heartbeat?: boolean): void {
    if (!task.batch || !this.ctx.placeholders.has(task.clientMessageId)) return;
    const body = { clientMessageId: task.clientMessageId, failed, progress: progress ?? null, heartbeat: heartbeat ?? false };
    this.ctx.request(`/conversations/${encodeURIComponent(task.conversationId)}/attachment-upload`, { method: "PATCH", body, signal: AbortSignal.timeout(REPORT_TIMEOUT_MS) }).catch(() => undefined);
  }

  /** The file the user chose for a task, or null (none, or not the original: the row says so). */
  private async accept_source(task: TaskState, file: File | null): Promise<FileSource | null> {
    if (!file) return null;
    const digest = task.session?.digest ?? "";
    if (file.name !== task.filename || file.size !== task.size || (digest !== "" && (await picked_file_digest(file)) !== digest)) {
      this.publish(task, texts.failed, texts.wrongPick);
      return null;
    }
    return file;
  }

  async choose_source(task: TaskState): Promise<FileSource | null> {
    this.ctx.picker?.close();
    // A choice that comes after the picker was dismissed still resumes the task.
    const late = async (file: File) => {
      if (task.cancelled || task.running || task.selecting || this.ctx.disposed) return;
      const chosen = await this.accept_source(task, file);
      if (!chosen || task.cancelled) return;
      task.file = chosen;
      task.needsSource = false;
      await this.actions.start(task);
    };
    const pick = (this.ctx.picker = (this.ctx.deps.pickFile ?? pick_file)((file) => void late(file)));
    const release = (this.ctx.deps.acquireBusy ?? acquire_busy_token)();
    task.selecting = true;
    task.cancelSelection = pick.close;
    try {
      return await this.accept_source(task, await pick.file);
    } finally {
      task.selecting = false;
      release();
    }
  }

  private batch_progress(task: TaskState): number {
    let total = 0;
    let done = 0;
    for (const member of task.batch!.members) {
      const t = this.ctx.tasks.get(member.id);
      total += member.size;
      done += Math.min(member.size, t?.transferred ?? 0);
    }
    return total > 0 ? Math.min(99, Math.floor((100 * done) / total)) : 0;
  }

  publish(task: TaskState, status: string, error = "", transferred = task.transferred, speed = 0): void {
    task.transferred = transferred;
    task.speed = speed;
    if (task.batch && this.ctx.placeholders.has(task.clientMessageId) && status === texts.uploading && transferred > 0) {
      const now = this.ctx.now();
      const last = this.ctx.progress_reported.get(task.clientMessageId);
      if (last === undefined || now - last >= PROGRESS_REPORT_MS) {
        this.ctx.progress_reported.set(task.clientMessageId, now);
        this.report_placeholder(task, false, this.batch_progress(task));
      }
    }
    if (task.cancelled) return;
    const member = task.batch?.members.find((m) => m.id === task.id);
    const paused = task.pause.paused && status !== texts.failed;
    const record: Partial<UploadStatusRecord> & { id: string } = {
      id: task.id,
      conversationId: task.conversationId,
      filename: task.filename,
      messageGroupId: task.clientMessageId,
      submittedAt: task.submittedAt,
      messageText: task.batch?.text ?? "",
      messageIndex: task.index,
      image: member?.image,
      video: member?.video === true,
      imageBlob: task.previewBlob,
      voiceDurationMs: task.voiceDurationMs ?? undefined,
      size: task.size,
      transferred,
      speed,
      outgoing: true,
      phase: status === texts.uploading && !paused ? task.phase : "",
      status: paused ? texts.paused : status,
      mime: member ? pending_mime(member) : "audio/mpeg",
      imageWidth: member?.image?.imageWidth ?? 0,
      imageHeight: member?.image?.imageHeight ?? 0,
      error,
      persistent: true,
      retryLabel: needs_pick(task) ? texts.pickLabel : texts.retryLabel,
      cancel: () => this.actions.cancel(task),
      pause: () => {
        task.pause.pause();
        this.publish(task, texts.uploading);
      },
      resume: () => {
        task.pause.resume();
        if (task.running) this.publish(task, texts.uploading);
        else void this.actions.retry(task);
      },
      retry: () => {
        this.actions.retry(task).catch((e: unknown) => this.publish(task, texts.failed, error_text(e, texts.resumeFailed)));
      },
    };
    this.ctx.status.merge(record);
  }
}
