// Hashes a page File off the page's thread: reading a multi-megabyte slice of a File costs the
// thread that reads it tens of milliseconds in the browser, so the worker reads and hashes, and
// the page only posts the File and receives the digest.
import { incremental_blake3 } from "../../service/keys/incremental-blake3";
import { CHUNK_SIZE } from "../transfers/chunk-layout";
import { CHANGED_TEXT, type DigestReply, type DigestRequest } from "./digest-protocol";

const scope = self as unknown as { onmessage: ((e: MessageEvent<DigestRequest>) => void) | null; postMessage(reply: DigestReply): void };

async function hash(file: Blob): Promise<Uint8Array> {
  const hasher = incremental_blake3();
  for (let at = 0; at < file.size; at += CHUNK_SIZE) {
    const stop = Math.min(file.size, at + CHUNK_SIZE);
    const bytes = new Uint8Array(await file.slice(at, stop).arrayBuffer());
    if (bytes.byteLength !== stop - at) throw new Error(CHANGED_TEXT);
    hasher.update(bytes);
  }
  return hasher.digest();
}

scope.onmessage = (e) => {
  const { id, file } = e.data;
  hash(file).then(
    (digest) => scope.postMessage({ id, digest }),
    (error: unknown) => scope.postMessage({ id, error: error instanceof Error && error.message ? error.message : String(error) }),
  );
};
