// Sends file messages: a placeholder that announces the pending files at once, encrypted chunk
// uploads that resume from the stored session, the confirmation with the whole-file digest and
// the final post naming the files (or one voice message). One manager per signed-in session.
import { api_request } from "../../service/client/api";
import { ApiError, is_api_error } from "../../service/client/api-error";
import { from_base64url, to_base64url } from "../../service/client/base64url";
import { import_chunk_key, new_file_key, seal_chunk } from "../../service/keys/chunk-cipher";
import { incremental_blake3, type Blake3Hasher } from "../../service/keys/incremental-blake3";
import { uuid_v4 } from "../../bridge/uuid";
import type { MessageRecord } from "../../service/client/message-wire";
import { error_text } from "../model/error-text";
import { CommitSlots } from "../compose/send-rules";
import { RetrySchedule } from "../compose/retry-schedule";
import type { CommitSlot, DraftAttachment } from "../model/chat-core-seams";
import { picked_file_digest } from "../../files/intake/digest";
import { attachment_previews, type PreviewInfo } from "../../files/intake/previews";
import { is_native_source, type FileSource } from "../../files/intake/sources";
import { CHUNK_SIZE, check_file_size, chunk_count, plain_length, SEAL_OVERHEAD } from "../../files/transfers/chunk-layout";
import { interpolate_progress, PauseGate, run_bounded, UPLOADS_IN_FLIGHT, with_transfer_slot } from "../../files/transfers/scheduling";
import { transfer_chunk } from "../../files/transfers/transfer-chunk";
import { abort_error } from "../../files/transfers/transfer-errors";
import { acquire_busy_token, transfer_status_merge, transfer_status_remove, type TransferStatus } from "../../files/transfer-status";
import { memory_file_cache } from "../../files/memory-file-cache";
import { needs_image_check, validate_group_image, type ImageDecoder, type ValidatedImage } from "./image-check";
import { page_key_sealer, type UploadKeySealer } from "./upload-keys";
import { page_storage, UPLOAD_SESSION_IDLE_MS, UploadSessionStore, type KeyValueStorage, type StoredBatch, type UploadSessionRecord } from "./upload-sessions";
import { pick_file, type FilePick } from "./file-picker";

export const MAX_BATCH_FILES = 20;
export const RUNNING_TASKS = 3;
export const PREVIEW_BUDGET = 80 * 1024;
export const PROGRESS_REPORT_MS = 2_000;
export const HEARTBEAT_MS = 60_000;
export const POST_TIMEOUT_MS = 15_000;
export const REPORT_TIMEOUT_MS = 5_000;

export const texts = {
  tooMany: "一次最多发送 20 个附件",
  waiting: "等待发送",
  uploading: "上传中",
  paused: "已暂停",
  failed: "失败",
  cancelled: "上传已取消",
  placeholderFailed: "无法发送附件，请重试",
  needSource: "请重新选择原文件",
  needSourceForCheck: "请重新选择原文件，以校验附件类型",
  changed: "原文件内容已变化，请重新选择原文件",
  mismatch: "原文件内容不一致，请重新选择原文件",
  layoutChanged: "上传分片配置已变化，请重新发送文件",
  policyUnreadable: "无法读取会话附件权限，请重试",
  batchUnchecked: "有附件尚未完成类型校验，请重新选择原文件",
  wrongPick: "请选择内容相同的原文件以继续上传",
  sendFailed: "文件发送失败，请重试",
  resumeFailed: "无法继续上传，请重试",
  restored: "上传尚未完成，请继续上传",
  restoredNoSession: "请选择原文件以继续上传",
  restoreUnconfirmed: "恢复未确认的发送",
  chunkFailed: "分片上传失败",
  phasePreparing: "准备上传中",
  phaseVerifying: "校验上传文件中",
  phaseConfirming: "确认上传中",
  phaseSending: "发送消息中",
  phaseWaitingOthers: "等待其余附件上传",
  retryLabel: "继续上传",
  pickLabel: "重新选择原文件",
} as const;

export const member_changed_text = (filename: string) => `「${filename}」的原文件内容已变化，请重新发送`;

/** The source's content differs from what the session recorded. */
export class ContentChangedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ContentChangedError";
  }
}

export interface BatchMember {
  id: string;
  filename: string;
  size: number;
  mime: string;
  image?: { imageWidth: number; imageHeight: number; imagePreview: string };
  video?: boolean;
}

export interface UploadBatch {
  clientMessageId: string;
  text: string;
  members: BatchMember[];
}

interface Session {
  init: { id: string; chunkSize: number; chunkCount: number };
  fileKey: Uint8Array;
  noncePrefix: Uint8Array;
  plainChunkHashes: string[];
  verifiedChunks: number;
  prefixDigest: string;
  digest: string;
  completed: boolean;
  clientImageValidated: boolean;
  mime: string;
  /** The key as the sealer gave it back, made once per session. */
  sealedKey?: string;
}

export interface UploadTask {
  id: string;
  index: number;
  batch: UploadBatch | null;
  conversationId: string;
  file: FileSource | null;
  /** The draft's preview blob of a picked picture. */
  previewBlob: Blob | null;
  filename: string;
  size: number;
  clientMessageId: string;
  submittedAt: number;
  quoteMessageId: string | null;
  voiceDurationMs: number | null;
  soundKey: string;
  session: Session | null;
  pause: PauseGate;
  controller: AbortController | null;
  transferred: number;
  speed: number;
  phase: string;
  running: boolean;
  waiting: boolean;
  cancelled: boolean;
  failed: boolean;
  needsSource: boolean;
  selecting: boolean;
  waitingForPlaceholderRetry: boolean;
  validated: ValidatedImage | null;
  cancelSelection: (() => void) | null;
}

/** What the view reads of an upload, with its actions. */
export interface UploadStatusRecord extends TransferStatus {
  messageGroupId: string;
  messageIndex: number;
  submittedAt: number;
  messageText: string;
  cancel: () => void;
  pause: () => void;
  resume: () => void;
  retry: () => void;
}

export interface UploadJob {
  conversationId: string;
  sources: readonly (DraftAttachment | FileSource)[];
  quoteMessageId?: string | null;
  voiceDurationMs?: number;
  soundKey?: string;
  caption?: string;
  clientMessageId?: string;
}

export interface UploadManagerDeps {
  userId: string;
  /** The sign-in session: a sent picture goes into the memory file cache under its lease. */
  sessionId?: string;
  onSent: (message: MessageRecord) => void;
  request?: (path: string, options: { method?: string; body?: unknown; signal?: AbortSignal }) => Promise<unknown>;
  now?: () => number;
  sealer?: UploadKeySealer;
  storage?: () => KeyValueStorage | null;
  status?: { merge: (record: Partial<TransferStatus> & { id: string }) => void; remove: (id: string) => void };
  playSound?: (kind: "发送消息", key: string) => void;
  pickFile?: (on_late: (file: File) => void) => FilePick;
  acquireBusy?: () => () => void;
  decodeImage?: ImageDecoder;
  log?: (message: string, error: unknown) => void;
  /** Test hook: whether chunk PUTs report progress as they go (XMLHttpRequest). */
  streamProgress?: boolean;
  /** The session's memory-cache lease for a sent picture, when the cache is bound. */
  cachePicture?: (file_id: string, blob: Blob) => void;
}

const source_of = (entry: DraftAttachment | FileSource): FileSource => {
  const maybe = entry as DraftAttachment;
  if (maybe && typeof maybe === "object" && "source" in maybe && maybe.source && typeof (maybe.source as FileSource).slice === "function") return maybe.source as FileSource;
  return entry as FileSource;
};

const is_video = (source: FileSource, preview: PreviewInfo | undefined) => preview?.video === true || source.type.startsWith("video/");

/** Each member's preview within PREVIEW_BUDGET: compact previews first, then full video previews while the difference fits. */
export function budget_previews(previews: readonly (PreviewInfo | undefined)[]): string[] {
  const chosen = previews.map((p) => (p ? (p.video ? (p.compactPreview ?? "") : p.imagePreview) : ""));
  let left = PREVIEW_BUDGET - chosen.reduce((sum, text) => sum + text.length, 0);
  previews.forEach((p, i) => {
    if (!p?.video) return;
    const extra = p.imagePreview.length - chosen[i]!.length;
    if (extra > 0 && extra <= left) {
      chosen[i] = p.imagePreview;
      left -= extra;
    }
  });
  return chosen;
}

/** The type a placeholder announces: the preview's JPEG for pictures, MP4 for videos. */
export function pending_mime(member: BatchMember): string {
  if (member.video) return "video/mp4";
  if (member.image) return "image/jpeg";
  return member.mime || "application/octet-stream";
}

const hash_text = (bytes: Uint8Array) => to_base64url(incremental_blake3().update(bytes).digest());
const running_digest = (hasher: Blake3Hasher) => to_base64url(hasher.clone().digest());

function text_error_changed(error: unknown): boolean {
  if (error instanceof ContentChangedError) return true;
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message.includes("文件内容已变化");
}

async function read_slice(source: FileSource, index: number, size: number): Promise<Uint8Array<ArrayBuffer>> {
  const start = index * CHUNK_SIZE;
  const length = plain_length(size, index);
  const bytes = new Uint8Array(await source.slice(start, start + length).arrayBuffer());
  if (bytes.byteLength !== length) throw new ContentChangedError(texts.changed);
  return bytes;
}

export class UploadManager {
  private readonly tasks = new Map<string, UploadTask>();
  private readonly retries: RetrySchedule;
  private readonly placeholders = new Set<string>();
  private readonly placeholderMessageIds = new Map<string, string>();
  private readonly creatingPlaceholders = new Map<string, Promise<void>>();
  private readonly commits = new CommitSlots();
  private readonly uploadCommits = new Map<string, CommitSlot>();
  private readonly sendingBatches = new Set<string>();
  private readonly postingBatches = new Set<string>();
  private readonly progressReported = new Map<string, number>();
  private readonly heartbeatReported = new Map<string, number>();
  private readonly sessions: UploadSessionStore;
  private readonly request: NonNullable<UploadManagerDeps["request"]>;
  private readonly now: () => number;
  private readonly sealer: UploadKeySealer;
  private readonly status: NonNullable<UploadManagerDeps["status"]>;
  private disposed = false;
  private retry_queued = false;
  /** The open (or dismissed) resume picker; one at a time. */
  private picker: FilePick | null = null;

  constructor(private readonly deps: UploadManagerDeps) {
    this.now = deps.now ?? Date.now;
    this.retries = new RetrySchedule(this.now);
    this.request = deps.request ?? ((path, options) => api_request(path, options));
    this.sealer = deps.sealer ?? page_key_sealer();
    this.sessions = new UploadSessionStore(deps.storage ?? page_storage);
    this.status = deps.status ?? { merge: transfer_status_merge, remove: transfer_status_remove };
  }

  // ---- the chat core's side -----------------------------------------------------------------

  reserveMessageCommit = (conversation_id: string): CommitSlot => this.commits.reserveMessageCommit(conversation_id);

  enqueue = async (job: UploadJob): Promise<void> => {
    if (this.disposed) return;
    const sources = job.sources.map(source_of);
    if (sources.length > MAX_BATCH_FILES) throw new Error(texts.tooMany);
    if (sources.length === 0) return;
    for (const source of sources) check_file_size(source.size);
    const client_id = job.clientMessageId || uuid_v4();
    const voice = typeof job.voiceDurationMs === "number" && job.voiceDurationMs > 0;
    const submitted = this.now();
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
      const task = this.new_task({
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
      this.tasks.set(task.id, task);
      this.publish(task, texts.waiting);
      return task;
    });
    if (batch) {
      try {
        await this.ensure_placeholder(tasks[0]!);
      } catch (error) {
        for (const task of tasks) {
          if (task.cancelled) continue;
          task.waitingForPlaceholderRetry = true;
          task.failed = true;
          this.retries.fail(task.id, error);
          this.publish(task, texts.failed, error_text(error, texts.placeholderFailed));
        }
        return;
      }
    }
    for (const task of tasks) await this.run(task);
  };

  retryFailed = (force = false): void => {
    if (this.disposed) return;
    const now = this.now();
    for (const task of [...this.tasks.values()]) {
      if (task.batch && !task.failed && !task.cancelled && this.placeholders.has(task.clientMessageId)) {
        const last = this.heartbeatReported.get(task.clientMessageId) ?? task.submittedAt;
        if (now - last >= HEARTBEAT_MS) {
          this.heartbeatReported.set(task.clientMessageId, now);
          this.report_placeholder(task, false, undefined, true);
        }
      }
      if (task.running || task.selecting || task.cancelled || task.pause.paused) continue;
      const has_source = task.file !== null || (!task.needsSource && (task.session?.completed === true || (task.session?.digest ?? "") !== ""));
      if (!has_source) continue;
      if (task.waitingForPlaceholderRetry && !this.retries.ready(task.id, force)) continue;
      if (task.waiting || this.retries.ready(task.id, force)) void this.start(task);
    }
  };

  retry = async (task: UploadTask): Promise<void> => {
    if (task.running || task.selecting || task.cancelled || this.disposed) return;
    task.pause.resume();
    const completed = task.session?.completed === true || (task.session?.digest ?? "") !== "";
    if (!task.file && (task.needsSource || !completed)) {
      const picked = await this.choose_source(task);
      if (!picked) return;
      task.file = picked;
      task.needsSource = false;
    }
    await this.start(task);
  };

  cancel = (task: UploadTask): void => {
    if (task.cancelled) return;
    task.cancelled = true;
    const client_id = task.clientMessageId;
    if (task.batch && this.placeholders.has(client_id)) {
      this.report_placeholder(task, true);
      this.placeholders.delete(client_id);
    }
    this.placeholderMessageIds.delete(client_id);
    for (const other of this.tasks.values()) if (other !== task && other.clientMessageId === client_id) this.cancel(other);
    this.retries.clear(task.id);
    task.cancelSelection?.();
    task.controller?.abort(abort_error(texts.cancelled));
    task.pause.resume();
    this.drop_session(task);
    this.status.remove(task.id);
    task.cancelSelection = null;
    if (!this.postingBatches.has(client_id) && !this.creatingPlaceholders.has(client_id)) {
      this.uploadCommits.get(client_id)?.release();
      this.uploadCommits.delete(client_id);
    }
    if (!task.running) this.forget(task);
  };

  discardDeletedMessage = (message_id: string, client_message_id?: string): void => {
    for (const task of [...this.tasks.values()]) {
      const placeholder = this.placeholderMessageIds.get(task.clientMessageId);
      if ((client_message_id && task.clientMessageId === client_message_id) || placeholder === message_id) this.cancel(task);
    }
  };

  restore = async (): Promise<void> => {
    const owner = this.deps.userId;
    const now = this.now();
    const batches = new Map<string, { batch: UploadBatch; conversationId: string; submittedAt: number; quote: string | null; sound: string; placeholder: string }>();
    for (const record of this.sessions.of(owner)) {
      if (this.disposed) return;
      if ([...this.tasks.values()].some((t) => t.id === record.progressId)) continue;
      // The service drops an upload a day after its last activity; the record goes with it.
      if (now - (record.touchedAt ?? 0) >= UPLOAD_SESSION_IDLE_MS) {
        this.sessions.remove(record.init.id);
        if (!record.completed) this.delete_file(record.init.id);
        continue;
      }
      let key: Uint8Array | null;
      try {
        key = await this.sealer.open(owner, record.init.id, record.crypto.sealedKey);
      } catch (error) {
        // Not known now (a locked keyring): the record waits for the next start.
        this.deps.log?.("未能读取上传记录的密钥", error);
        continue;
      }
      const client_id = record.clientMessageId || uuid_v4();
      const batch = record.batch ? (record.batch as UploadBatch) : null;
      const task = this.new_task({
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
        this.sessions.remove(record.init.id);
        if (!record.completed) this.delete_file(record.init.id);
        task.needsSource = true;
      }
      task.failed = true;
      this.tasks.set(task.id, task);
      if (batch) {
        this.placeholders.add(client_id);
        if (record.placeholderMessageId) this.placeholderMessageIds.set(client_id, record.placeholderMessageId);
        if (!batches.has(client_id)) batches.set(client_id, { batch, conversationId: record.conversationId, submittedAt: record.touchedAt, quote: record.quoteMessageId, sound: task.soundKey, placeholder: record.placeholderMessageId });
      }
      const finished = task.session?.completed === true || (task.session?.digest ?? "") !== "";
      if (batch && !finished) this.report_placeholder(task, true);
      this.publish(task, texts.failed, texts.restored);
      if (finished) this.retries.fail(task.id, new TypeError(texts.restoreUnconfirmed));
    }
    for (const [client_id, held] of batches) {
      held.batch.members.forEach((member, index) => {
        if (this.tasks.has(member.id)) return;
        const task = this.new_task({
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
        this.tasks.set(task.id, task);
        this.publish(task, texts.failed, texts.restoredNoSession);
      });
    }
  };

  dispose = (): void => {
    if (this.disposed) return;
    this.disposed = true;
    this.commits.dispose();
    this.picker?.close();
    for (const task of this.tasks.values()) {
      task.cancelSelection?.();
      task.controller?.abort(abort_error(texts.cancelled));
      task.pause.resume();
    }
  };

  /** The task behind a status record id (the view's actions). */
  task(id: string): UploadTask | undefined {
    return this.tasks.get(id);
  }

  /** Whether an upload of that message runs from this device. */
  uploading(client_message_id: string): boolean {
    return [...this.tasks.values()].some((t) => t.clientMessageId === client_message_id && !t.cancelled);
  }

  /** Cancels every task of the message (the menu's "取消上传"). */
  cancelMessage(client_message_id: string): void {
    const first = [...this.tasks.values()].find((t) => t.clientMessageId === client_message_id && !t.cancelled);
    if (first) this.cancel(first);
  }

  // ---- running a task -----------------------------------------------------------------------

  private new_task(fields: Pick<UploadTask, "id" | "index" | "batch" | "conversationId" | "file" | "previewBlob" | "filename" | "size" | "clientMessageId" | "submittedAt" | "quoteMessageId" | "voiceDurationMs" | "soundKey">): UploadTask {
    return {
      ...fields,
      session: null,
      pause: new PauseGate(),
      controller: null,
      transferred: 0,
      speed: 0,
      phase: "",
      running: false,
      waiting: false,
      cancelled: false,
      failed: false,
      needsSource: false,
      selecting: false,
      waitingForPlaceholderRetry: false,
      validated: null,
      cancelSelection: null,
    };
  }

  private running_count(): number {
    let n = 0;
    for (const task of this.tasks.values()) if (task.running) n++;
    return n;
  }

  /** A task that waited for its placeholder posts it first; any other runs. */
  private async start(task: UploadTask): Promise<void> {
    if (task.waitingForPlaceholderRetry) {
      try {
        await this.ensure_placeholder(task);
      } catch (error) {
        this.retries.fail(task.id, error);
        this.publish(task, texts.failed, error_text(error, texts.placeholderFailed));
        return;
      }
    }
    await this.run(task);
  }

  private async ensure_placeholder(task: UploadTask): Promise<void> {
    if (!task.batch) return;
    const client_id = task.clientMessageId;
    if (this.placeholders.has(client_id)) return;
    const running = this.creatingPlaceholders.get(client_id);
    if (running) return running;
    const batch = task.batch;
    const work = (async () => {
      const slot = this.commits.reserveMessageCommit(task.conversationId);
      this.uploadCommits.set(client_id, slot);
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
        const reply = (await this.request(`/conversations/${encodeURIComponent(task.conversationId)}/messages`, {
          method: "POST",
          body,
          signal: AbortSignal.timeout(POST_TIMEOUT_MS),
        })) as { message?: MessageRecord } | null;
        const message = reply?.message;
        if (message?.id) this.placeholderMessageIds.set(client_id, message.id);
        if (message) this.deps.onSent(message);
        this.placeholders.add(client_id);
        if (task.cancelled) {
          this.report_placeholder(task, true);
          this.placeholders.delete(client_id);
          return;
        }
        for (const other of this.tasks.values()) {
          if (other.clientMessageId !== client_id || !other.waitingForPlaceholderRetry) continue;
          other.waitingForPlaceholderRetry = false;
          other.failed = false;
          other.waiting = true;
          this.retries.clear(other.id);
          if (!other.running) this.publish(other, texts.waiting);
        }
      } finally {
        slot.release();
        if (this.uploadCommits.get(client_id) === slot) this.uploadCommits.delete(client_id);
      }
    })();
    this.creatingPlaceholders.set(client_id, work);
    try {
      await work;
    } finally {
      this.creatingPlaceholders.delete(client_id);
    }
  }

  private report_placeholder(task: UploadTask, failed: boolean, progress?: number, heartbeat?: boolean): void {
    if (!task.batch || !this.placeholders.has(task.clientMessageId)) return;
    const body = { clientMessageId: task.clientMessageId, failed, progress: progress ?? null, heartbeat: heartbeat ?? false };
    this.request(`/conversations/${encodeURIComponent(task.conversationId)}/attachment-upload`, { method: "PATCH", body, signal: AbortSignal.timeout(REPORT_TIMEOUT_MS) }).catch(() => undefined);
  }

  private checkpoint(task: UploadTask, signal: AbortSignal): Promise<void> {
    const stop = () => {
      if (task.cancelled || this.disposed) throw abort_error(texts.cancelled);
    };
    stop();
    return task.pause.wait(signal).then(stop, (error: unknown) => {
      stop();
      throw error;
    });
  }

  private async run(task: UploadTask): Promise<void> {
    if (task.running || task.cancelled || this.disposed) return;
    if (this.running_count() >= RUNNING_TASKS) {
      task.waiting = true;
      this.publish(task, texts.waiting);
      return;
    }
    task.running = true;
    task.waiting = false;
    const controller = (task.controller = new AbortController());
    const signal = controller.signal;
    const started = this.now();
    task.phase = texts.phasePreparing;
    this.publish(task, texts.uploading);
    try {
      await this.checkpoint(task, signal);
      if (task.batch) {
        await this.ensure_placeholder(task);
        if (task.failed) {
          task.failed = false;
          const members = [...this.tasks.values()].filter((t) => t.clientMessageId === task.clientMessageId);
          if (!members.some((t) => t.failed)) this.report_placeholder(task, false);
        }
      }
      await this.checkpoint(task, signal);
      check_file_size(task.size);
      if (task.file) check_file_size(task.file.size);

      const session = task.session;
      if (session && (session.init.chunkSize !== CHUNK_SIZE || (!session.completed && session.plainChunkHashes.length !== session.init.chunkCount))) {
        this.drop_session(task);
      }

      await this.image_check(task, signal);

      if (task.session && task.session.digest !== "" && !task.session.completed) {
        task.phase = texts.phaseConfirming;
        this.publish(task, texts.uploading, "", task.size);
        try {
          await this.complete(task, task.session);
        } catch (error) {
          if (!(is_api_error(error) && error.code === "missing_chunks")) throw error;
          if (!task.file) task.needsSource = true;
        }
      }
      await this.checkpoint(task, signal);
      if (!task.session?.completed) await this.upload(task, signal, started);

      task.phase = texts.phaseSending;
      const members = task.batch ? [...this.tasks.values()].filter((t) => t.clientMessageId === task.clientMessageId) : [task];
      const all_there = !task.batch || task.batch.members.every((m) => members.some((t) => t.id === m.id));
      if (!all_there || members.some((t) => t.cancelled || !t.session?.completed)) {
        task.phase = texts.phaseWaitingOthers;
        this.publish(task, texts.uploading, "", task.size);
        return;
      }
      if (this.sendingBatches.has(task.clientMessageId)) return;
      this.publish(task, texts.uploading, "", task.size);
      await this.send(task, members, signal);
    } catch (error) {
      this.retries.fail(task.id, error);
      if (text_error_changed(error)) {
        task.file?.release?.();
        task.file = null;
        task.validated = null;
        task.needsSource = true;
      }
      if (task.cancelled || this.disposed) {
        if (task.cancelled) this.forget(task);
      } else {
        task.failed = true;
        this.report_placeholder(task, true);
        this.publish(task, texts.failed, error_text(error, texts.sendFailed));
      }
    } finally {
      task.running = false;
      task.controller = null;
      if (task.cancelled) this.forget(task);
      this.queue_retry();
    }
  }

  private queue_retry(): void {
    if (this.retry_queued) return;
    this.retry_queued = true;
    queueMicrotask(() => {
      this.retry_queued = false;
      this.retryFailed(false);
    });
  }

  private async attachment_policy(conversation_id: string, signal: AbortSignal): Promise<boolean> {
    const reply = (await this.request(`/conversations/${encodeURIComponent(conversation_id)}/attachment-policy`, { signal })) as { imageOnly?: unknown } | null;
    if (typeof reply?.imageOnly !== "boolean") throw new Error(texts.policyUnreadable);
    return reply.imageOnly;
  }

  private check_subject(task: UploadTask) {
    const member = task.batch?.members.find((m) => m.id === task.id);
    return {
      validated: task.session?.clientImageValidated === true || task.validated !== null,
      sessionMime: task.session?.mime ?? "",
      sourceType: task.file?.type ?? "",
      memberMime: member?.mime ?? "",
      voice: task.voiceDurationMs !== null,
    };
  }

  private async validate(task: UploadTask, signal: AbortSignal): Promise<void> {
    if (!task.file) {
      task.needsSource = true;
      throw new Error(texts.needSourceForCheck);
    }
    task.validated = await validate_group_image(task.file, signal, this.deps.decodeImage);
    const session = task.session;
    if (session?.digest) {
      if ((await picked_file_digest(task.validated.file)) !== session.digest) throw new ContentChangedError(texts.mismatch);
      session.clientImageValidated = true;
      await this.store_session(task);
    }
  }

  private async image_check(task: UploadTask, signal: AbortSignal): Promise<void> {
    if (task.session?.clientImageValidated || task.validated) return;
    if (!(await this.attachment_policy(task.conversationId, signal))) return;
    if (!needs_image_check(this.check_subject(task))) return;
    await this.validate(task, signal);
  }

  private async complete(task: UploadTask, session: Session): Promise<void> {
    await this.request(`/files/${encodeURIComponent(session.init.id)}/complete`, { method: "POST", body: { blake3: session.digest } });
    session.completed = true;
    await this.store_session(task);
  }

  private async upload(task: UploadTask, signal: AbortSignal, started: number): Promise<void> {
    task.phase = texts.phaseVerifying;
    this.publish(task, texts.uploading, "", task.transferred);
    const source: FileSource | null = task.validated?.file ?? task.file;
    if (!source) {
      task.needsSource = true;
      throw new Error(texts.needSource);
    }
    const type = task.validated?.type || source.type || "application/octet-stream";
    const size = task.size;
    if (!task.session) {
      const hashes: string[] = [];
      const count = chunk_count(size);
      for (let i = 0; i < count; i++) {
        await this.checkpoint(task, signal);
        hashes.push(hash_text(await read_slice(source, i, size)));
      }
      const material = new_file_key(task.conversationId);
      const init = (await this.request("/files/init", {
        method: "POST",
        signal,
        body: {
          conversationId: task.conversationId,
          filename: task.filename,
          size: String(size),
          mime: type,
          noncePrefix: to_base64url(material.noncePrefix),
          encryptionVersion: 1,
          keyEnvelopes: [],
          fileKey: to_base64url(material.fileKey),
        },
      })) as { id: string; chunkSize: number; chunkCount: number };
      task.session = {
        init: { id: init.id, chunkSize: init.chunkSize, chunkCount: init.chunkCount },
        fileKey: material.fileKey,
        noncePrefix: material.noncePrefix,
        plainChunkHashes: hashes,
        verifiedChunks: 0,
        prefixDigest: "",
        digest: "",
        completed: false,
        clientImageValidated: task.validated !== null,
        mime: type,
      };
      await this.store_session(task);
    }
    const session = task.session;
    await this.checkpoint(task, signal);
    const status = (await this.request(`/files/${encodeURIComponent(session.init.id)}/upload-status`, { signal })) as {
      missing?: unknown;
      chunkSize?: unknown;
      chunkCount?: unknown;
    };
    if (status.chunkSize !== session.init.chunkSize || status.chunkCount !== session.init.chunkCount) throw new Error(texts.layoutChanged);
    const missing = new Set(Array.isArray(status.missing) ? status.missing.filter((i): i is number => typeof i === "number") : []);
    const count = session.init.chunkCount;

    const verified = session.prefixDigest ? session.verifiedChunks : 0;
    if (verified > 0) {
      // The stored prefix is read again: a changed source fails before anything is sent.
      const prefix = incremental_blake3();
      for (let i = 0; i < verified; i++) {
        await this.checkpoint(task, signal);
        prefix.update(await read_slice(source, i, size));
      }
      if (to_base64url(prefix.digest()) !== session.prefixDigest) throw new ContentChangedError(texts.mismatch);
    }
    const hasher = incremental_blake3();

    // The chunks go out: the record shows the progress, no phase.
    task.phase = "";
    this.publish(task, texts.uploading, "", task.transferred);
    const key = await import_chunk_key(session.fileKey);
    const progress = new Array<number>(count).fill(0);
    for (let i = 0; i < count; i++) if (!missing.has(i)) progress[i] = plain_length(size, i);
    const report = () => {
      const sum = progress.reduce((a, b) => a + b, 0);
      const seconds = Math.max(0.001, (this.now() - started) / 1000);
      if (sum >= size) task.phase = texts.phaseConfirming;
      this.publish(task, texts.uploading, "", sum, sum / seconds);
    };
    report();
    const stream = this.deps.streamProgress ?? typeof XMLHttpRequest !== "undefined";
    await run_bounded(count, UPLOADS_IN_FLIGHT, async (i) => {
      await this.checkpoint(task, signal);
      const plain = await read_slice(source, i, size);
      if (hash_text(plain) !== session.plainChunkHashes[i]) throw new ContentChangedError(texts.mismatch);
      hasher.update(plain);
      const digest = running_digest(hasher);
      if (i + 1 === verified && digest !== session.prefixDigest) throw new ContentChangedError(texts.mismatch);
      if (i + 1 >= session.verifiedChunks) {
        session.verifiedChunks = i + 1;
        session.prefixDigest = digest;
        if (i + 1 === count) session.digest = digest;
        await this.store_session(task);
      }
      if (!missing.has(i)) return null;
      const sealed = await seal_chunk(key, session.noncePrefix, i, plain);
      return () =>
        with_transfer_slot(signal, async () => {
          const length = plain.byteLength;
          const on_progress = stream
            ? (sent: number) => {
                const value = interpolate_progress(0, length, length + SEAL_OVERHEAD, sent);
                if (value > progress[i]!) {
                  progress[i] = value;
                  report();
                }
              }
            : undefined;
          const response = await transfer_chunk(`/files/${encodeURIComponent(session.init.id)}/chunks/${i}`, { method: "PUT", body: sealed, headers: { "Content-Type": "application/octet-stream" }, signal }, on_progress);
          if (!response.ok) throw new ApiError(response.status, texts.chunkFailed);
          progress[i] = length;
          report();
        });
    });
    session.digest = to_base64url(hasher.digest());
    task.phase = texts.phaseConfirming;
    this.publish(task, texts.uploading, "", size);
    await this.checkpoint(task, signal);
    await this.store_session(task);
    await this.complete(task, session);
  }

  private async send(task: UploadTask, members: UploadTask[], signal: AbortSignal): Promise<void> {
    const client_id = task.clientMessageId;
    this.sendingBatches.add(client_id);
    let slot: CommitSlot | null = null;
    try {
      if (members.some((t) => !t.session?.clientImageValidated && !t.validated)) {
        if (await this.attachment_policy(task.conversationId, signal)) {
          for (const member of members) {
            if (!needs_image_check(this.check_subject(member))) continue;
            if (!member.file) {
              member.needsSource = true;
              member.failed = true;
              this.publish(member, texts.failed, texts.needSourceForCheck);
              throw new Error(texts.batchUnchecked);
            }
            try {
              member.validated = await validate_group_image(member.file, signal, this.deps.decodeImage);
              if ((await picked_file_digest(member.validated.file)) !== member.session!.digest) throw new Error("changed");
            } catch {
              throw new ContentChangedError(member_changed_text(member.filename));
            }
            member.session!.clientImageValidated = true;
            await this.store_session(member);
          }
        }
      }
      if (!task.batch) {
        slot = this.commits.reserveMessageCommit(task.conversationId);
        this.uploadCommits.set(client_id, slot);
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
      this.postingBatches.add(client_id);
      let reply: { message?: MessageRecord } | null;
      try {
        reply = (await this.request(`/conversations/${encodeURIComponent(task.conversationId)}/messages`, {
          method: "POST",
          body,
          signal: AbortSignal.timeout(POST_TIMEOUT_MS),
        })) as { message?: MessageRecord } | null;
      } finally {
        this.postingBatches.delete(client_id);
      }
      if (task.cancelled || this.disposed) return;
      for (const member of members) {
        const blob = member.previewBlob;
        if (blob && member.file && !is_native_source(member.file) && (blob as unknown) === (member.file as unknown)) {
          this.cache_picture(member.session!.init.id, blob);
        }
      }
      slot?.release();
      this.uploadCommits.delete(client_id);
      this.placeholders.delete(client_id);
      this.placeholderMessageIds.delete(client_id);
      const message = reply?.message;
      if (message) this.deps.onSent(message);
      this.deps.playSound?.("发送消息", task.soundKey);
      for (const member of members) {
        this.retries.clear(member.id);
        if (member.session) this.sessions.remove(member.session.init.id);
        this.status.remove(member.id);
        member.file?.release?.();
        member.file = null;
        this.tasks.delete(member.id);
      }
      this.progressReported.delete(client_id);
      this.heartbeatReported.delete(client_id);
    } finally {
      this.sendingBatches.delete(client_id);
      if (slot) {
        slot.release();
        if (this.uploadCommits.get(client_id) === slot) this.uploadCommits.delete(client_id);
      }
    }
  }

  // ---- sessions, sources and status -------------------------------------------------------

  private async store_session(task: UploadTask): Promise<void> {
    const s = task.session;
    if (!s || task.cancelled) return;
    const sealed = (s.sealedKey ??= await this.sealer.seal(this.deps.userId, s.init.id, s.fileKey));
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
      placeholderMessageId: this.placeholderMessageIds.get(task.clientMessageId) ?? "",
      conversationId: task.conversationId,
      clientMessageId: task.clientMessageId,
      quoteMessageId: task.quoteMessageId,
      voiceDurationMs: task.voiceDurationMs,
      soundKey: task.soundKey,
      ownerId: this.deps.userId,
      filename: task.filename,
      size: task.size,
      touchedAt: this.now(),
    };
    this.sessions.put(record);
  }

  private drop_session(task: UploadTask): void {
    const s = task.session;
    if (!s) return;
    try {
      this.sessions.remove(s.init.id);
    } catch (error) {
      this.deps.log?.("未能移除上传记录", error);
    }
    if (!s.completed) this.delete_file(s.init.id);
    task.session = null;
  }

  private delete_file(file_id: string): void {
    this.request(`/files/${encodeURIComponent(file_id)}`, { method: "DELETE" }).catch(() => undefined);
  }

  private forget(task: UploadTask): void {
    task.file?.release?.();
    task.file = null;
    this.tasks.delete(task.id);
  }

  private cache_picture(file_id: string, blob: Blob): void {
    if (this.deps.cachePicture) return this.deps.cachePicture(file_id, blob);
    if (this.deps.sessionId) memory_file_cache.put(memory_file_cache.capture(this.deps.sessionId), file_id, blob);
  }

  /** The file the user chose for a task, or null (none, or not the original: the row says so). */
  private async accept_source(task: UploadTask, file: File | null): Promise<FileSource | null> {
    if (!file) return null;
    const digest = task.session?.digest ?? "";
    if (file.name !== task.filename || file.size !== task.size || (digest !== "" && (await picked_file_digest(file)) !== digest)) {
      this.publish(task, texts.failed, texts.wrongPick);
      return null;
    }
    return file;
  }

  private async choose_source(task: UploadTask): Promise<FileSource | null> {
    this.picker?.close();
    // A choice that comes after the picker was dismissed still resumes the task.
    const late = async (file: File) => {
      if (task.cancelled || task.running || task.selecting || this.disposed) return;
      const chosen = await this.accept_source(task, file);
      if (!chosen || task.cancelled) return;
      task.file = chosen;
      task.needsSource = false;
      await this.start(task);
    };
    const pick = (this.picker = (this.deps.pickFile ?? pick_file)((file) => void late(file)));
    const release = (this.deps.acquireBusy ?? acquire_busy_token)();
    task.selecting = true;
    task.cancelSelection = pick.close;
    try {
      return await this.accept_source(task, await pick.file);
    } finally {
      task.selecting = false;
      release();
    }
  }

  private batch_progress(task: UploadTask): number {
    let total = 0;
    let done = 0;
    for (const member of task.batch!.members) {
      const t = this.tasks.get(member.id);
      total += member.size;
      done += Math.min(member.size, t?.transferred ?? 0);
    }
    return total > 0 ? Math.min(99, Math.floor((100 * done) / total)) : 0;
  }

  private publish(task: UploadTask, status: string, error = "", transferred = task.transferred, speed = 0): void {
    task.transferred = transferred;
    task.speed = speed;
    if (task.batch && this.placeholders.has(task.clientMessageId) && status === texts.uploading && transferred > 0) {
      const now = this.now();
      const last = this.progressReported.get(task.clientMessageId);
      if (last === undefined || now - last >= PROGRESS_REPORT_MS) {
        this.progressReported.set(task.clientMessageId, now);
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
      retryLabel: task.needsSource || !task.file ? texts.pickLabel : texts.retryLabel,
      cancel: () => this.cancel(task),
      pause: () => {
        task.pause.pause();
        this.publish(task, texts.uploading);
      },
      resume: () => {
        task.pause.resume();
        if (task.running) this.publish(task, texts.uploading);
        else void this.retry(task);
      },
      retry: () => {
        this.retry(task).catch((e: unknown) => this.publish(task, texts.failed, error_text(e, texts.resumeFailed)));
      },
    };
    this.status.merge(record);
  }
}
