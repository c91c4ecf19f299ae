// Hashes a page File off the page's thread: reading a multi-megabyte slice of a File costs the
// thread that reads it tens of milliseconds in the browser, so the worker reads and hashes, and
// the page only posts the File and receives the digest.
import { incremental_blake3 } from "../../service/keys/incremental-blake3";
import { CHUNK_SIZE } from "../transfers/chunk-layout";
import { CHANGED_TEXT, type DigestReply, type DigestRequest } from "./digest-protocol";

const scope = self as unknown as { onmessage: ((e: MessageEvent<DigestRequest>) => void) | null; postMessage(reply: DigestReply): void };

/**
 * The file read as one stream: far faster than a fresh slice per chunk, each of which the browser
 * opens, copies and frees on its own. Where the stream takes a reader of our own buffers, one
 * CHUNK_SIZE buffer is filled again and again; else the stream's own pieces are hashed as they come.
 */
async function hash(file: Blob): Promise<Uint8Array> {
  const hasher = incremental_blake3();
  const stream = file.stream();
  let total = 0;
  let own: ReadableStreamBYOBReader | null = null;
  try {
    own = stream.getReader({ mode: "byob" });
  } catch {
    own = null;
  }
  if (own) {
    let buffer = new ArrayBuffer(Math.max(1, Math.min(CHUNK_SIZE, file.size)));
    for (;;) {
      const { done, value } = await own.read(new Uint8Array(buffer));
      if (done || !value) break;
      hasher.update(value);
      total += value.byteLength;
      buffer = value.buffer;
    }
  } else {
    const reader = stream.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      hasher.update(value);
      total += value.byteLength;
    }
  }
  if (total !== file.size) throw new Error(CHANGED_TEXT);
  return hasher.digest();
}

scope.onmessage = (e) => {
  const { id, file } = e.data;
  hash(file).then(
    (digest) => scope.postMessage({ id, digest }),
    (error: unknown) => scope.postMessage({ id, error: error instanceof Error && error.message ? error.message : String(error) }),
  );
};
