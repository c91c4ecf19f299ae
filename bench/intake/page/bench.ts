// Hashing picked files as the draft store does (`picked_file_digest`): a 1 GiB page file (hashed
// in a worker) and, in the program's WebKit, the same bytes behind an attachment handle (read
// through `read_attachment_range` 5 MiB at a time), each beside bare BLAKE3 over the same bytes
// held in memory in this page. In the program the figures go to `bench_report`; in a plain
// browser to `window.benchResult`.
import { has_native_bridge, invoke } from "../../../web/bridge/native-bridge";
import { report_bench } from "../../page-report";
import { picked_file_digest } from "../../../web/files/intake/digest";
import { dropped_file_sources } from "../../../web/files/intake/sources";
import { CHUNK_SIZE } from "../../../web/files/transfers/chunk-layout";
import { incremental_blake3 } from "../../../web/service/keys/incremental-blake3";
import { GIB, PIECE, piece } from "./content";

const MIB = 1024 * 1024;
const rate = (bytes: number, ms: number) => bytes / MIB / (ms / 1000);

function base64url(bytes: Uint8Array): string {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** BLAKE3 of the 1 GiB in CHUNK_SIZE updates over bytes already in memory. */
function bare(content: Uint8Array): { digest: string; mibs: number } {
  const hasher = incremental_blake3();
  const start = performance.now();
  for (let at = 0; at < GIB; at += CHUNK_SIZE) {
    const offset = at % PIECE;
    hasher.update(content.subarray(offset, offset + Math.min(CHUNK_SIZE, GIB - at)));
  }
  const digest = base64url(hasher.digest());
  return { digest, mibs: rate(GIB, performance.now() - start) };
}

async function timed(run: () => Promise<string>): Promise<{ digest: string; mibs: number }> {
  const start = performance.now();
  const digest = await run();
  return { digest, mibs: rate(GIB, performance.now() - start) };
}

/**
 * The page file: in a plain browser the runner picks the 1 GiB from disk in the page's file input
 * (as a user would); the program's WebKit gets no picker here and builds it in memory.
 */
function page_file(content: Uint8Array<ArrayBuffer>): Promise<File> {
  if (!has_native_bridge()) {
    const input = document.querySelector<HTMLInputElement>("#pick")!;
    return new Promise((resolve) => input.addEventListener("change", () => resolve(input.files![0]!), { once: true }));
  }
  const parts: BlobPart[] = [];
  for (let at = 0; at < GIB; at += PIECE) parts.push(at + PIECE <= GIB ? content : content.subarray(0, GIB - at));
  return Promise.resolve(new File(parts, "big.bin", { type: "application/octet-stream" }));
}

async function main(): Promise<string> {
  const content = piece();
  const file = await page_file(content);
  if (file.size !== GIB) throw new Error(`page file of ${file.size} bytes`);

  bare(content.subarray(0, PIECE)); // warm-up of the hasher
  const plain = bare(content);
  const picked = await timed(() => picked_file_digest(file));
  if (picked.digest !== plain.digest) throw new Error(`page file digest ${picked.digest}, bare ${plain.digest}`);
  const share = picked.mibs / plain.mibs;
  const lines = [
    `bare BLAKE3, 1 GiB in memory in 5 MiB updates: ${plain.mibs.toFixed(0)} MiB/s`,
    `picked_file_digest, 1 GiB page file (${has_native_bridge() ? "built in memory" : "picked from disk"}): ${picked.mibs.toFixed(0)} MiB/s, ${(share * 100).toFixed(0)} % of bare (target >= 80 %: ${share >= 0.8 ? "met" : "MISSED"})`,
  ];
  if (has_native_bridge()) {
    const path = await invoke<string>("bench_drop_file");
    const [source] = await dropped_file_sources([path]);
    if (!source || source.error) throw new Error(`no handle: ${source?.error ?? "none"}`);
    if (source.size !== GIB) throw new Error(`handle of ${source.size} bytes`);
    try {
      const handled = await timed(() => picked_file_digest(source));
      if (handled.digest !== plain.digest) throw new Error(`handle digest ${handled.digest}, bare ${plain.digest}`);
      lines.push(`picked_file_digest, 1 GiB handle source: ${handled.mibs.toFixed(0)} MiB/s, ${((handled.mibs / plain.mibs) * 100).toFixed(0)} % of bare`);
    } finally {
      source.release?.();
    }
  }
  return lines.join("\n");
}

report_bench(main());
