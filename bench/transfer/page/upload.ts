// The upload pipeline over 1 GiB: the whole of `UploadManager` sending one file message with it
// (placeholder, reading and hashing every chunk, the session, reading, hashing, sealing and PUTting
// every chunk again, the stand-in's completion, which opens and hashes what it stored, the final
// post), then each stage alone over the same amount: reading the source, BLAKE3, sealing, and a
// bare loop of chunk PUTs (upload URL, then the PUT through the same transport) with 6 in flight.
// The source is a page file (built in memory in the program's WebKit, picked from disk through
// #pick in a plain browser) and, in the program, the same bytes behind an attachment handle.
import { has_native_bridge, invoke } from "../../../web/bridge/native-bridge";
import { api_request } from "../../../web/service/client/api";
import { import_chunk_key, new_file_key, seal_chunk } from "../../../web/service/keys/chunk-cipher";
import { incremental_blake3 } from "../../../web/service/keys/incremental-blake3";
import { to_base64url } from "../../../web/service/client/base64url";
import { dropped_file_sources, type FileSource } from "../../../web/files/intake/sources";
import { CHUNK_SIZE, chunk_count, plain_length } from "../../../web/files/transfers/chunk-layout";
import { run_bounded } from "../../../web/files/transfers/scheduling";
import { transfer_chunk } from "../../../web/files/transfers/transfer-chunk";
import { texts, UploadManager } from "../../../web/messages/uploads/upload-manager";
import { browser_key_sealer } from "../../../web/messages/uploads/upload-keys";
import type { MessageRecord } from "../../../web/service/client/message-wire";
import { GIB, PIECE, piece } from "../../intake/page/content";

const MIB = 1024 * 1024;
const PUTS_IN_FLIGHT = 6;

interface Account {
  userId: string;
  sessionId: string;
}

const rate = (bytes: number, ms: number) => bytes / MIB / (ms / 1000);

async function timed(work: () => Promise<void>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

function page_file(content: Uint8Array<ArrayBuffer>): Promise<File> {
  if (!has_native_bridge()) {
    const input = document.querySelector<HTMLInputElement>("#pick")!;
    if (input.files?.[0]) return Promise.resolve(input.files[0]);
    return new Promise((resolve) => input.addEventListener("change", () => resolve(input.files![0]!), { once: true }));
  }
  const parts: BlobPart[] = [];
  for (let at = 0; at < GIB; at += PIECE) parts.push(at + PIECE <= GIB ? content : content.subarray(0, GIB - at));
  return Promise.resolve(new File(parts, "一吉.bin", { type: "application/octet-stream" }));
}

/** One file message with `source` through a fresh manager; answers the time to the final message and the time its completion request took. */
async function send_through_manager(who: Account, conversation_id: string, source: FileSource): Promise<{ ms: number; completion_ms: number }> {
  let completion_ms = 0;
  let sent!: (message: MessageRecord) => void;
  const arrived = new Promise<MessageRecord>((resolve) => (sent = resolve));
  const failures: string[] = [];
  const manager = new UploadManager({
    userId: who.userId,
    sessionId: who.sessionId,
    onSent: (message) => sent(message),
    // The keyring is not part of the transfer: the browser's wrapping key seals the session's key.
    sealer: browser_key_sealer,
    status: {
      merge: (record) => {
        if (record.status === texts.failed) failures.push(String(record.error ?? ""));
      },
      remove: () => undefined,
    },
    playSound: () => undefined,
    request: async (path, options) => {
      const start = performance.now();
      try {
        return await api_request(path, options);
      } finally {
        if (/\/complete$/.test(path)) completion_ms += performance.now() - start;
      }
    },
    log: (message, error) => failures.push(`${message}: ${String(error)}`),
  });
  try {
    const start = performance.now();
    await manager.enqueue({ conversationId: conversation_id, sources: [source] });
    const message = await Promise.race([
      arrived,
      new Promise<never>((_, fail) => {
        const check = setInterval(() => {
          if (failures.length > 0) {
            clearInterval(check);
            fail(new Error(`upload failed: ${failures.join("; ")}`));
          }
        }, 200);
        void arrived.then(() => clearInterval(check));
      }),
    ]);
    const ms = performance.now() - start;
    if (!message.id) throw new Error("final message without an id");
    return { ms, completion_ms };
  } finally {
    manager.dispose();
  }
}

/** Reads `source` in chunks as the manager does, keeping nothing. */
async function read_all(source: FileSource): Promise<void> {
  for (let i = 0; i < chunk_count(source.size); i++) {
    const start = i * CHUNK_SIZE;
    const length = plain_length(source.size, i);
    const bytes = await source.slice(start, start + length).arrayBuffer();
    if (bytes.byteLength !== length) throw new Error(`chunk ${i}: ${bytes.byteLength} bytes`);
  }
}

/**
 * A bare PUT loop over a new unfinished file of GIB bytes, 6 chunks in flight, through
 * XMLHttpRequest with progress as the manager sends them (`progress`) or through fetch; the file is
 * deleted after.
 */
async function put_loop(conversation_id: string, plain: Uint8Array<ArrayBuffer>, progress: boolean): Promise<number> {
  const material = new_file_key(conversation_id);
  const init = (await api_request("/files/init", {
    method: "POST",
    body: {
      conversationId: conversation_id, filename: "put-loop.bin", size: String(GIB), mime: "application/octet-stream",
      noncePrefix: to_base64url(material.noncePrefix), encryptionVersion: 1, keyEnvelopes: [], fileKey: to_base64url(material.fileKey),
    },
  })) as { id: string; chunkCount: number };
  const key = await import_chunk_key(material.fileKey);
  const count = chunk_count(GIB);
  const full = await seal_chunk(key, material.noncePrefix, 0, plain);
  const last = await seal_chunk(key, material.noncePrefix, count - 1, plain.slice(0, plain_length(GIB, count - 1)));
  try {
    return await timed(async () => {
      await run_bounded(count, PUTS_IN_FLIGHT, async (i) => () =>
        transfer_chunk(`/files/${encodeURIComponent(init.id)}/chunks/${i}`, { method: "PUT", body: i === count - 1 ? last : full, headers: { "Content-Type": "application/octet-stream" } }, progress ? () => undefined : undefined).then((response) => {
          if (!response.ok) throw new Error(`PUT ${i}: ${response.status}`);
        }),
      );
    });
  } finally {
    await api_request(`/files/${encodeURIComponent(init.id)}`, { method: "DELETE" }).catch(() => undefined);
  }
}

export async function upload_main(who: Account, conversation_id: string): Promise<string> {
  const content = piece();
  const file = await page_file(content);
  if (file.size !== GIB) throw new Error(`page file of ${file.size} bytes`);
  const lines: string[] = [];
  const line = (what: string, ms: number) => {
    const mibs = rate(GIB, ms);
    lines.push(`${what}: ${mibs.toFixed(0)} MiB/s`);
    return mibs;
  };

  // Each stage alone over 1 GiB.
  const read_file = line(`stage: reading the page file (${has_native_bridge() ? "built in memory" : "picked from disk"}), 5 MiB slices`, await timed(() => read_all(file)));
  const plain = content.slice(0, CHUNK_SIZE);
  const blake3 = line("stage: BLAKE3 in 5 MiB updates", await timed(async () => {
    const hasher = incremental_blake3();
    for (let at = 0; at < GIB; at += CHUNK_SIZE) hasher.update(plain.subarray(0, Math.min(CHUNK_SIZE, GIB - at)));
    hasher.digest();
  }));
  const material = new_file_key(conversation_id);
  const key = await import_chunk_key(material.fileKey);
  const seal = line("stage: seal_chunk (one key import)", await timed(async () => {
    for (let i = 0; i < chunk_count(GIB); i++) await seal_chunk(key, material.noncePrefix, i, i === chunk_count(GIB) - 1 ? plain.subarray(0, plain_length(GIB, i)) : plain);
  }));
  const put = line(`stage: bare PUT loop (upload URL + PUT of a sealed 5 MiB chunk, ${PUTS_IN_FLIGHT} in flight, XMLHttpRequest with progress as the manager sends)`, await put_loop(conversation_id, plain, true));
  line(`  the same loop through fetch (no progress)`, await put_loop(conversation_id, plain, false));

  const judge = (what: string, { ms: pipeline_ms, completion_ms }: { ms: number; completion_ms: number }, read: number) => {
    const mibs = line(what, pipeline_ms);
    lines.push(`  of its ${(pipeline_ms / 1000).toFixed(1)} s, the completion request (the stand-in opens and hashes every stored chunk): ${(completion_ms / 1000).toFixed(1)} s`);
    const slowest = Math.min(read, blake3, seal, put);
    lines.push(`  ${what.split(" (")[0]} / slowest stage: ${((mibs / slowest) * 100).toFixed(0)} % (target >= 50 %: ${mibs >= 0.5 * slowest ? "met" : "MISSED"}); / bare PUT loop: ${((mibs / put) * 100).toFixed(0)} %`);
    // The manager reads every chunk twice and hashes it three times (the chunk digests before the
    // session, each chunk again before its PUT, and the whole-file digest beside it).
    const floor_ms = (1 / read + 1 / blake3 + 1 / seal) * (GIB / MIB) * 1000;
    const twice_ms = (2 / read + 3 / blake3 + 1 / seal) * (GIB / MIB) * 1000;
    lines.push(`  the page's own work at these stage rates: read + hash + seal once ${(floor_ms / 1000).toFixed(1)} s, read twice + hash three times + seal ${(twice_ms / 1000).toFixed(1)} s (+${((twice_ms - floor_ms) / 1000).toFixed(1)} s)`);
  };

  judge("pipeline (UploadManager, page file, 1 GiB to the final message)", await send_through_manager(who, conversation_id, file), read_file);

  if (has_native_bridge()) {
    const path = await invoke<string>("bench_drop_file");
    const [source] = await dropped_file_sources([path]);
    if (!source || source.error) throw new Error(`no handle: ${source?.error ?? "none"}`);
    if (source.size !== GIB) throw new Error(`handle of ${source.size} bytes`);
    try {
      const read_handle = line("stage: reading the attachment handle, 5 MiB ranges", await timed(() => read_all(source)));
      judge("pipeline (UploadManager, attachment handle, 1 GiB to the final message)", await send_through_manager(who, conversation_id, source), read_handle);
    } finally {
      source.release?.();
    }
  }
  return lines.join("\n");
}
