// The voice encoder worker's time for the longest recording: 60 s of 48 kHz PCM sent in the
// buffers a recording sends, then "finish" until the MP3 comes back (resampling to 24 kHz and
// encoding). In the program's WebKit the figures go to `bench_report`; in a plain browser to
// `window.benchResult`.
import { report_bench } from "../../page-report";

const RATE = 48_000;
const SECONDS = 60;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

/** Speech-like PCM: a few tones with a slow envelope and some noise. */
function pcm(): Int16Array {
  const out = new Int16Array(RATE * SECONDS);
  let seed = 1;
  for (let i = 0; i < out.length; i++) {
    const t = i / RATE;
    seed = (seed * 1_103_515_245 + 12_345) >>> 0;
    const noise = (seed / 2 ** 32 - 0.5) * 0.05;
    const envelope = 0.5 + 0.5 * Math.sin(2 * Math.PI * 2.5 * t);
    const voice = 0.5 * Math.sin(2 * Math.PI * 180 * t) + 0.25 * Math.sin(2 * Math.PI * 720 * t) + 0.1 * Math.sin(2 * Math.PI * 2400 * t);
    out[i] = Math.round(Math.max(-1, Math.min(1, voice * envelope + noise)) * 20_000);
  }
  return out;
}

/** One recording through a fresh worker: milliseconds from "finish" to the answer, and its size. */
async function encode_once(samples: Int16Array): Promise<{ ms: number; bytes: number; durationMs: number }> {
  const worker = new Worker(new URL("../../../web/messages/voice/recorder/mp3-encoder-worker.ts", import.meta.url), { type: "module" });
  try {
    return await new Promise((resolve, reject) => {
      let start = 0;
      worker.onerror = (e) => reject(new Error(e.message || "the worker did not load"));
      worker.onmessage = (e: MessageEvent<{ blob?: Blob; durationMs?: number; error?: string }>) => {
        const ms = performance.now() - start;
        if (!e.data.blob) reject(new Error(e.data.error ?? "no MP3"));
        else resolve({ ms, bytes: e.data.blob.size, durationMs: e.data.durationMs! });
      };
      worker.postMessage({ type: "init", sampleRate: RATE });
      for (let at = 0; at < samples.length; at += 4096) {
        const part = samples.slice(at, at + 4096);
        worker.postMessage({ type: "pcm", pcm: part }, [part.buffer]);
      }
      start = performance.now();
      worker.postMessage({ type: "finish" });
    });
  } finally {
    worker.terminate();
  }
}

async function main(): Promise<string> {
  const samples = pcm();
  await encode_once(samples.subarray(0, RATE * 2)); // warm-up: the worker's module and the encoder
  const runs = [];
  for (let i = 0; i < 3; i++) runs.push(await encode_once(samples));
  const times = runs.map((r) => r.ms);
  const last = runs.at(-1)!;
  return [
    `mp3 encoder worker, 60 s of 48 kHz PCM to 24 kHz 32 kbps: median ${(median(times) / 1000).toFixed(2)} s over 3 (${times.map((t) => (t / 1000).toFixed(2)).join(", ")} s); target ≤ 5 s`,
    `  ${last.durationMs} ms of audio, ${last.bytes} bytes of MP3`,
  ].join("\n");
}

report_bench(main());
