// The shell's download and cached-file commands as the interface uses them.
import { invoke } from "../../bridge/native-bridge";
import { check_file_size } from "../transfers/chunk-layout";
import { local_file_name } from "../local-names";

export interface DownloadTarget {
  id: string;
  filename: string;
  size: number;
}

/** A download being written into the shell's cache (or a saved copy). */
export interface NativeDownloadStream {
  write(bytes: Uint8Array<ArrayBuffer>): Promise<void>;
  /** Tells the shell the user paused (or went on), so that a long pause keeps the download. */
  mark_paused(paused: boolean): Promise<void>;
  finish(): Promise<void>;
  abort(): Promise<void>;
}

/** Starts a download; null when the user cancelled the save dialog. */
export async function begin_native_download(user_id: string, file: DownloadTarget, save_as: boolean): Promise<NativeDownloadStream | null> {
  check_file_size(file.size);
  const token = await invoke<string | null>("begin_download_file", {
    userId: user_id,
    fileId: file.id,
    filename: local_file_name(file.filename),
    size: file.size,
    saveAs: save_as,
  });
  if (token === null) return null;
  const headers = { "x-quorvin-download": token };
  // Only changes are sent, in order behind the writes; a failed mark leaves the next write to
  // report what became of the download.
  let marked = false;
  let marks = Promise.resolve();
  return {
    write: (bytes) => invoke<null>("write_download_file", bytes, { headers }).then(() => undefined),
    mark_paused: (paused) => {
      if (paused === marked) return marks;
      marked = paused;
      marks = marks.then(() => invoke<null>("write_download_file", { paused }, { headers })).then(() => undefined, () => undefined);
      return marks;
    },
    finish: () => invoke<null>("finish_download_file", { token }).then(() => undefined),
    abort: () => invoke<null>("abort_download_file", { token }).then(() => undefined),
  };
}

export function read_native_range(user_id: string, file_id: string, start: number, end: number, size: number): Promise<Uint8Array> {
  return invoke<Uint8Array>("read_downloaded_file", { userId: user_id, fileId: file_id, start, end, expectedSize: size });
}

export async function native_cached_file_exists(user_id: string, file_id: string): Promise<boolean> {
  return (await invoke<boolean>("cached_file_exists", { userId: user_id, fileId: file_id })) === true;
}

/** true: saved; false: dialog cancelled; null: no valid local copy. */
export function save_cached_file_copy(user_id: string, file: DownloadTarget & { blake3: string }): Promise<boolean | null> {
  return invoke<boolean | null>("save_downloaded_file", { userId: user_id, fileId: file.id, expectedSize: file.size, expectedDigest: file.blake3 });
}

export async function run_cached_file_action(action: "reveal" | "delete", user_id: string, file_id: string): Promise<void> {
  await invoke<null>(action === "reveal" ? "reveal_downloaded_file" : "delete_downloaded_file", { userId: user_id, fileId: file_id });
}

/** Writes a whole blob into the shell's cache in exact 5 MiB pieces; false when the shell declined. */
export async function write_blob_to_native_cache(user_id: string, file: DownloadTarget, blob: Blob, signal?: AbortSignal): Promise<boolean> {
  const stream = await begin_native_download(user_id, file, false);
  if (!stream) return false;
  try {
    await write_blob(stream, blob, signal);
    await stream.finish();
    return true;
  } catch (error) {
    await stream.abort().catch(() => undefined);
    throw error;
  }
}

export const CHUNK_WRITE_SIZE = 5 * 1024 * 1024;

/** Text of a download the shell dropped after long idleness; it is begun again from the start. */
export const download_expired_text = "下载任务因长时间无进度已失效，请重新下载";

/** Waits while `gate` is paused, the shell told of the pause so that it keeps the download. */
export async function wait_unpaused(gate: { paused: boolean; wait(signal?: AbortSignal): Promise<void> }, stream: NativeDownloadStream | undefined, signal?: AbortSignal): Promise<void> {
  if (!gate.paused || !stream) return gate.wait(signal);
  await stream.mark_paused(true);
  try {
    await gate.wait(signal);
  } finally {
    await stream.mark_paused(false);
  }
}

/** Writes a blob in exact 5 MiB pieces; `written` hears the bytes written after each piece. */
export async function write_blob(
  stream: NativeDownloadStream,
  blob: Blob,
  signal?: AbortSignal,
  before_piece?: () => Promise<void>,
  written?: (bytes: number) => void,
): Promise<void> {
  for (let at = 0; at < blob.size; at += CHUNK_WRITE_SIZE) {
    await before_piece?.();
    if (signal?.aborted) throw new DOMException("下载已取消", "AbortError");
    const end = Math.min(blob.size, at + CHUNK_WRITE_SIZE);
    const piece = new Uint8Array(await blob.slice(at, end).arrayBuffer());
    await stream.write(piece);
    written?.(end);
  }
}
