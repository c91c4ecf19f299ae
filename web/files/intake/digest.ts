// Whole-file reads and content digests of draft sources. A digest is BLAKE3 over CHUNK_SIZE
// slices. A page File is read and hashed in a worker (a 5 MiB slice read alone holds the thread
// that reads it for tens of milliseconds); a shell handle, whose reads only the page can make, and
// a File where no worker starts are hashed here in small pieces with a yield after each.
import { incremental_blake3 } from "../../service/keys/incremental-blake3";
import { CHUNK_SIZE } from "../transfers/chunk-layout";
import { CHANGED_TEXT, type DigestReply, type DigestRequest } from "./digest-protocol";
import type { FileSource } from "./sources";

/** The hasher is fed in pieces of this size, each followed by a yield. */
const HASH_PIECE = 256 * 1024;

// A message-channel turn: unlike nested zero time-outs it is never clamped to 4 ms.
let channel: MessageChannel | null = null;
const waiting: (() => void)[] = [];
function yield_to_page(): Promise<void> {
  if (typeof MessageChannel === "undefined") return new Promise((resolve) => setTimeout(resolve, 0));
  if (!channel) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => waiting.shift()?.();
    // Node keeps a process alive while a port listens; the page has no such concern.
    (channel.port1 as { unref?: () => void }).unref?.();
  }
  const port = channel.port2;
  return new Promise((resolve) => {
    waiting.push(resolve);
    port.postMessage(null);
  });
}

function base64url(bytes: Uint8Array): string {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** A page File as it stands; any other source read slice by slice into a blob of its type. */
export async function read_whole_file(source: FileSource): Promise<Blob> {
  if (typeof Blob !== "undefined" && source instanceof Blob) return source;
  const parts: ArrayBuffer[] = [];
  for (let at = 0; at < source.size; at += CHUNK_SIZE) parts.push(await source.slice(at, Math.min(source.size, at + CHUNK_SIZE)).arrayBuffer());
  return new Blob(parts, { type: source.type });
}

const digests = new WeakMap<object, Promise<string>>();

// One worker for every File; null once it failed to start, so later digests are made here.
let worker: Worker | null | undefined;
let next_id = 0;
const in_worker = new Map<number, { file: FileSource & Blob; resolve: (digest: string) => void; reject: (error: unknown) => void }>();

function digest_worker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === "undefined") return (worker = null);
  try {
    worker = new Worker(new URL("./digest-worker.ts", import.meta.url), { type: "module" });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (e: MessageEvent<DigestReply>) => {
    const waiting = in_worker.get(e.data.id);
    if (!waiting) return;
    in_worker.delete(e.data.id);
    if ("digest" in e.data) waiting.resolve(base64url(e.data.digest));
    else waiting.reject(new Error(e.data.error));
  };
  // A worker that cannot load (or dies) hands what it held back to the page.
  worker.onerror = (e) => {
    e.preventDefault();
    worker?.terminate();
    worker = null;
    const held = [...in_worker.values()];
    in_worker.clear();
    for (const { file, resolve, reject } of held) compute_here(file).then(resolve, reject);
  };
  return worker;
}

function compute_digest(source: FileSource): Promise<string> {
  const file = typeof Blob !== "undefined" && source instanceof Blob ? source : null;
  const target = file && digest_worker();
  if (!file || !target) return compute_here(source);
  return new Promise((resolve, reject) => {
    const id = ++next_id;
    in_worker.set(id, { file, resolve, reject });
    target.postMessage({ id, file } satisfies DigestRequest);
  });
}

async function compute_here(source: FileSource): Promise<string> {
  const hasher = incremental_blake3();
  for (let at = 0; at < source.size; at += CHUNK_SIZE) {
    const stop = Math.min(source.size, at + CHUNK_SIZE);
    const bytes = new Uint8Array(await source.slice(at, stop).arrayBuffer());
    if (bytes.byteLength !== stop - at) throw new Error(CHANGED_TEXT);
    for (let piece = 0; piece < bytes.byteLength; piece += HASH_PIECE) {
      hasher.update(bytes.subarray(piece, Math.min(bytes.byteLength, piece + HASH_PIECE)));
      await yield_to_page();
    }
  }
  return base64url(hasher.digest());
}

/** base64url BLAKE3 of the whole content, remembered per source; a failure is forgotten so a later call tries again. */
export function picked_file_digest(source: FileSource): Promise<string> {
  const known = digests.get(source);
  if (known) return known;
  const pending = compute_digest(source);
  digests.set(source, pending);
  pending.catch(() => {
    if (digests.get(source) === pending) digests.delete(source);
  });
  return pending;
}

/** Whether another source holds the same content; hashes only when one has the same name and size. */
export async function is_duplicate_file(source: FileSource, others: readonly FileSource[]): Promise<boolean> {
  const candidates = others.filter((o) => o.name === source.name && o.size === source.size);
  if (candidates.length === 0) return false;
  const own = await picked_file_digest(source);
  for (const other of candidates) if ((await picked_file_digest(other)) === own) return true;
  return false;
}
