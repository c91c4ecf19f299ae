// What the upload manager and its parts share: the limits and texts, the batch, task and status
// records, the jobs and dependencies, the helpers over sources and digests, and the state of one
// manager (`UploadContext`) its parts work on.
import { to_base64url } from "../../service/client/base64url";
import { incremental_blake3, type Blake3Hasher } from "../../service/keys/incremental-blake3";
import type { MessageRecord } from "../../service/client/message-wire";
import type { CommitSlots } from "../compose/send-rules";
import type { RetrySchedule } from "../compose/retry-schedule";
import type { CommitSlot, DraftAttachment } from "../model/chat-core-seams";
import type { PreviewInfo } from "../../files/intake/previews";
import type { FileSource } from "../../files/intake/sources";
import { CHUNK_SIZE, plain_length } from "../../files/transfers/chunk-layout";
import { PauseGate } from "../../files/transfers/scheduling";
import type { TransferStatus } from "../../files/transfer-status";
import type { ImageDecoder, ValidatedImage } from "./image-check";
import type { UploadKeySealer } from "./upload-keys";
import type { KeyValueStorage, StoredBatch, StoredBatchMember, UploadSessionState, UploadSessionStore } from "./upload-sessions";
import type { FilePick } from "./file-picker";
import type { UploadTask } from "../view/message-rows";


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

/** The files sent as one message; the running batch is the one stored with its sessions. */
export type BatchMember = StoredBatchMember;
export type UploadBatch = StoredBatch;

/** An upload session as a task runs it: its state with the file key in the clear. */
export interface UploadSession extends UploadSessionState {
  fileKey: Uint8Array;
  noncePrefix: Uint8Array;
  /** The key as the sealer gave it back, made once per session. */
  sealedKey?: string;
}

/** One upload task as the manager runs it (what it publishes of it is an `UploadTask`). */
export interface TaskState {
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
  session: UploadSession | null;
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
  /** The user asked for a retry while a run was on: taken when that run ends failed. */
  retryAsked: boolean;
  waitingForPlaceholderRetry: boolean;
  validated: ValidatedImage | null;
  cancelSelection: (() => void) | null;
}

/** The status record the manager publishes of a task: an `UploadTask` with all its fields and actions. */
export type UploadStatusRecord = UploadTask & Required<Pick<UploadTask, "messageGroupId" | "messageIndex" | "submittedAt" | "messageText" | "cancel" | "pause" | "resume" | "retry">>;

export interface UploadJob {
  conversationId: string;
  sources: readonly (DraftAttachment | FileSource)[];
  quoteMessageId?: string | null;
  voiceDurationMs?: number;
  soundKey?: string;
  caption?: string;
  clientMessageId?: string;
  /**
   * Called once the tasks are queued and published, before any upload: from then on the manager
   * owns the sources. A job refused or dropped early (a disposed manager, a size check) never
   * calls it, and its sources stay the caller's.
   */
  onQueued?: () => void;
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

export const source_of = (entry: DraftAttachment | FileSource): FileSource => {
  const maybe = entry as DraftAttachment;
  if (maybe && typeof maybe === "object" && "source" in maybe && maybe.source && typeof (maybe.source as FileSource).slice === "function") return maybe.source as FileSource;
  return entry as FileSource;
};

export const is_video = (source: FileSource, preview: PreviewInfo | undefined) => preview?.video === true || source.type.startsWith("video/");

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

export const hash_text = (bytes: Uint8Array) => to_base64url(incremental_blake3().update(bytes).digest());
export const running_digest = (hasher: Blake3Hasher) => to_base64url(hasher.clone().digest());

export function text_error_changed(error: unknown): boolean {
  if (error instanceof ContentChangedError) return true;
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message.includes("文件内容已变化");
}

export async function read_slice(source: FileSource, index: number, size: number): Promise<Uint8Array<ArrayBuffer>> {
  const start = index * CHUNK_SIZE;
  const length = plain_length(size, index);
  const bytes = new Uint8Array(await source.slice(start, start + length).arrayBuffer());
  if (bytes.byteLength !== length) throw new ContentChangedError(texts.changed);
  return bytes;
}

/** Whether a retry must first ask for the file: none held, and the upload needs one (not only its confirmation or post). */
export function needs_pick(task: TaskState): boolean {
  const finished = task.session?.completed === true || (task.session?.digest ?? "") !== "";
  return !task.file && (task.needsSource || !finished);
}

type TaskFields = Pick<TaskState, "id" | "index" | "batch" | "conversationId" | "file" | "previewBlob" | "filename" | "size" | "clientMessageId" | "submittedAt" | "quoteMessageId" | "voiceDurationMs" | "soundKey">;

export function new_task(fields: TaskFields): TaskState {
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
    retryAsked: false,
    waitingForPlaceholderRetry: false,
    validated: null,
    cancelSelection: null,
  };
}

/** The state of one manager, shared by its parts (the chat core's side, running a task, sessions and status). */
export interface UploadContext {
  readonly deps: UploadManagerDeps;
  readonly tasks: Map<string, TaskState>;
  readonly retries: RetrySchedule;
  /** The messages whose placeholder is posted, by client message id; and the placeholder's message id. */
  readonly placeholders: Set<string>;
  readonly placeholder_message_ids: Map<string, string>;
  readonly creating_placeholders: Map<string, Promise<void>>;
  readonly commits: CommitSlots;
  readonly upload_commits: Map<string, CommitSlot>;
  readonly sending_batches: Set<string>;
  readonly posting_batches: Set<string>;
  readonly progress_reported: Map<string, number>;
  readonly heartbeat_reported: Map<string, number>;
  readonly sessions: UploadSessionStore;
  readonly request: NonNullable<UploadManagerDeps["request"]>;
  readonly now: () => number;
  readonly sealer: UploadKeySealer;
  readonly status: NonNullable<UploadManagerDeps["status"]>;
  disposed: boolean;
  /** The open (or dismissed) resume picker; one at a time. */
  picker: FilePick | null;
}
