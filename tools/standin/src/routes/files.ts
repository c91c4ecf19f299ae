import type { RouteContext } from "../route-context.ts";
import { blake3 } from "@noble/hashes/blake3.js";
import { toB64url } from "../b64.ts";
import { ApiError, badRequest, conflict, forbidden, notFound } from "../errors.ts";
import { storedChunk } from "../file-content.ts";
import { openChunk } from "../filecrypto.ts";
import { obj, type Router } from "../http.ts";
import { membership } from "../messaging.ts";
import type { StoredFile } from "../model.ts";
import { fileView } from "./keys.ts";
import { canReadFile } from "../file-access.ts";

export const fileExpired = () => new ApiError(410, "file_expired", "文件已过期");
const fileNotFound = () => notFound("file_not_found", "文件不存在");
export const uploadExpired = () => new ApiError(410, "upload_expired", "上传任务已超过24小时未续传");
/** An unfinished upload without init, chunk or completion for this long is gone. */
export const UPLOAD_IDLE_MS = 24 * 60 * 60 * 1000;

/** The indices of the chunks storage does not hold yet. */
export const missingChunks = (file: StoredFile): number[] =>
  Array.from({ length: file.chunkCount }, (_, i) => i).filter((i) => !storedChunk(file, i));

/** base64url BLAKE3 of the plain file, each stored chunk opened with the key the service holds. */
function openedDigest(file: StoredFile): string | null {
  if (!file.fileKey) return null;
  const hasher = blake3.create();
  for (let i = 0; i < file.chunkCount; i++) {
    const sealed = storedChunk(file, i);
    const plain = sealed && openChunk(file.fileKey, file.noncePrefix, i, sealed);
    if (!plain) return null;
    hasher.update(plain);
  }
  return toB64url(Buffer.from(hasher.digest()));
}

/** The file record as readers get it. */
export function fileRecord(file: StoredFile) {
  return { ...fileView(file), blake3: file.blake3 ?? null };
}

export function registerFileRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  // The one read rule (canReadFile): a member of the file's conversation, or a user who sees a
  // message carrying it, reads it until it expires; anyone else learns nothing about it (404).
  const readable = (id: string, userId: string): StoredFile => {
    const file = store.files.get(id);
    if (!file || !canReadFile(store, id, userId, app.clock.now())) throw fileNotFound();
    if (file.expiresAt != null && file.expiresAt <= app.clock.now()) throw fileExpired();
    return file;
  };

  const chunkIndex = (file: StoredFile, text: string): number => {
    const index = /^\d{1,9}$/.test(text) ? Number(text) : -1;
    if (index < 0 || index >= file.chunkCount) throw notFound("chunk_not_found", "分片不存在");
    return index;
  };

  router.add("GET", "/files/:id", (ctx) => {
    const { user } = app.auth(ctx);
    return { body: fileRecord(readable(ctx.params[0]!, user.id)) };
  });

  // The preview of an image or video file as a message the caller sees carries it.
  const previewOf = (fileId: string, userId: string) => {
    for (const conversation of store.conversations.values()) {
      if (!conversation.memberIds.includes(userId)) continue;
      for (const message of conversation.messages) {
        if (message.recalledAt !== null) continue;
        const found = message.files.find((f) => f.id === fileId && f.imagePreview !== "" && /^(image|video)\//.test(f.mime));
        if (found) return { imagePreview: found.imagePreview, imageWidth: found.imageWidth, imageHeight: found.imageHeight };
      }
    }
    return null;
  };

  // Whether the caller can still read the file; with ?preview=1 an image's or video's preview too.
  router.add("GET", "/files/:id/access", (ctx) => {
    const { user } = app.auth(ctx);
    try {
      const file = readable(ctx.params[0]!, user.id);
      if (ctx.query.get("preview") !== "1") return { body: { accessible: true } };
      return { body: { accessible: true, ...(previewOf(file.id, user.id) ?? {}) } };
    } catch (e) {
      if (e instanceof ApiError && (e.status === 404 || e.status === 410)) return { body: { accessible: false } };
      throw e;
    }
  });

  router.add("GET", "/files/:id/chunks/:index/url", (ctx) => {
    const { user } = app.auth(ctx);
    const file = readable(ctx.params[0]!, user.id);
    if (file.complete === false) throw fileNotFound();
    const index = chunkIndex(file, ctx.params[1]!);
    return { body: { url: app.storage.signedUrl("get", file.id, index) } };
  });

  // Uploads: only the uploader, only while the file is unfinished; a stored chunk is not sent again.
  router.add("POST", "/files/:id/chunks/:index/url", async (ctx) => {
    const { user } = app.auth(ctx);
    let file = readable(ctx.params[0]!, user.id);
    if (file.uploaderId !== user.id) throw forbidden("not_the_uploader", "只有上传者可以上传分片");
    const index = chunkIndex(file, ctx.params[1]!);
    // A test's hold on storage keeps the address back; the file may have changed meanwhile.
    await app.storage.heldUpload(file.id, index);
    file = readable(file.id, user.id);
    if (file.complete !== false || storedChunk(file, index)) return { body: { uploaded: true } };
    if (idle(file)) throw uploadExpired();
    file.uploadActiveAt = app.clock.now();
    return {
      body: {
        url: app.storage.signedUrl("put", file.id, index),
        headers: { "X-Storage-Token": app.storage.uploadToken(file.id, index) },
      },
    };
  });

  const idle = (file: StoredFile) => file.complete === false && file.uploadActiveAt !== undefined && app.clock.now() - file.uploadActiveAt >= UPLOAD_IDLE_MS;

  // The uploader's own unfinished file (any other reader learns it is not theirs to change).
  const ownUpload = (id: string, userId: string): StoredFile => {
    const file = readable(id, userId);
    if (file.uploaderId !== userId) throw forbidden("not_the_uploader", "只有上传者可以操作该上传");
    return file;
  };

  router.add("GET", "/files/:id/upload-status", (ctx) => {
    const { user } = app.auth(ctx);
    const file = ownUpload(ctx.params[0]!, user.id);
    if (idle(file)) throw uploadExpired();
    return { body: { missing: file.complete === false ? missingChunks(file) : [], chunkSize: file.chunkSize, chunkCount: file.chunkCount } };
  });

  // Dropping an unfinished upload; a repeat by the same uploader is answered alike.
  const dropped = new Map<string, string>();
  router.add("DELETE", "/files/:id", (ctx) => {
    const { user } = app.auth(ctx);
    const id = ctx.params[0]!;
    if (dropped.get(id) === user.id) return { status: 204 };
    const file = ownUpload(id, user.id);
    if (file.complete !== false) throw conflict("upload_complete", "文件已上传完成");
    store.files.delete(id);
    dropped.set(id, user.id);
    return { status: 204 };
  });

  // Confirming an upload: every chunk stored, each opens with the file's key, and the plain
  // bytes hash to the digest the uploader names. A repeat with the same digest is answered alike.
  router.add("POST", "/files/:id/complete", (ctx) => {
    const { user } = app.auth(ctx);
    const file = ownUpload(ctx.params[0]!, user.id);
    const digest = obj(ctx.body).blake3;
    if (typeof digest !== "string" || !/^[A-Za-z0-9_-]{43}$/.test(digest)) throw badRequest("invalid_blake3", "缺少或无效的字段：blake3");
    if (file.complete !== false) {
      if (file.blake3 === digest) return { body: fileRecord(file) };
      throw badRequest("blake3_mismatch", "文件摘要不一致");
    }
    if (idle(file)) throw uploadExpired();
    const missing = missingChunks(file);
    if (missing.length > 0) throw new ApiError(409, "missing_chunks", `缺少分片：${missing.slice(0, 20).join(",")}`);
    const opened = openedDigest(file);
    if (opened === null) throw badRequest("chunk_not_sealed", "分片无法用文件密钥解开");
    if (opened !== digest) throw badRequest("blake3_mismatch", "文件摘要不一致");
    file.blake3 = digest;
    file.complete = true;
    file.uploadActiveAt = app.clock.now();
    file.sealedChunk0 = storedChunk(file, 0);
    return { body: fileRecord(file) };
  });

  // Whether the user may send only pictures, audio and video in the conversation.
  router.add("GET", "/conversations/:id/attachment-policy", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(app, ctx.params[0]!, user.id);
    return { body: { imageOnly: conversation.kind === "group" && conversation.fileSharingRestricted && member.role === "MEMBER" } };
  });
}
