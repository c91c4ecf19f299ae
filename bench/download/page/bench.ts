// Downloads from a page in WebKit through the real bridge: 1 GiB in 205 chunks, the finish and a
// save of the cached file elsewhere (the main loop's longest stall during each), and 4 MiB ranged
// reads back into the page.
import { invoke } from "../../../web/bridge/native-bridge";

const mib = 1024 * 1024;
const size = 1024 * mib;
const chunk = 5 * mib;

async function stalled<T>(work: () => Promise<T>): Promise<[T, number, number]> {
  await invoke("bench_stall_start");
  const start = performance.now();
  const value = await work();
  const elapsed = performance.now() - start;
  const stall = await invoke<number>("bench_stall_stop");
  return [value, elapsed, stall];
}

async function run(): Promise<string> {
  const piece = new Uint8Array(chunk);
  for (let i = 0; i < piece.length; i++) piece[i] = (i * 2654435761) >>> 13;
  const token = await invoke<string>("begin_download_file", {
    userId: "bench", fileId: "big", filename: "big.bin", size, saveAs: false,
  });
  let chunks = 0;
  const [, writeMs, writeStall] = await stalled(async () => {
    for (let at = 0; at < size; at += chunk, chunks++) {
      const part = at + chunk <= size ? piece : piece.slice(0, size - at);
      await invoke("write_download_file", part, { headers: { "x-quorvin-download": token } });
    }
  });
  const [, finishMs, finishStall] = await stalled(() => invoke("finish_download_file", { token }));

  const reads = 64;
  const readStart = performance.now();
  for (let i = 0; i < reads; i++) {
    const part = await invoke<ArrayBuffer>("read_downloaded_file", {
      userId: "bench", fileId: "big", start: i * 4 * mib, end: (i + 1) * 4 * mib, expectedSize: size,
    });
    if (part.byteLength !== 4 * mib) throw new Error(`range ${i}: ${part.byteLength} bytes`);
  }
  const readMs = performance.now() - readStart;

  const digest = await invoke<string>("bench_digest", { userId: "bench", fileId: "big" });
  // No file manager or folder handler runs here: the saved copy cannot be shown, which the
  // reply says after the copy is complete.
  const shownFailed = "文件已保存，但无法打开所在目录";
  const [saved, saveMs, saveStall] = await stalled(() =>
    invoke<boolean | null>("save_downloaded_file", {
      userId: "bench", fileId: "big", expectedSize: size, expectedDigest: digest,
    }).catch((error: unknown) => {
      if (String(error instanceof Error ? error.message : error).includes(shownFailed)) return true;
      throw error;
    }));
  if (saved !== true) throw new Error(`save answered ${String(saved)}`);

  const rate = (bytes: number, ms: number) => (bytes / mib / (ms / 1000)).toFixed(0);
  return [
    `page write: ${chunks} chunks, ${(writeMs / 1000).toFixed(2)} s, ${rate(size, writeMs)} MiB/s (longest main-loop stall ${writeStall.toFixed(1)} ms)`,
    `page finish: ${finishMs.toFixed(0)} ms (longest main-loop stall ${finishStall.toFixed(1)} ms)`,
    `page write + finish: ${((writeMs + finishMs) / 1000).toFixed(2)} s, ${rate(size, writeMs + finishMs)} MiB/s`,
    `page ranged reads (4 MiB): ${rate(reads * 4 * mib, readMs)} MiB/s`,
    `page save_downloaded_file (1 GiB, dialog answered by xdotool): ${(saveMs / 1000).toFixed(2)} s (longest main-loop stall ${saveStall.toFixed(1)} ms)`,
  ].join("\n");
}

run().then(
  (text) => invoke("bench_report", { text }),
  (error) => invoke("bench_report", { text: `bench failed: ${String(error)}` }),
);
