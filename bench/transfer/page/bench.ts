// With "mode=upload" in the query the page runs the upload half instead (upload.ts).
// The download pipeline over 1 GiB (a seeded file of the stand-in named in the query): the
// whole of `download_attachment` with a writer (URL requests, storage GETs over loopback,
// `open_chunk`, BLAKE3, checkpoints, the writer), then each stage alone over the same amount.
// In the program's WebKit the writer is the shell's `write_download_file`, the figures go to
// `bench_report`, with `bench_mark` lines around the pipeline for the runner's memory samples. A
// plain browser has no shell: the writer there takes the bytes and drops them, the write stage is
// left out and the figures go to `window.benchResult`.
import { has_native_bridge, invoke } from "../../../web/bridge/native-bridge";
import { api_request } from "../../../web/service/client/api";
import { fresh_proof, sign_in } from "../../../web/service/client/auth";
import { set_service_base_url } from "../../../web/service/client/config";
import { import_chunk_key, open_chunk } from "../../../web/service/keys/chunk-cipher";
import { get_file_key } from "../../../web/service/keys/file-keys";
import { incremental_blake3 } from "../../../web/service/keys/incremental-blake3";
import { from_base64url } from "../../../web/service/client/base64url";
import { clear_checkpoints, write_checkpoint } from "../../../web/files/downloads/checkpoint-store";
import { download_attachment, type DownloadAccount } from "../../../web/files/downloads/download-attachment";
import { fetch_file_descriptor } from "../../../web/files/downloads/file-descriptor";
import { begin_native_download, type NativeDownloadStream } from "../../../web/files/downloads/shell-adapters";
import { CHUNK_SIZE, chunk_count, plain_length, SEAL_OVERHEAD } from "../../../web/files/transfers/chunk-layout";
import { read_exact_body } from "../../../web/files/transfers/read-exact-body";
import { upload_main } from "./upload";
import { report_bench } from "../../page-report";

const MIB = 1024 * 1024;
const native = has_native_bridge();
const query = new URLSearchParams(location.search);
const file_id = query.get("file") ?? "";
const size = Number(query.get("size"));
/** Sealed chunks kept for the cipher and checkpoint stages (IndexedDB's quota is about 1,000 MiB in WebKit). */
const KEPT = 20;

const rate = (bytes: number, ms: number) => bytes / MIB / (ms / 1000);

async function timed(work: () => Promise<void>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

async function mark(name: string): Promise<void> {
  if (native) await invoke("bench_mark", { name });
}

async function account(): Promise<DownloadAccount> {
  set_service_base_url(query.get("service") ?? "");
  const session = await sign_in({ account: query.get("account") ?? "", password: query.get("password") ?? "", deviceName: "transfer bench", platform: "WEB", proof: await fresh_proof() });
  return { userId: session.user.id, sessionId: session.sessionId, deviceId: session.deviceId };
}

/** A writer outside the shell: it takes every byte in order and keeps none. */
function dropping_writer(): NativeDownloadStream {
  let written = 0;
  return {
    write: async (bytes) => void (written += bytes.length),
    finish: async () => {
      if (written !== size) throw new Error(`writer got ${written} bytes`);
    },
    abort: async () => undefined,
  };
}

function writer_for(user_id: string, id: string): Promise<NativeDownloadStream> {
  if (!native) return Promise.resolve(dropping_writer());
  return begin_native_download(user_id, { id, filename: `${id}.bin`, size }, false).then((stream) => {
    if (!stream) throw new Error("no download stream");
    return stream;
  });
}

async function main(): Promise<string> {
  const who = await account();
  const count = chunk_count(size);
  const lines: string[] = [];
  const line = (what: string, ms: number, bytes = size) => {
    const mibs = rate(bytes, ms);
    lines.push(`${what}: ${mibs.toFixed(0)} MiB/s`);
    return mibs;
  };

  // The whole pipeline, as a save or a background download runs it.
  const writer = await writer_for(who.userId, "pipeline");
  await mark("pipeline-start");
  const whole = await timed(async () => {
    await download_attachment({ account: who, fileId: file_id, size, writer });
  });
  await mark("pipeline-end");
  const pipeline = line("pipeline (download_attachment with a writer, 1 GiB)", whole);

  const stages: number[] = [];
  const descriptor = await fetch_file_descriptor(who, file_id);
  const urls: string[] = [];
  stages.push(line("stage: chunk URL requests", await timed(async () => {
    for (let i = 0; i < count; i++) urls.push(((await api_request(`/files/${encodeURIComponent(file_id)}/chunks/${i}/url`)) as { url: string }).url);
  })));
  const sealed: Uint8Array<ArrayBuffer>[] = [];
  stages.push(line("stage: storage GETs over loopback", await timed(async () => {
    for (let i = 0; i < count; i++) {
      const response = await fetch(urls[i]!, { credentials: "omit" });
      const body = await read_exact_body(response, undefined, plain_length(size, i) + SEAL_OVERHEAD);
      if (i < KEPT) sealed.push(body);
    }
  })));
  const raw_key = await get_file_key(descriptor, who.deviceId, { sessionId: who.sessionId });
  const key = await import_chunk_key(raw_key);
  const nonce = from_base64url(descriptor.noncePrefix);
  stages.push(line("stage: open_chunk", await timed(async () => {
    for (let i = 0; i < count; i++) await open_chunk(key, nonce, i % KEPT, sealed[i % KEPT]!);
  })));
  const plain = await open_chunk(key, nonce, 0, sealed[0]!);
  stages.push(line("stage: BLAKE3", await timed(async () => {
    const hasher = incremental_blake3();
    for (let at = 0; at < size; at += CHUNK_SIZE) hasher.update(plain.subarray(0, Math.min(CHUNK_SIZE, size - at)));
    hasher.digest();
  })));
  stages.push(line(`stage: checkpoint writes (${KEPT} chunks)`, await timed(async () => {
    for (let i = 0; i < KEPT; i++) await write_checkpoint(who.userId, "bench-checkpoints", i, sealed[i]!);
  }), KEPT * (CHUNK_SIZE + SEAL_OVERHEAD)));
  await clear_checkpoints("bench-checkpoints");
  if (native) {
    const stream = await writer_for(who.userId, "stage-write");
    stages.push(line("stage: write_download_file", await timed(async () => {
      for (let at = 0; at < size; at += CHUNK_SIZE) await stream.write(at + CHUNK_SIZE <= size ? plain : plain.slice(0, size - at));
      await stream.finish();
    })));
  }
  const slowest = Math.min(...stages);
  lines.push(`pipeline / slowest stage: ${((pipeline / slowest) * 100).toFixed(0)} % (target >= 50 %: ${pipeline >= 0.5 * slowest ? "met" : "MISSED"})`);
  return lines.join("\n");
}

async function run(): Promise<string> {
  if (query.get("mode") !== "upload") return main();
  const who = await account();
  return upload_main(who, query.get("conversation") ?? "");
}

report_bench(run());
