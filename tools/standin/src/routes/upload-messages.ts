// File messages posted by their sender: the placeholder that announces pending files, then the
// final form naming the uploaded files (or a voice message's one file). The same sender and
// client message id turn the placeholder into the final message (same id and seq); a repeat of
// either answers what is stored. Every post is logged for the control API.
import type { RouteContext } from "../route-context.ts";
import { visibleTo, type Attachment, type Conversation, type Member, type StoredMessage } from "../conversations.ts";
import { badRequest, conflict, forbidden, notFound } from "../errors.ts";
import { obj } from "../http.ts";
import { acceptMessage, newMessageEnvelope, pushToMembers } from "../messaging.ts";
import type { StoredFile } from "../model.ts";
import { MAX_FILE_SIZE, MEDIA_TYPE, mediaOnlyFor } from "./keys.ts";

const PENDING_LIMIT = 20;
const TEXT_LIMIT = 16_384;
const PREVIEW_LIMIT = 81_920;

export interface MessagePost {
  userId: string;
  conversationId: string;
  clientMessageId: string;
  kind: "text" | "placeholder" | "final" | "voice";
  fileIds: string[];
  /** A voice post's duration as sent. */
  voiceDurationMs?: number;
  at: number;
}

const logs = new WeakMap<RouteContext, MessagePost[]>();

export function messagePosts(app: RouteContext): MessagePost[] {
  let log = logs.get(app);
  if (!log) logs.set(app, (log = []));
  return log;
}

export function logMessagePost(app: RouteContext, entry: Omit<MessagePost, "at">): void {
  messagePosts(app).push({ ...entry, at: app.clock.now() });
}

const restricted = () => forbidden("group_file_sharing_restricted", "本群仅允许普通成员分享图片、音频和视频");
const invalid = (field: string) => badRequest("invalid_request", `缺少或无效的字段：${field}`);

const nonNegative = (v: unknown): number => (typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 65_535 ? v : 0);

/** A pending file of a placeholder: no id and no chunks yet; `size` as number or decimal text. */
function pendingAttachment(conversationId: string, entry: unknown): Attachment {
  const p = obj(entry);
  const filename = typeof p.filename === "string" ? p.filename.trim() : "";
  if (filename === "" || filename.length > 255) throw invalid("pendingFiles.filename");
  const size = typeof p.size === "number" ? p.size : typeof p.size === "string" && /^(0|[1-9]\d{0,15})$/.test(p.size) ? Number(p.size) : NaN;
  if (!Number.isSafeInteger(size) || size < 1 || size > MAX_FILE_SIZE) throw invalid("pendingFiles.size");
  const mime = typeof p.mime === "string" && p.mime !== "" ? p.mime : "application/octet-stream";
  const preview = typeof p.imagePreview === "string" ? p.imagePreview : "";
  return {
    id: "",
    conversationId,
    filename,
    size: String(size),
    mime,
    chunkSize: 0,
    chunkCount: 0,
    blake3: "",
    noncePrefix: "",
    encryptionVersion: 1,
    voiceDurationMs: 0,
    imageWidth: nonNegative(p.imageWidth),
    imageHeight: nonNegative(p.imageHeight),
    imagePreview: preview,
    keyEnvelopes: [],
  };
}

/** An uploaded file as the final message carries it: the sender's complete upload in this conversation. */
function uploadedAttachment(file: StoredFile | undefined, userId: string, conversationId: string): Attachment {
  if (!file || file.uploaderId !== userId || file.conversationId !== conversationId || file.complete === false || !file.blake3) {
    throw conflict("file_not_ready", "文件尚未上传完成");
  }
  return {
    id: file.id,
    conversationId: file.conversationId,
    filename: file.filename,
    size: file.size,
    mime: file.mime,
    chunkSize: file.chunkSize,
    chunkCount: file.chunkCount,
    blake3: file.blake3,
    noncePrefix: file.noncePrefix.toString("base64"),
    encryptionVersion: file.encryptionVersion,
    voiceDurationMs: 0,
    imageWidth: 0,
    imageHeight: 0,
    imagePreview: "",
    keyEnvelopes: [],
  };
}

const isPlaceholder = (m: StoredMessage) => m.files.length > 0 && m.files.every((f) => f.id === "");

export interface UploadPost {
  userId: string;
  deviceId: string;
  conversation: Conversation;
  member: Member;
  clientMessageId: string;
  body: Record<string, unknown>;
}

/**
 * The placeholder, final and voice forms of a message post; null for any other form (text and
 * forwards go their own way).
 */
export function acceptUploadPost(app: RouteContext, post: UploadPost): StoredMessage | null {
  const { body, conversation, member, userId, clientMessageId } = post;
  const kind = body.pendingFiles !== undefined ? "placeholder" : body.fileIds !== undefined ? "final" : body.fileId !== undefined ? "voice" : null;
  if (kind === null) return null;
  const text = body.text ?? null;
  if (text !== null && (typeof text !== "string" || text.length > TEXT_LIMIT)) throw invalid("text");
  const quoteId = body.quoteMessageId ?? undefined;
  if (quoteId !== undefined && (typeof quoteId !== "string" || quoteId === "")) throw invalid("quoteMessageId");
  const held = conversation.messages.find((m) => m.senderUserId === userId && m.clientMessageId === clientMessageId);
  const mediaOnly = mediaOnlyFor(app, conversation.id, userId);

  if (kind === "placeholder") {
    const pending = body.pendingFiles;
    if (!Array.isArray(pending) || pending.length === 0 || pending.length > PENDING_LIMIT) throw invalid("pendingFiles");
    logMessagePost(app, { userId, conversationId: conversation.id, clientMessageId, kind, fileIds: [] });
    if (held) return held;
    const files = pending.map((entry) => pendingAttachment(conversation.id, entry));
    if (files.reduce((sum, f) => sum + f.imagePreview.length, 0) > PREVIEW_LIMIT) throw invalid("pendingFiles.imagePreview");
    if (mediaOnly && files.some((f) => !MEDIA_TYPE.test(f.mime))) throw restricted();
    checkQuote(app, conversation, member, quoteId);
    return acceptMessage(app, conversation.id, {
      senderUserId: userId,
      senderDeviceId: post.deviceId,
      clientMessageId,
      text: text === "" ? null : text,
      files,
      ...(quoteId !== undefined ? { quoteMessageId: quoteId } : {}),
    });
  }

  let ids: string[];
  let voiceDurationMs = 0;
  if (kind === "voice") {
    if (typeof body.fileId !== "string" || body.fileId === "") throw invalid("fileId");
    const duration = body.voiceDurationMs;
    if (typeof duration !== "number" || !Number.isInteger(duration) || duration < 1 || duration > 3_600_000) throw invalid("voiceDurationMs");
    ids = [body.fileId];
    voiceDurationMs = duration;
  } else {
    const list = body.fileIds;
    if (!Array.isArray(list) || list.length === 0 || list.length > PENDING_LIMIT || list.some((id) => typeof id !== "string" || id === "")) throw invalid("fileIds");
    if (new Set(list).size !== list.length) throw invalid("fileIds");
    ids = list as string[];
  }
  logMessagePost(app, { userId, conversationId: conversation.id, clientMessageId, kind, fileIds: ids, ...(kind === "voice" ? { voiceDurationMs } : {}) });
  if (held && !isPlaceholder(held)) return held;

  const files = ids.map((id) => uploadedAttachment(app.store.files.get(id), userId, conversation.id));
  if (kind === "voice") files[0]!.voiceDurationMs = voiceDurationMs;
  const images = body.images ?? [];
  if (!Array.isArray(images)) throw invalid("images");
  for (const entry of images) {
    const image = obj(entry);
    const file = files.find((f) => f.id === image.fileId);
    if (!file) throw invalid("images");
    file.imageWidth = nonNegative(image.imageWidth);
    file.imageHeight = nonNegative(image.imageHeight);
    if (typeof image.imagePreview === "string") file.imagePreview = image.imagePreview;
  }
  if (mediaOnly && files.some((f) => !MEDIA_TYPE.test(f.mime))) throw restricted();

  if (!held) {
    checkQuote(app, conversation, member, quoteId);
    return acceptMessage(app, conversation.id, {
      senderUserId: userId,
      senderDeviceId: post.deviceId,
      clientMessageId,
      text: text === "" ? null : text,
      files,
      ...(quoteId !== undefined ? { quoteMessageId: quoteId } : {}),
    });
  }
  // The placeholder becomes the message: its id, seq, quote and time stay.
  if (files.length !== held.files.length) throw invalid("fileIds");
  held.files = files;
  held.payloadKind = "FILE";
  if (text !== null) held.text = text === "" ? null : text;
  pushToMembers(app, conversation, newMessageEnvelope(app, conversation, held));
  return held;
}

function checkQuote(app: RouteContext, conversation: Conversation, member: Member, quoteId: string | undefined): void {
  if (quoteId === undefined) return;
  const target = conversation.byId.get(quoteId);
  if (!target || target.recalledAt !== null || !visibleTo(conversation, member, target, app.clock.now())) {
    throw badRequest("quote_unavailable", "引用的消息不可用");
  }
}

/**
 * The uploader's report on a placeholder: failed, or the batch's progress (0–99), or a
 * heartbeat. Its pending files carry it as `chunkCount` (1 failed, else progress + 2).
 */
export function reportUpload(conversation: Conversation, userId: string, body: Record<string, unknown>): void {
  const clientMessageId = body.clientMessageId;
  if (typeof clientMessageId !== "string" || clientMessageId === "") throw invalid("clientMessageId");
  const failed = body.failed ?? false;
  const heartbeat = body.heartbeat ?? false;
  const progress = body.progress ?? null;
  if (typeof failed !== "boolean" || typeof heartbeat !== "boolean") throw invalid("failed");
  if (progress !== null && (typeof progress !== "number" || !Number.isInteger(progress) || progress < 0 || progress > 100)) throw invalid("progress");
  const held = conversation.messages.find((m) => m.senderUserId === userId && m.clientMessageId === clientMessageId);
  if (!held || held.deletedForEveryone || held.recalledAt !== null) throw notFound("message_not_found", "消息不存在");
  if (!isPlaceholder(held)) return;
  for (const file of held.files) {
    if (failed) file.chunkCount = 1;
    else if (progress !== null) file.chunkCount = Math.min(99, progress) + 2;
    else if (file.chunkCount === 1) file.chunkCount = 2;
  }
}
