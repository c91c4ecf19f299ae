// Receiving one file: from memory, from the shell's cache when a verified copy is there, else
// its sealed chunks from storage (resuming from checkpoints), opened, hashed as a whole and kept
// in memory and in the shell's cache, or written to a stream the user chose.
import { to_base64url, from_base64url } from "../../service/client/base64url";
import { import_chunk_key, open_chunk } from "../../service/keys/chunk-cipher";
import { get_file_key } from "../../service/keys/file-keys";
import { incremental_blake3 } from "../../service/keys/incremental-blake3";
import { cache_clear_generation } from "../local-cache";
import { memory_file_cache } from "../memory-file-cache";
import { transfer_status_finish, transfer_status_merge, transfer_status_remove } from "../transfer-status";
import { check_file_size, chunk_count, plain_length, SEAL_OVERHEAD } from "../transfers/chunk-layout";
import { read_exact_body } from "../transfers/read-exact-body";
import { interpolate_progress, PauseGate, run_ordered_window } from "../transfers/scheduling";
import { transfer_chunk } from "../transfers/transfer-chunk";
import { chunk_unreadable_text } from "../transfers/transfer-errors";
import { clear_checkpoints, read_checkpoint, write_checkpoint } from "./checkpoint-store";
import type { FileDescriptor } from "../../service/client/message-wire";
import { check_descriptor, fetch_file_descriptor } from "./file-descriptor";
import { drop_download_session, write_download_session } from "./session-records";
import {
  native_cached_file_exists,
  read_native_range,
  wait_unpaused,
  write_blob,
  write_blob_to_native_cache,
  type NativeDownloadStream,
} from "./shell-adapters";

export const download_cancelled_text = "下载已取消";
export const integrity_text = "文件完整性校验失败";
export const local_integrity_text = "本地文件完整性校验失败";
export const local_size_text = "本地文件大小异常";
export const plain_size_text = "文件分片大小异常";
export const LOCAL_SLICE = 4 * 1024 * 1024;

export interface DownloadAccount {
  userId: string;
  sessionId: string;
  deviceId: string;
}

export interface DownloadJob {
  account: DownloadAccount;
  fileId: string;
  /** The size the message announced. */
  size: number;
  descriptor?: FileDescriptor;
  /** Save-as: the bytes go to this stream instead of memory and the cache. */
  writer?: NativeDownloadStream;
  /** Save-as of a file already held in memory: written from it instead of downloaded. */
  held?: Blob;
  /** Not started by a user action. */
  background?: boolean;
  gate?: PauseGate;
  signal?: AbortSignal;
  on_progress?: (fraction: number) => void;
  on_phase?: (text: string) => void;
}

export interface DownloadOutcome {
  /** The file (null when it went to the writer, or the result was dropped after a cache clear). */
  blob: Blob | null;
  /** The shell's cache holds a verified copy. */
  local: boolean;
}

const cancelled = () => new DOMException(download_cancelled_text, "AbortError");

/** Downloads without a writer run once per (user, file); later callers join the running one. */
const running = new Map<string, Promise<DownloadOutcome>>();

export function download_attachment(job: DownloadJob): Promise<DownloadOutcome> {
  if (job.writer) return run_download(job);
  const key = `${job.account.userId}\n${job.fileId}`;
  const joined = running.get(key);
  if (joined) return joined;
  const run = run_download(job).finally(() => running.delete(key));
  running.set(key, run);
  return run;
}

async function run_download(job: DownloadJob): Promise<DownloadOutcome> {
  const { account, fileId } = job;
  const gate = job.gate ?? new PauseGate();
  const controller = new AbortController();
  const outer = job.signal;
  const follow = () => controller.abort(cancelled());
  if (outer?.aborted) follow();
  else outer?.addEventListener("abort", follow, { once: true });
  const signal = controller.signal;
  const phase = (text: string) => job.on_phase?.(text);
  const progress = (fraction: number) => job.on_progress?.(fraction);
  const status_id = `download:${fileId}`;
  const generation = cache_clear_generation();
  const lease = memory_file_cache.capture(account.sessionId);
  const stale = () => cache_clear_generation() !== generation;
  const check = async () => {
    await wait_unpaused(gate, job.writer, signal).catch(() => undefined);
    if (signal.aborted) throw cancelled();
  };
  // A status record was made: it finishes with the run.
  let recorded = false;

  try {
    if (!job.writer) {
      const held = memory_file_cache.get(lease, fileId);
      if (held) {
        progress(1);
        return { blob: held, local: false };
      }
    }
    phase("准备文件中");
    progress(0);
    check_file_size(job.size);
    const descriptor = job.descriptor ?? (await fetch_file_descriptor(account, fileId, signal));
    const size = check_descriptor(descriptor, job.size);
    const target = { id: fileId, filename: descriptor.filename, size };
    const mime = descriptor.mime || "application/octet-stream";
    const status = {
      id: status_id,
      conversationId: descriptor.conversationId,
      filename: descriptor.filename,
      size,
      transferred: 0,
      speed: 0,
      status: "下载中",
      outgoing: false,
      background: job.background === true,
    };

    // A file at hand is saved like any other: its status record, progress, pause and cancel.
    if (job.writer && job.held) {
      recorded = true;
      transfer_status_merge(status);
      phase("保存文件中");
      const started = performance.now();
      await write_blob(job.writer, job.held, signal, check, (written) => {
        const seconds = Math.max(0.001, (performance.now() - started) / 1000);
        transfer_status_merge({ id: status_id, transferred: written, speed: written / seconds });
        progress(Math.min(1, written / size));
      });
      await check();
      await job.writer.finish();
      transfer_status_finish(status_id, "已完成");
      transfer_status_remove(status_id);
      progress(1);
      return { blob: null, local: true };
    }

    if (!job.writer) {
      const local = await read_local_copy(job, descriptor, size, mime, check, phase, progress).catch((error: unknown) => {
        if (signal.aborted) throw error;
        return null;
      });
      if (local) {
        if (stale()) return { blob: null, local: false };
        memory_file_cache.put(lease, fileId, local);
        return { blob: local, local: true };
      }
    }

    recorded = true;
    transfer_status_merge(status);
    phase("准备下载中");
    progress(0);
    const session = { id: fileId, conversationId: descriptor.conversationId, filename: descriptor.filename, size, transferred: 0 };
    write_download_session(session);

    // Imported once for the whole file, not once per chunk; the raw bytes are wiped at once.
    const raw_key = await get_file_key(descriptor, account.deviceId, { signal, sessionId: account.sessionId });
    const key = await import_chunk_key(raw_key).finally(() => raw_key.fill(0));
    const nonce = from_base64url(descriptor.noncePrefix);
    const count = chunk_count(size);
    const chunk_progress = new Array<number>(count).fill(0);
    const started = performance.now();
    let reported = 0;
    const report = (index: number, value: number) => {
      if (value <= chunk_progress[index]!) return;
      chunk_progress[index] = value;
      reported = chunk_progress.reduce((a, b) => a + b, 0);
      const seconds = Math.max(0.001, (performance.now() - started) / 1000);
      transfer_status_merge({ id: status_id, transferred: reported, speed: reported / seconds });
      progress(reported / size);
      if (reported >= size) phase("校验文件中");
    };

    const fetch_chunk = async (index: number): Promise<Uint8Array<ArrayBuffer>> => {
      await check();
      const length = plain_length(size, index);
      const saved = await read_checkpoint(account.userId, fileId, index);
      let plain: Uint8Array<ArrayBuffer> | null = null;
      if (saved && saved.length === length + SEAL_OVERHEAD) {
        plain = await open_chunk(key, nonce, index, new Uint8Array(saved)).catch(() => null);
      }
      if (!plain) {
        const response = await transfer_chunk(`/files/${encodeURIComponent(fileId)}/chunks/${index}`, { signal });
        if (!response.ok) {
          await response.body?.cancel().catch(() => undefined);
          throw new Error(chunk_unreadable_text);
        }
        const sealed = await read_exact_body(response, (n) => report(index, interpolate_progress(0, length, length + SEAL_OVERHEAD, n)), length + SEAL_OVERHEAD);
        plain = await open_chunk(key, nonce, index, sealed);
        if (plain.length !== length) throw new Error(plain_size_text);
        await write_checkpoint(account.userId, fileId, index, sealed);
      }
      if (signal.aborted) throw cancelled();
      if (plain.length !== length) throw new Error(plain_size_text);
      report(index, length);
      return plain;
    };

    const hasher = incremental_blake3();
    const kept: Uint8Array<ArrayBuffer>[] = [];
    let in_order = 0;
    const consume = async (index: number, plain: Uint8Array<ArrayBuffer>) => {
      await check();
      hasher.update(plain);
      if (job.writer) await job.writer.write(plain);
      else kept.push(plain);
      in_order += plain.length;
      void index;
      write_download_session({ ...session, transferred: in_order });
    };
    await run_ordered_window(count, fetch_chunk, consume, () => controller.abort(cancelled()));

    await check();
    phase("校验文件中");
    if (to_base64url(hasher.digest()) !== descriptor.blake3) throw new Error(integrity_text);
    if (signal.aborted) throw cancelled();

    let outcome: DownloadOutcome;
    if (job.writer) {
      phase("保存文件中");
      await job.writer.finish();
      outcome = { blob: null, local: true };
    } else {
      const blob = new Blob(kept, { type: mime });
      if (stale()) {
        outcome = { blob: null, local: false };
      } else {
        memory_file_cache.put(lease, fileId, blob);
        phase("写入本地缓存中");
        let local = false;
        try {
          local = await write_blob_to_native_cache(account.userId, target, blob, signal);
        } catch (error) {
          console.warn("附件本地缓存保存失败", error);
        }
        outcome = { blob: stale() ? null : blob, local };
      }
    }
    transfer_status_finish(status_id, "已完成");
    transfer_status_remove(status_id);
    await clear_checkpoints(fileId).catch(() => undefined);
    drop_download_session(fileId);
    progress(1);
    return outcome;
  } catch (error) {
    if (job.writer) await job.writer.abort().catch(() => undefined);
    const untrusted = (error instanceof Error || error instanceof DOMException) && (error.name === "OperationError" || error.message === integrity_text);
    if (untrusted) await clear_checkpoints(fileId).catch(() => undefined);
    // The window aborts the controller on its own first failure: only the caller's signal is a cancel.
    const user_cancelled = outer?.aborted === true;
    if (recorded) transfer_status_finish(status_id, user_cancelled ? "已取消" : "失败");
    throw user_cancelled && !untrusted ? cancelled() : error;
  } finally {
    outer?.removeEventListener("abort", follow);
  }
}

async function read_local_copy(
  job: DownloadJob,
  descriptor: FileDescriptor,
  size: number,
  mime: string,
  check: () => Promise<void>,
  phase: (text: string) => void,
  progress: (fraction: number) => void,
): Promise<Blob | null> {
  const { userId } = job.account;
  if (!(await native_cached_file_exists(userId, job.fileId))) return null;
  phase("读取本地文件中");
  const hasher = incremental_blake3();
  const slices: Uint8Array<ArrayBuffer>[] = [];
  for (let start = 0; start < size; start += LOCAL_SLICE) {
    await check();
    const end = Math.min(size, start + LOCAL_SLICE);
    const slice = new Uint8Array(await read_native_range(userId, job.fileId, start, end, size));
    if (slice.length !== end - start) throw new Error(local_size_text);
    hasher.update(slice);
    slices.push(slice);
    progress(end / size);
  }
  if (to_base64url(hasher.digest()) !== descriptor.blake3) throw new Error(local_integrity_text);
  return new Blob(slices, { type: mime });
}
