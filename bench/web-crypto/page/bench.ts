// Throughput of the file crypto as the download and upload pipelines use it: sealing and opening
// 5 MiB chunks, BLAKE3 over a 64 MiB file fed in chunks, and one backup-key derivation. In the
// program's WebKit the figures go to `bench_report`; in a plain browser to `window.benchResult`.
import { report_bench } from "../../page-report";
import { import_chunk_key, new_file_key, open_chunk, seal_chunk } from "../../../web/service/keys/chunk-cipher";
import { incremental_blake3 } from "../../../web/service/keys/incremental-blake3";
import { derive_backup_key } from "../../../web/service/keys/key-backups";

const mib = 1024 * 1024;
const chunk_size = 5 * mib;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

const mbs = (rate: number) => `${(rate / 1e6).toFixed(0)} MB/s`;

function pattern(size: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(size);
  // getRandomValues fills at most 64 KiB per call.
  for (let at = 0; at < size; at += 65536) crypto.getRandomValues(out.subarray(at, Math.min(at + 65536, size)));
  return out;
}

/** Rates in bytes per second, one per run of `chunks` chunks. */
async function cipher_rates(runs: number, chunks: number): Promise<{ seal: number[]; open: number[] }> {
  const { fileKey, noncePrefix } = new_file_key();
  const plain = pattern(chunk_size);
  const seal: number[] = [];
  const open: number[] = [];
  for (let run = 0; run < runs; run++) {
    const sealed: Uint8Array<ArrayBuffer>[] = [];
    // One file per run: its key imported once, as uploads and downloads do.
    let start = performance.now();
    const key = await import_chunk_key(fileKey);
    for (let i = 0; i < chunks; i++) sealed.push(await seal_chunk(key, noncePrefix, i, plain));
    seal.push((chunks * chunk_size) / ((performance.now() - start) / 1000));
    start = performance.now();
    for (let i = 0; i < chunks; i++) {
      const opened = await open_chunk(key, noncePrefix, i, sealed[i]!);
      if (opened.length !== chunk_size) throw new Error(`chunk ${i} opened to ${opened.length} bytes`);
    }
    open.push((chunks * chunk_size) / ((performance.now() - start) / 1000));
  }
  return { seal, open };
}

async function blake3_rate(total: number): Promise<number> {
  const piece = pattern(chunk_size);
  const hasher = incremental_blake3();
  const start = performance.now();
  for (let done = 0; done < total; done += chunk_size) hasher.update(piece.subarray(0, Math.min(chunk_size, total - done)));
  if (hasher.digest().length !== 32) throw new Error("no digest");
  return total / ((performance.now() - start) / 1000);
}

async function derivation_ms(runs: number): Promise<number[]> {
  const times: number[] = [];
  for (let run = 0; run < runs; run++) {
    const salt = crypto.getRandomValues(new Uint8Array(16));
    const start = performance.now();
    await derive_backup_key("demo-password-1", salt);
    times.push(performance.now() - start);
  }
  return times;
}

async function main(): Promise<string> {
  // Warm-up over a whole run: the first 100 MiB also grow the heap the chunks are allocated in.
  await cipher_rates(1, 20);
  const lines: string[] = [];
  const { seal, open } = await cipher_rates(3, 20);
  lines.push(`seal_chunk, 5 MiB chunks: median ${mbs(median(seal))} over 3 runs of 100 MiB`);
  lines.push(`open_chunk, 5 MiB chunks: median ${mbs(median(open))} over 3 runs of 100 MiB`);
  await blake3_rate(chunk_size); // warm-up
  const hashing = [await blake3_rate(64 * mib), await blake3_rate(64 * mib)];
  const best = Math.max(...hashing);
  lines.push(`incremental_blake3, 64 MiB in 5 MiB updates: ${mbs(median(hashing))} (best ${mbs(best)}; 1 GiB in ${(2 ** 30 / best).toFixed(1)} s)`);
  const derivations = await derivation_ms(3);
  lines.push(`backup key derivation, 600,000 PBKDF2 iterations: median ${median(derivations).toFixed(0)} ms over 3`);
  return lines.join("\n");
}

report_bench(main());
