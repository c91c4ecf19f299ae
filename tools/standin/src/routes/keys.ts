import { timingSafeEqual } from "node:crypto";
import type { RouteContext } from "../route-context.ts";
import { fromB64, toB64url } from "../b64.ts";
import { ApiError, badRequest, conflict, forbidden, notFound } from "../errors.ts";
import { opensChunk } from "../filecrypto.ts";
import { obj, str, type Router } from "../http.ts";
import type { StoredFile } from "../model.ts";
import { canReadFile } from "../file-access.ts";

export const CHUNK_SIZE = 5_242_880;
export const MAX_FILE_SIZE = 1024 * 1024 * 1024;
export const MEDIA_TYPE = /^(image|audio|video)\//;

/** Whether the user may share only pictures, audio and video there: a plain member of a restricted group. */
export function mediaOnlyFor(app: RouteContext, conversationId: string, userId: string): boolean {
  const conversation = app.store.conversations.get(conversationId);
  return conversation?.kind === "group" && conversation.fileSharingRestricted && conversation.members.get(userId)?.role === "MEMBER";
}
const ZERO_CURSOR = "00000000-0000-0000-0000-000000000000";

export function registerKeyRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  router.add("PUT", "/devices/key", (ctx) => {
    const { session } = app.auth(ctx);
    const key = fromB64(obj(ctx.body).publicKey, 32);
    if (!key) throw badRequest("invalid_public_key", "设备公钥无效");
    store.devices.get(session.deviceId)!.publicKey = key;
    return { status: 204 };
  });

  router.add("PUT", "/devices/key-backup", (ctx) => {
    const { session } = app.auth(ctx);
    const body = obj(ctx.body);
    if (body.version !== 1) throw badRequest("unsupported_backup_version", "不支持的备份版本");
    if (!fromB64(body.salt, 16) || !fromB64(body.nonce, 12) || !fromB64(body.ciphertext, 48)) {
      throw badRequest("invalid_backup", "密钥备份无效");
    }
    store.devices.get(session.deviceId)!.backup = {
      version: 1,
      salt: body.salt as string,
      nonce: body.nonce as string,
      ciphertext: body.ciphertext as string,
    };
    return { status: 204 };
  });

  router.add("GET", "/devices/key-backups", (ctx) => {
    const { user } = app.auth(ctx);
    const backups = store
      .devicesOf(user.id)
      .filter((d) => d.backup)
      .map((d) => ({ deviceId: d.id, ...d.backup! }));
    return { body: { backups } };
  });

  // A file key goes only to members of the file's conversation.
  const memberFile = (id: string, userId: string): StoredFile => {
    const file = store.files.get(id);
    if (!file) throw notFound("file_not_found", "文件不存在");
    if (!store.isMember(file.conversationId, userId)) throw forbidden("not_a_member", "无权访问该文件");
    return file;
  };

  // Readers of a forwarded copy get the key too, under the same rule as the file's chunks.
  router.add("GET", "/files/:id/key", (ctx) => {
    const { user } = app.auth(ctx);
    const file = store.files.get(ctx.params[0]!);
    if (!file) throw notFound("file_not_found", "文件不存在");
    if (!canReadFile(store, file.id, user.id, app.clock.now())) throw forbidden("not_a_member", "无权访问该文件");
    if (!file.fileKey) throw conflict("file_key_migration_pending", "文件密钥等待迁移");
    return { body: { fileKey: toB64url(file.fileKey) } };
  });

  // First writer wins: while pending, a key that opens chunk 0 is taken; afterwards the same
  // key is accepted again and any other is refused, so no member can overwrite it.
  router.add("PUT", "/files/:id/key", (ctx) => {
    const { user } = app.auth(ctx);
    const file = memberFile(ctx.params[0]!, user.id);
    const key = fromB64(obj(ctx.body).fileKey, 32);
    if (!key) throw badRequest("invalid_file_key", "文件密钥无效");
    if (file.fileKey) {
      if (timingSafeEqual(file.fileKey, key)) return { status: 204 };
      throw conflict("file_key_conflict", "文件密钥已存在");
    }
    if (file.sealedChunk0 && !opensChunk(key, file.noncePrefix, 0, file.sealedChunk0)) {
      throw conflict("file_key_mismatch", "文件密钥与文件内容不符");
    }
    file.fileKey = key;
    return { status: 204 };
  });

  router.add("GET", "/files/key-migration", (ctx) => {
    const { user } = app.auth(ctx);
    const after = ctx.query.get("after") ?? ZERO_CURSOR;
    const own = new Set(store.devicesOf(user.id).map((d) => d.id));
    const pending = [...store.files.values()]
      .filter((f) => !f.fileKey && f.id > after && store.isMember(f.conversationId, user.id))
      .sort((a, b) => (a.id < b.id ? -1 : 1));
    const page = pending.slice(0, app.options.migrationPageSize);
    const hasMore = pending.length > page.length;
    return {
      body: {
        files: page.map((f) => ({ id: f.id, keyEnvelopes: f.keyEnvelopes.filter((e) => own.has(e.deviceId)) })),
        hasMore,
        nextCursor: hasMore ? page[page.length - 1]!.id : "",
      },
    };
  });

  router.add("POST", "/files/init", (ctx) => {
    const { user } = app.auth(ctx);
    const body = obj(ctx.body);
    const conversationId = str(body, "conversationId");
    if (!store.isMember(conversationId, user.id)) throw notFound("conversation_not_found", "会话不存在");
    const size = str(body, "size", "invalid_size");
    if (!/^(0|[1-9]\d{0,15})$/.test(size)) throw badRequest("invalid_size", "文件大小无效");
    if (Number(size) > MAX_FILE_SIZE) throw new ApiError(413, "file_too_large", "单个文件不能超过 1GB");
    const fileKey = fromB64(body.fileKey, 32);
    const noncePrefix = fromB64(body.noncePrefix, 8);
    if (!fileKey || !noncePrefix) throw badRequest("invalid_file_key", "文件密钥无效");
    if (body.encryptionVersion !== 1) throw badRequest("unsupported_encryption_version", "不支持的加密版本");
    if (!Array.isArray(body.keyEnvelopes) || body.keyEnvelopes.length !== 0) {
      throw badRequest("invalid_key_envelopes", "新文件不再使用设备密钥信封");
    }
    const filename = str(body, "filename").trim();
    if (filename === "" || filename.length > 255) throw badRequest("invalid_filename", "文件名无效");
    const mime = typeof body.mime === "string" && body.mime !== "" ? body.mime : "application/octet-stream";
    if (mediaOnlyFor(app, conversationId, user.id) && !MEDIA_TYPE.test(mime)) {
      throw forbidden("group_file_sharing_restricted", "本群仅允许普通成员分享图片、音频和视频");
    }
    const chunkCount = Math.max(1, Math.ceil(Number(size) / CHUNK_SIZE));
    const file: StoredFile = {
      id: store.newFileId(),
      conversationId,
      uploaderId: user.id,
      filename,
      size,
      mime,
      chunkSize: CHUNK_SIZE,
      chunkCount,
      noncePrefix,
      encryptionVersion: 1,
      fileKey,
      keyEnvelopes: [],
      sealedChunk0: null,
      blake3: null,
      complete: false,
      expiresAt: null,
      seed: null,
      chunks: new Map(),
      uploadActiveAt: app.clock.now(),
    };
    store.files.set(file.id, file);
    return { body: fileView(file) };
  });
}

export function fileView(file: StoredFile) {
  return {
    id: file.id,
    conversationId: file.conversationId,
    filename: file.filename,
    size: file.size,
    mime: file.mime,
    chunkSize: file.chunkSize,
    chunkCount: file.chunkCount,
    noncePrefix: toB64url(file.noncePrefix),
    encryptionVersion: file.encryptionVersion,
    keyEnvelopes: file.keyEnvelopes,
  };
}
