import type { RouteContext } from "../route-context.ts";
import { ApiError, forbidden, notFound } from "../errors.ts";
import { storedChunk } from "../file-content.ts";
import type { Router } from "../http.ts";
import type { StoredFile } from "../model.ts";
import { fileView } from "./keys.ts";
import { canReadFile } from "../file-access.ts";

export const fileExpired = () => new ApiError(410, "file_expired", "文件已过期");
const fileNotFound = () => notFound("file_not_found", "文件不存在");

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
  router.add("POST", "/files/:id/chunks/:index/url", (ctx) => {
    const { user } = app.auth(ctx);
    const file = readable(ctx.params[0]!, user.id);
    if (file.uploaderId !== user.id) throw forbidden("not_the_uploader", "只有上传者可以上传分片");
    const index = chunkIndex(file, ctx.params[1]!);
    if (file.complete !== false || storedChunk(file, index)) return { body: { uploaded: true } };
    return {
      body: {
        url: app.storage.signedUrl("put", file.id, index),
        headers: { "X-Storage-Token": app.storage.uploadToken(file.id, index) },
      },
    };
  });
}
