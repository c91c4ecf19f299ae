// Hashes a page File off the page's thread: reading a multi-megabyte slice of a File costs the
// thread that reads it tens of milliseconds in the browser, so the worker reads and hashes, and
// the page only posts the File and receives the digest.
import { incremental_blake3, type Blake3Hasher } from "../../service/keys/incremental-blake3";
import { CHUNK_SIZE } from "../transfers/chunk-layout";
import { CHANGED_TEXT, type DigestReply, type DigestRequest } from "./digest-protocol";

const scope = self as unknown as { onmessage: ((e: MessageEvent<DigestRequest>) => void) | null; postMessage(reply: DigestReply): void };

/** Reads into one CHUNK_SIZE buffer again and again: one stream, not a fresh copy per chunk (Chromium). */
async function hash_own_buffer(reader: ReadableStreamBYOBReader, size: number, hasher: Blake3Hasher): Promise<number> {
  let total = 0;
  let buffer = new ArrayBuffer(Math.max(1, Math.min(CHUNK_SIZE, size)));
  for (;;) {
    const { done, value } = await reader.read(new Uint8Array(buffer));
    if (done || !value) break;
    hasher.update(value);
    total += value.byteLength;
    buffer = value.buffer;
  }
  return total;
}

/** CHUNK_SIZE slices one after another (WebKit streams a blob in small, slow pieces). */
async function hash_slices(file: Blob, hasher: Blake3Hasher): Promise<number> {
  let total = 0;
  for (let at = 0; at < file.size; at += CHUNK_SIZE) {
    const stop = Math.min(file.size, at + CHUNK_SIZE);
    const bytes = new Uint8Array(await file.slice(at, stop).arrayBuffer());
    if (bytes.byteLength !== stop - at) throw new Error(CHANGED_TEXT);
    hasher.update(bytes);
    total += bytes.byteLength;
  }
  return total;
}

/**
 * The file is read as a byte stream into a buffer of our own where the engine offers one (far
 * faster than a fresh slice per chunk in Chromium); else in CHUNK_SIZE slices.
 */
async function hash(file: Blob): Promise<Uint8Array> {
  const hasher = incremental_blake3();
  let own: ReadableStreamBYOBReader | null = null;
  try {
    own = file.stream().getReader({ mode: "byob" });
  } catch {
    own = null;
  }
  const total = own ? await hash_own_buffer(own, file.size, hasher) : await hash_slices(file, hasher);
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
