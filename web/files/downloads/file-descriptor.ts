// The file record as the service keeps it, checked before every file action: a file that
// answered 404 or 410 once counts as expired for the account session without asking again.
import { api_request } from "../../service/client/api";
import type { FileDescriptor } from "../../service/client/message-wire";
import { is_api_error } from "../../service/client/api-error";
import { CHUNK_SIZE, check_file_size, chunk_count } from "../transfers/chunk-layout";

export const file_expired_text = "文件已过期";
export const missing_conversation_text = "文件会话信息缺失，请让发送方重新发送";
export const chunk_layout_text = "文件分块元数据异常";

export interface FileAuth {
  userId: string;
  sessionId: string;
}

const session_key = (auth: FileAuth) => JSON.stringify([auth.userId, auth.sessionId]);
const expired = new Map<string, Set<string>>();
const pending = new Map<string, Promise<FileDescriptor>>();

export function is_file_expired(auth: FileAuth, file_id: string): boolean {
  return expired.get(session_key(auth))?.has(file_id) ?? false;
}

function mark_expired(auth: FileAuth, file_id: string): void {
  const key = session_key(auth);
  let ids = expired.get(key);
  if (!ids) expired.set(key, (ids = new Set()));
  ids.add(file_id);
}

export class FileExpiredError extends Error {
  constructor() {
    super(file_expired_text);
    this.name = "FileExpiredError";
  }
}

/** GET /files/<id>, one request per account session and file at a time. */
export function fetch_file_descriptor(auth: FileAuth, file_id: string, signal?: AbortSignal): Promise<FileDescriptor> {
  if (is_file_expired(auth, file_id)) return Promise.reject(new FileExpiredError());
  const key = `${session_key(auth)}\n${file_id}`;
  const running = pending.get(key);
  if (running) return running;
  const options: Parameters<typeof api_request>[1] = { expectedSessionId: auth.sessionId };
  if (signal) options.signal = signal;
  const request = (api_request(`/files/${encodeURIComponent(file_id)}`, options) as Promise<FileDescriptor>)
    .catch((error: unknown) => {
      if (is_api_error(error) && (error.status === 404 || error.status === 410)) {
        mark_expired(auth, file_id);
        throw new FileExpiredError();
      }
      throw error;
    })
    .finally(() => pending.delete(key));
  pending.set(key, request);
  return request;
}

/** The descriptor's size as a number, after the layout checks a download relies on. */
export function check_descriptor(descriptor: FileDescriptor, message_size: number): number {
  if (!descriptor.conversationId) throw new Error(missing_conversation_text);
  const size = /^(0|[1-9]\d{0,15})$/.test(String(descriptor.size)) ? Number(descriptor.size) : Number.NaN;
  check_file_size(size);
  if (size !== message_size || descriptor.chunkSize !== CHUNK_SIZE || descriptor.chunkCount !== chunk_count(size)) {
    throw new Error(chunk_layout_text);
  }
  return size;
}

/** Test hook and account change: forget expired marks and shared requests. */
export function forget_expired_files(): void {
  expired.clear();
  pending.clear();
}
