// The chunk size and the size limit every attachment road shares.

/** Files are read, hashed and sent in chunks of 5 MiB. */
export const CHUNK_SIZE = 5 * 1024 * 1024;
/** The largest attachment: 1 GiB. */
export const MAX_FILE_SIZE = 1024 * 1024 * 1024;

export const EMPTY_FILE = "请选择非空文件";
export const FILE_TOO_LARGE = "单个文件不能超过 1GB（1024MiB），请选择较小的文件";

/** Throws the user's text for an empty file, a size that is not a whole number, or one above 1 GiB. */
export function check_file_size(size: number): void {
  if (!Number.isSafeInteger(size) || size <= 0) throw new Error(EMPTY_FILE);
  if (size > MAX_FILE_SIZE) throw new Error(FILE_TOO_LARGE);
}
