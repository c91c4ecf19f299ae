// Command round trips and throughput through the real bridge, measured in the page. The page
// clock is coarse (1 ms steps), so single round trips are timed in batches. The bridge's path
// (the extension's message when the page has it) is measured beside the plain scheme request,
// in alternating rounds, so that both see the same load.
import { invoke } from "../../../web/bridge/native-bridge";

type Call = (command: string, args: Record<string, unknown> | Uint8Array) => Promise<unknown>;

// A command as a scheme request, without the extension (the bridge's fallback path).
const scheme: Call = async (command, args) => {
  const raw = args instanceof Uint8Array;
  const response = await fetch(`quorvin://localhost/__ipc/${command}`, {
    method: "POST",
    headers: { "Content-Type": raw ? "application/octet-stream" : "application/json" },
    body: raw ? (args as Uint8Array<ArrayBuffer>) : JSON.stringify(args),
  });
  const text = await response.text();
  if (response.headers.get("x-quorvin-reply") !== "json") throw new Error(`${command}: ${text}`);
  return JSON.parse(text);
};
const bridge: Call = (command, args) => invoke(command, args);
const bridge_path = typeof globalThis.__quorvin_invoke === "function" ? "extension message" : "scheme request";

const mib = 1024 * 1024;
const body_size = 5 * mib;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function roundTrip(call: Call, calls: number, batch: number): Promise<{ median: number; mean: number }> {
  const perCall: number[] = [];
  let total = 0;
  for (let done = 0; done < calls; done += batch) {
    const start = performance.now();
    for (let i = 0; i < batch; i++) await call("bench_ping", { n: i });
    const elapsed = performance.now() - start;
    total += elapsed;
    perCall.push(elapsed / batch);
  }
  return { median: median(perCall), mean: total / calls };
}

async function inFlight(call: Call, width: number, ms: number): Promise<number> {
  let calls = 0;
  const end = performance.now() + ms;
  const start = performance.now();
  await Promise.all(Array.from({ length: width }, async () => {
    while (performance.now() < end) {
      await call("bench_ping", { n: calls });
      calls++;
    }
  }));
  return calls / ((performance.now() - start) / 1000);
}

// Calls per figure: small bodies are timed together, as the clock is coarse.
const repeats = (size: number) => Math.max(1, Math.ceil(4 * mib / size));

async function upload(call: Call, runs: number, size = body_size): Promise<number[]> {
  const body = new Uint8Array(size);
  for (let i = 0; i < body.length; i++) body[i] = i & 0xff;
  const rates: number[] = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    for (let i = 0; i < repeats(size); i++) {
      const received = await call("bench_sink", body);
      if (received !== size) throw new Error(`the shell received ${String(received)} bytes`);
    }
    rates.push(size * repeats(size) / ((performance.now() - start) / 1000));
  }
  return rates;
}

async function download(runs: number, size = body_size): Promise<number[]> {
  const rates: number[] = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    for (let i = 0; i < repeats(size); i++) {
      const reply = await invoke<ArrayBuffer>("bench_bytes", { size });
      if (reply.byteLength !== size) throw new Error(`the page received ${reply.byteLength} bytes`);
    }
    rates.push(size * repeats(size) / ((performance.now() - start) / 1000));
  }
  return rates;
}

// The same byte replies as a scheme request whose reply hands the bytes to the extension in a
// sealed memfd (the bridge's fallback path when the page has the extension but not its invoke).
async function downloadSchemeShared(runs: number, size = body_size): Promise<number[]> {
  const take = globalThis.__quorvin_take_bytes;
  if (typeof take !== "function") return [];
  const rates: number[] = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    for (let i = 0; i < repeats(size); i++) {
      const response = await fetch("quorvin://localhost/__ipc/bench_bytes", {
        method: "POST",
        headers: { "Content-Type": "application/json", "x-quorvin-accept": "shared-bytes" },
        body: JSON.stringify({ size }),
      });
      const id = response.headers.get("x-quorvin-bytes");
      const reply = id === null ? await response.arrayBuffer() : take(Number(id));
      if (reply?.byteLength !== size) throw new Error(`the page received ${reply?.byteLength} bytes`);
    }
    rates.push(size * repeats(size) / ((performance.now() - start) / 1000));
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

// Runs `measure` for the bridge and the scheme request in alternating rounds; the figures of
// each side, concatenated.
async function alternate<T>(rounds: number, measure: (call: Call) => Promise<T[]>): Promise<{ ours: T[]; scheme: T[] }> {
  const ours: T[] = [];
  const plain: T[] = [];
  for (let round = 0; round < rounds; round++) {
    ours.push(...(await measure(bridge)));
    plain.push(...(await measure(scheme)));
  }
  return { ours, scheme: plain };
}

async function main(): Promise<string> {
  for (let i = 0; i < 200; i++) {
    await invoke("bench_ping", { n: i });
    await scheme("bench_ping", { n: i });
  }
  await upload(bridge, 2);
  await upload(scheme, 2);
  await download(2);

  const lines: string[] = [`path measured: ${bridge_path} (beside it: the scheme request)`];
  const trips = await alternate(5, async (call) => [await roundTrip(call, 200, 20)]);
  const tripOf = (all: { median: number; mean: number }[]) =>
    ({ median: median(all.map((t) => t.median)), mean: all.reduce((sum, t) => sum + t.mean, 0) / all.length });
  const trip = tripOf(trips.ours);
  const schemeTrip = tripOf(trips.scheme);
  lines.push(`small sync command round trip: median ${trip.median.toFixed(3)} ms over 1000 calls ` +
    `(batches of 20; mean ${trip.mean.toFixed(3)} ms)`);
  lines.push(`  scheme request: median ${schemeTrip.median.toFixed(3)} ms (mean ${schemeTrip.mean.toFixed(3)} ms)`);
  const flights = await alternate(3, async (call) => [await inFlight(call, 64, 1000)]);
  lines.push(`64 in flight: ${median(flights.ours).toFixed(0)} calls/s`);
  lines.push(`  scheme request: ${median(flights.scheme).toFixed(0)} calls/s`);
  const ups = await alternate(4, (call) => upload(call, 5));
  lines.push(`page -> native 5 MiB raw bodies: median ${mbs(median(ups.ours))} over 20 calls`);
  lines.push(`  scheme request: median ${mbs(median(ups.scheme))}`);
  for (const size of [16 * 1024, 64 * 1024, 256 * 1024, mib]) {
    const small = await alternate(4, (call) => upload(call, 5, size));
    lines.push(`  raw bodies of ${(size / 1024).toFixed(0)} KiB: median ${mbs(median(small.ours))}, ` +
      `scheme request ${mbs(median(small.scheme))}`);
  }
  const shared = bridge_path === "extension message" ? "reply message"
    : typeof globalThis.__quorvin_take_bytes === "function" ? "shared memory" : "response body";
  const down = await download(20);
  lines.push(`native -> page 5 MiB byte replies (${shared}): median ${mbs(median(down))} over 20 calls`);
  const body = await downloadSchemeBody(10);
  lines.push(`native -> page 5 MiB byte replies as a scheme response body: median ${mbs(median(body))} over 10 calls`);
  for (const size of [16 * 1024, 64 * 1024, 256 * 1024, mib, 5 * mib, 20 * mib]) {
    const runs = size >= 20 * mib ? 5 : 10;
    const rates = await download(runs, size);
    const scheme = await downloadSchemeShared(runs, size);
    lines.push(`  byte replies of ${(size / 1024).toFixed(0)} KiB: median ${mbs(median(rates))}` +
      (scheme.length ? `, scheme request with shared memory ${mbs(median(scheme))}` : ""));
  }
  return lines.join("\n");
}

main()
  .then((text) => invoke("bench_report", { text }))
  .catch((error) => invoke("bench_report", { text: `bench failed: ${String(error)}` }));
