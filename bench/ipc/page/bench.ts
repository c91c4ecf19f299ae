// Command round trips and throughput through the real bridge, measured in the page. The page
// clock is coarse (1 ms steps), so single round trips are timed in batches.
import { invoke } from "../../../web/shell/native-bridge";

const mib = 1024 * 1024;
const body_size = 5 * mib;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function roundTrip(calls: number, batch: number): Promise<{ median: number; mean: number }> {
  const perCall: number[] = [];
  let total = 0;
  for (let done = 0; done < calls; done += batch) {
    const start = performance.now();
    for (let i = 0; i < batch; i++) await invoke("bench_ping", { n: i });
    const elapsed = performance.now() - start;
    total += elapsed;
    perCall.push(elapsed / batch);
  }
  return { median: median(perCall), mean: total / calls };
}

async function inFlight(width: number, ms: number): Promise<number> {
  let calls = 0;
  const end = performance.now() + ms;
  const start = performance.now();
  await Promise.all(Array.from({ length: width }, async () => {
    while (performance.now() < end) {
      await invoke("bench_ping", { n: calls });
      calls++;
    }
  }));
  return calls / ((performance.now() - start) / 1000);
}

async function upload(runs: number): Promise<number[]> {
  const body = new Uint8Array(body_size);
  for (let i = 0; i < body.length; i++) body[i] = i & 0xff;
  const rates: number[] = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    const size = await invoke<number>("bench_sink", body);
    const elapsed = (performance.now() - start) / 1000;
    if (size !== body_size) throw new Error(`the shell received ${size} bytes`);
    rates.push(body_size / elapsed);
  }
  return rates;
}

async function download(runs: number, size = body_size): Promise<number[]> {
  const rates: number[] = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    const reply = await invoke<ArrayBuffer>("bench_bytes", { size });
    const elapsed = (performance.now() - start) / 1000;
    if (reply.byteLength !== size) throw new Error(`the page received ${reply.byteLength} bytes`);
    rates.push(size / elapsed);
  }
  return rates;
}

// The same byte replies as a plain custom-scheme response body, without the shared-memory hand-over.
async function downloadSchemeBody(runs: number, size = body_size): Promise<number[]> {
  const rates: number[] = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    const response = await fetch("quorvin://localhost/__ipc/bench_bytes", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ size }),
    });
    const reply = await response.arrayBuffer();
    const elapsed = (performance.now() - start) / 1000;
    if (reply.byteLength !== size) throw new Error(`the page received ${reply.byteLength} bytes`);
    rates.push(size / elapsed);
  }
  return rates;
}

const mbs = (rate: number) => `${(rate / 1e6).toFixed(0)} MB/s (${(rate / mib).toFixed(0)} MiB/s)`;

async function main(): Promise<string> {
  for (let i = 0; i < 200; i++) await invoke("bench_ping", { n: i });
  await upload(2);
  await download(2);

  const lines: string[] = [];
  const trip = await roundTrip(1000, 20);
  lines.push(`small sync command round trip: median ${trip.median.toFixed(3)} ms over 1000 calls ` +
    `(batches of 20; mean ${trip.mean.toFixed(3)} ms)`);
  lines.push(`64 in flight: ${(await inFlight(64, 3000)).toFixed(0)} calls/s`);
  const up = await upload(20);
  lines.push(`page -> native 5 MiB raw bodies: median ${mbs(median(up))} over 20 calls`);
  const shared = typeof globalThis.__quorvin_take_bytes === "function" ? "shared memory" : "response body";
  const down = await download(20);
  lines.push(`native -> page 5 MiB byte replies (${shared}): median ${mbs(median(down))} over 20 calls`);
  const body = await downloadSchemeBody(10);
  lines.push(`native -> page 5 MiB byte replies as a scheme response body: median ${mbs(median(body))} over 10 calls`);
  for (const size of [64 * 1024, mib, 20 * mib]) {
    const rates = await download(size >= 20 * mib ? 5 : 20, size);
    lines.push(`  byte replies of ${(size / mib).toFixed(2)} MiB: median ${mbs(median(rates))}`);
  }
  return lines.join("\n");
}

main()
  .then((text) => invoke("bench_report", { text }))
  .catch((error) => invoke("bench_report", { text: `bench failed: ${String(error)}` }));
