// Exact-length reading of a chunk body, with an idle bound: a body that stops sending ends the
// read instead of hanging the download (the request's own time-out ends at the response head).
import { chunk_size_text, chunk_unreadable_text } from "./transfer-errors";

/** A body that sends nothing for this long fails with "无法读取文件分片". */
export const BODY_IDLE_MS = 120_000;

export interface ReadBodyOptions {
  idle_ms?: number;
}

export async function read_exact_body(
  response: Response,
  on_progress?: (received: number) => void,
  expected?: number,
  options: ReadBodyOptions = {},
): Promise<Uint8Array<ArrayBuffer>> {
  const idle_ms = options.idle_ms ?? BODY_IDLE_MS;
  if (!response.body) {
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (expected !== undefined && bytes.length !== expected) throw new Error(chunk_size_text);
    on_progress?.(bytes.length);
    return bytes;
  }
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  const target = expected === undefined ? null : new Uint8Array(expected);
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await read_with_idle_bound(reader, idle_ms);
      if (done) break;
      const next = total + value.length;
      if (expected !== undefined && next > expected) {
        void reader.cancel().catch(() => undefined);
        throw new Error(chunk_size_text);
      }
      if (target) target.set(value, total);
      else pieces.push(value);
      total = next;
      on_progress?.(total);
    }
  } finally {
    try {
      reader.releaseLock();
    } catch {
      // A read still pending after a cancel: the stream is finished with either way.
    }
  }
  if (expected !== undefined && total !== expected) throw new Error(chunk_size_text);
  if (target) return target;
  const whole = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.length;
  }
  return whole;
}

function read_with_idle_bound(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  idle_ms: number,
): Promise<ReadableStreamReadResult<Uint8Array>> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      void reader.cancel().catch(() => undefined);
      reject(new Error(chunk_unreadable_text));
    }, idle_ms);
    reader.read().then(
      (result) => {
        clearTimeout(timer);
        resolve(result);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
