// The size rule of attachments and the layout of their 5 MiB chunks.

export const CHUNK_SIZE = 5 * 1024 * 1024;
export const MAX_FILE_SIZE = 1024 * 1024 * 1024;
/** A sealed chunk is its plain bytes and a 16-byte tag. */
export const SEAL_OVERHEAD = 16;

export const empty_file_text = "请选择非空文件";
export const file_too_large_text = "单个文件不能超过 1GB（1024MiB），请选择较小的文件";

export function check_file_size(size: number): void {
  if (!Number.isSafeInteger(size) || size <= 0) throw new Error(empty_file_text);
  if (size > MAX_FILE_SIZE) throw new Error(file_too_large_text);
}

export const chunk_count = (size: number): number => Math.ceil(size / CHUNK_SIZE);

/** Plain bytes of chunk `index` of a file of `size` bytes. */
export const plain_length = (size: number, index: number): number =>
  Math.max(0, Math.min(CHUNK_SIZE, size - index * CHUNK_SIZE));
