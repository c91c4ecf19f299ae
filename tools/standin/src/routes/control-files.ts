// Test control of files and their storage: file records (seeded or scripted uploads), completion,
// expiry, storage faults and statistics.
import { randomBytes } from "node:crypto";
import type { RouteContext } from "../route-context.ts";
import { toB64url } from "../b64.ts";
import { badRequest, conflict, notFound } from "../errors.ts";
import { blake3OfStored, CHUNK_SIZE, chunkCountOf, seededBlake3, storedChunk } from "../file-content.ts";
import { bool, obj, optStr, str, type Router } from "../http.ts";
import type { StoredFile } from "../model.ts";
import type { StorageFault } from "../storage.ts";
import { fileRecord } from "./files.ts";
import { messagePosts } from "./upload-messages.ts";

const MAX_SIZE = 1024 * 1024 * 1024;

export function registerFileControlRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  const fileOf = (id: string): StoredFile => {
    const file = store.files.get(id);
    if (!file) throw notFound("file_not_found");
    return file;
  };

  /**
   * A file record. With `seed` (and `complete` true) its content is the seed's stream; without,
   * the uploader stores sealed chunks through the upload URLs and `/files/<id>/complete` ends it.
   * The reply carries the file key and nonce prefix so that a scripted sender can seal.
   */
  router.add("POST", "/files", (ctx) => {
    const body = obj(ctx.body);
    const conversation = store.conversations.get(str(body, "conversationId"));
    if (!conversation) throw notFound("conversation_not_found");
    const uploaderRef = str(body, "uploader");
    const uploader = store.users.get(uploaderRef) ?? store.userByAccountNumber(uploaderRef);
    if (!uploader || !store.isMember(conversation.id, uploader.id)) throw badRequest("invalid_uploader", "uploader must be a member");
    const size = body.size;
    if (typeof size !== "number" || !Number.isSafeInteger(size) || size < 1 || size > MAX_SIZE) throw badRequest("invalid_size");
    const seed = optStr(body, "seed") ?? null;
    const complete = bool(body, "complete");
    if (complete && seed === null) throw badRequest("seed_required", "a complete file needs a seed");
    const fileKey = randomBytes(32);
    const noncePrefix = randomBytes(8);
    const file: StoredFile = {
      id: store.newFileId(),
      conversationId: conversation.id,
      uploaderId: uploader.id,
      filename: str(body, "filename"),
      size: String(size),
      mime: optStr(body, "mime") ?? "application/octet-stream",
      chunkSize: CHUNK_SIZE,
      chunkCount: chunkCountOf(size),
      noncePrefix,
      encryptionVersion: 1,
      fileKey,
      keyEnvelopes: [],
      sealedChunk0: null,
      blake3: seed === null ? null : seededBlake3(seed, size),
      complete,
      expiresAt: null,
      seed,
      chunks: new Map(),
      uploadActiveAt: app.clock.now(),
    };
    file.sealedChunk0 = storedChunk(file, 0);
    store.files.set(file.id, file);
    return { body: { ...fileRecord(file), fileKey: toB64url(fileKey), noncePrefix: toB64url(noncePrefix) } };
  });

  /** Ends a scripted upload: every chunk must be stored and open with the file key. */
  router.add("POST", "/files/:id/complete", (ctx) => {
    const file = fileOf(ctx.params[0]!);
    const digest = blake3OfStored(file);
    if (digest === null) throw conflict("file_incomplete", "chunks missing or not sealed with the file key");
    file.blake3 = digest;
    file.complete = true;
    file.sealedChunk0 = storedChunk(file, 0);
    return { body: fileRecord(file) };
  });

  /** BLAKE3 of the plain file as storage holds it (each chunk opened with the file key). */
  router.add("GET", "/files/:id/digest", (ctx) => {
    const digest = blake3OfStored(fileOf(ctx.params[0]!));
    if (digest === null) throw conflict("file_incomplete", "chunks missing or not sealed with the file key");
    return { body: { blake3: digest } };
  });

  /** The key the service holds for a file (base64url), so a test can look for it where it must not be. */
  router.add("GET", "/files/:id/key", (ctx) => {
    const file = fileOf(ctx.params[0]!);
    if (!file.fileKey) throw notFound("file_key_not_found");
    return { body: { fileKey: toB64url(file.fileKey) } };
  });

  /** Every POST /conversations/<id>/messages, in order (text, placeholder, final, voice). */
  router.add("GET", "/message-posts", () => ({ body: { posts: messagePosts(app) } }));

  router.add("DELETE", "/message-posts", () => {
    messagePosts(app).length = 0;
    return { status: 204 };
  });

  router.add("POST", "/files/:id/expire", (ctx) => {
    fileOf(ctx.params[0]!).expiresAt = app.clock.now();
    return { status: 204 };
  });

  /** Removes the file record and its stored chunks, as when the service deletes a file. */
  router.add("POST", "/delete-file", (ctx) => {
    const file = fileOf(str(obj(ctx.body), "fileId"));
    store.files.delete(file.id);
    return { status: 204 };
  });

  router.add("POST", "/storage/faults", (ctx) => {
    const body = obj(ctx.body);
    const op = body.op;
    if (op !== "get" && op !== "put") throw badRequest("invalid_op", "op: get or put");
    const count = body.count ?? 1;
    if (typeof count !== "number" || !Number.isInteger(count) || (count < 1 && count !== -1)) throw badRequest("invalid_count");
    const index = (key: string): number | undefined => {
      const v = body[key];
      if (v === undefined) return undefined;
      if (typeof v !== "number" || !Number.isInteger(v) || v < 0) throw badRequest("invalid_chunk");
      return v;
    };
    const base = { fileId: str(body, "fileId"), chunk: index("chunk"), fromChunk: index("fromChunk"), op, remaining: count } as const;
    let fault: StorageFault;
    if (typeof body.status === "number" && Number.isInteger(body.status) && body.status >= 400 && body.status <= 599) {
      fault = { ...base, status: body.status };
    } else if (typeof body.stallAfterBytes === "number" && Number.isInteger(body.stallAfterBytes) && body.stallAfterBytes >= 0) {
      fault = { ...base, stallAfterBytes: body.stallAfterBytes };
    } else if (body.body === "short" || body.body === "long") {
      fault = { ...base, body: body.body };
    } else if (body.hold === true && op === "put") {
      fault = { ...base, hold: true };
    } else if (body.flipByte === true) {
      fault = { ...base, flipByte: true };
    } else throw badRequest("invalid_fault", "one of: status, stallAfterBytes, body (short|long), flipByte, hold (put)");
    app.storage.addFault(fault);
    return { status: 204 };
  });

  router.add("DELETE", "/storage/holds", () => {
    app.storage.releaseHolds();
    return { status: 204 };
  });

  router.add("DELETE", "/storage/faults", () => {
    app.storage.clearFaults();
    return { status: 204 };
  });

  router.add("GET", "/storage/stats", () => ({ body: app.storage.snapshot() }));

  router.add("DELETE", "/storage/stats", () => {
    app.storage.resetStats();
    return { status: 204 };
  });

  /** Storage loses one uploaded chunk of an unfinished file (it is missing again). */
  router.add("DELETE", "/files/:id/chunks/:index", (ctx) => {
    const file = fileOf(ctx.params[0]!);
    const index = Number(ctx.params[1]);
    if (file.complete !== false) throw conflict("upload_complete");
    if (!file.chunks?.delete(index)) throw notFound("chunk_not_found");
    return { status: 204 };
  });

  /**
   * The service cuts an unfinished file into chunks of another size from now on: the chunk count
   * follows, and chunks stored under the old layout are dropped.
   */
  router.add("PUT", "/files/:id/chunk-layout", (ctx) => {
    const file = fileOf(ctx.params[0]!);
    const chunkSize = obj(ctx.body).chunkSize;
    if (typeof chunkSize !== "number" || !Number.isSafeInteger(chunkSize) || chunkSize < 1) throw badRequest("invalid_chunk_size");
    if (file.complete !== false) throw conflict("upload_complete");
    file.chunkSize = chunkSize;
    file.chunkCount = Math.max(1, Math.ceil(Number(file.size) / chunkSize));
    file.chunks?.clear();
    return { status: 204 };
  });

  /** Flips one stored byte of an uploaded or seeded chunk (the stored copy itself is damaged). */
  router.add("POST", "/files/:id/chunks/:index/corrupt", (ctx) => {
    const file = fileOf(ctx.params[0]!);
    const index = Number(ctx.params[1]);
    const sealed = storedChunk(file, index);
    if (!sealed) throw notFound("chunk_not_found");
    const damaged = Buffer.from(sealed);
    damaged[damaged.length >> 1]! ^= 0xff;
    (file.chunks ??= new Map()).set(index, damaged);
    return { status: 204 };
  });
}
