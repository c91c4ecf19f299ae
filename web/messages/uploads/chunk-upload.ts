// A task's file to the service in sealed chunks: the session opened (every chunk hashed, the file
// key made) unless one is stored, the stored prefix read again, then each missing chunk checked
// against its stored hash, sealed and PUT (bounded), and the whole-file digest confirmed.
import { ApiError } from "../../service/client/api-error";
import { to_base64url } from "../../service/client/base64url";
import { import_chunk_key, new_file_key, seal_chunk } from "../../service/keys/chunk-cipher";
import { incremental_blake3 } from "../../service/keys/incremental-blake3";
import type { FileSource } from "../../files/intake/sources";
import { chunk_count, plain_length, SEAL_OVERHEAD } from "../../files/transfers/chunk-layout";
import { interpolate_progress, run_bounded, UPLOADS_IN_FLIGHT, with_transfer_slot } from "../../files/transfers/scheduling";
import { transfer_chunk } from "../../files/transfers/transfer-chunk";
import { ContentChangedError, hash_text, read_slice, running_digest, texts, type UploadContext, type UploadSession, type TaskState } from "./upload-model";
import type { UploadRecords } from "./upload-status";

/** What the chunk upload asks of the task's runner. */
export interface ChunkUploadHost {
  /** Throws once the task is cancelled or the manager ended; waits while paused. */
  checkpoint(task: TaskState, signal: AbortSignal): Promise<void>;
  /** Confirms the file with its digest. */
  complete(task: TaskState, session: UploadSession): Promise<void>;
}

export class ChunkUpload {
  constructor(
    private readonly ctx: UploadContext,
    private readonly records: UploadRecords,
    private readonly host: ChunkUploadHost,
  ) {}

  async upload(task: TaskState, signal: AbortSignal, started: number): Promise<void> {
    task.phase = texts.phaseVerifying;
    this.records.publish(task, texts.uploading, "", task.transferred);
    const source: FileSource | null = task.validated?.file ?? task.file;
    if (!source) {
      task.needsSource = true;
      throw new Error(texts.needSource);
    }
    const session = task.session ?? (await this.open_session(task, source, signal));
    await this.host.checkpoint(task, signal);
    const missing = await this.missing_chunks(session, signal);
    const verified = session.prefixDigest ? session.verifiedChunks : 0;
    if (verified > 0) await this.verify_prefix(task, source, verified, signal);
    await this.send_chunks(task, source, missing, verified, signal, started);
    task.phase = texts.phaseConfirming;
    this.records.publish(task, texts.uploading, "", task.size);
    await this.host.checkpoint(task, signal);
    await this.records.store_session(task);
    await this.host.complete(task, session);
  }

  /** Hashes every chunk, opens the upload at the service with a new file key and stores the session. */
  private async open_session(task: TaskState, source: FileSource, signal: AbortSignal): Promise<UploadSession> {
    const type = task.validated?.type || source.type || "application/octet-stream";
    const size = task.size;
    const hashes: string[] = [];
    const count = chunk_count(size);
    for (let i = 0; i < count; i++) {
      await this.host.checkpoint(task, signal);
      hashes.push(hash_text(await read_slice(source, i, size)));
    }
    const material = new_file_key(task.conversationId);
    const init = (await this.ctx.request("/files/init", {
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
    const session: UploadSession = {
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
    task.session = session;
    await this.records.store_session(task);
    return session;
  }

  /** The chunks the service still lacks; a changed chunk layout fails. */
  private async missing_chunks(session: UploadSession, signal: AbortSignal): Promise<Set<number>> {
    const status = (await this.ctx.request(`/files/${encodeURIComponent(session.init.id)}/upload-status`, { signal })) as {
      missing?: unknown;
      chunkSize?: unknown;
      chunkCount?: unknown;
    };
    if (status.chunkSize !== session.init.chunkSize || status.chunkCount !== session.init.chunkCount) throw new Error(texts.layoutChanged);
    return new Set(Array.isArray(status.missing) ? status.missing.filter((i): i is number => typeof i === "number") : []);
  }

  /** The stored prefix is read again: a changed source fails before anything is sent. */
  private async verify_prefix(task: TaskState, source: FileSource, verified: number, signal: AbortSignal): Promise<void> {
    const prefix = incremental_blake3();
    for (let i = 0; i < verified; i++) {
      await this.host.checkpoint(task, signal);
      prefix.update(await read_slice(source, i, task.size));
    }
    if (to_base64url(prefix.digest()) !== task.session!.prefixDigest) throw new ContentChangedError(texts.mismatch);
  }

  /** Every chunk is read and checked in order; the missing ones are sealed and PUT, the record showing the progress. */
  private async send_chunks(task: TaskState, source: FileSource, missing: ReadonlySet<number>, verified: number, signal: AbortSignal, started: number): Promise<void> {
    const session = task.session!;
    const size = task.size;
    const count = session.init.chunkCount;
    const hasher = incremental_blake3();
    // The chunks go out: the record shows the progress, no phase.
    task.phase = "";
    this.records.publish(task, texts.uploading, "", task.transferred);
    const key = await import_chunk_key(session.fileKey);
    const progress = new Array<number>(count).fill(0);
    for (let i = 0; i < count; i++) if (!missing.has(i)) progress[i] = plain_length(size, i);
    const report = () => {
      const sum = progress.reduce((a, b) => a + b, 0);
      const seconds = Math.max(0.001, (this.ctx.now() - started) / 1000);
      if (sum >= size) task.phase = texts.phaseConfirming;
      this.records.publish(task, texts.uploading, "", sum, sum / seconds);
    };
    report();
    const stream = this.ctx.deps.streamProgress ?? typeof XMLHttpRequest !== "undefined";
    await run_bounded(count, UPLOADS_IN_FLIGHT, async (i) => {
      await this.host.checkpoint(task, signal);
      const plain = await read_slice(source, i, size);
      if (hash_text(plain) !== session.plainChunkHashes[i]) throw new ContentChangedError(texts.mismatch);
      hasher.update(plain);
      const digest = running_digest(hasher);
      if (i + 1 === verified && digest !== session.prefixDigest) throw new ContentChangedError(texts.mismatch);
      // The whole-file digest waits for the last PUT (upload()): stored now, a reload would take
      // the upload for finished and retry its confirmation instead of asking for the file.
      if (i + 1 >= session.verifiedChunks) {
        session.verifiedChunks = i + 1;
        session.prefixDigest = digest;
        await this.records.store_session(task);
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
  }
}
