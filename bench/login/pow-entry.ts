// The interface's own proof-of-work solver, bundled into one script that the login benchmark runs
// in the program's WebKit (in the program's worker, and on the page as where no worker starts) and
// in Chromium: solves random challenges and reports the rates. The worker is warmed up first, as
// the login screen does while its challenge is on its way.
import { solve_proof_of_work, warm_pow_worker } from "../../web/service/client/pow";

interface PowFigures {
  difficulty: number;
  runs: number;
  median_ms: number;
  candidates_per_second: number;
  /** Where the solves ran: "worker" when every solve was answered by the worker. */
  search: "worker" | "page";
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

/**
 * `worker_url`: the program's own worker script (its bundle's assets/pow-worker-*.js), which
 * this bundle cannot name; without one the page searches itself, as before the worker.
 */
async function bench(difficulty: number, runs: number, worker_url?: string): Promise<PowFigures> {
  const times: number[] = [];
  let candidates = 0;
  let total = 0;
  let answered = 0;
  const start_worker = () => {
    if (!worker_url) return undefined;
    const worker = new Worker(worker_url, { type: "module" });
    worker.addEventListener("message", () => answered++);
    return worker;
  };
  if (worker_url) {
    warm_pow_worker(start_worker);
    // Timed once the warm-up has answered (up to 2 s), as when the challenge comes after it.
    for (let waited = 0; answered === 0 && waited < 2_000; waited += 20) await new Promise((resolve) => setTimeout(resolve, 20));
    answered = 0;
  }
  for (let i = 0; i < runs; i++) {
    const payload = `bench-${difficulty}-${i}-${Math.random().toString(36).slice(2)}`;
    const start = performance.now();
    const proof = await solve_proof_of_work({ challengeId: "b", algorithm: "sha256", difficulty, ttlSeconds: 600, payload }, undefined, {
      start_worker,
    });
    const elapsed = performance.now() - start;
    times.push(elapsed);
    total += elapsed;
    candidates += proof.nonce + 1;
  }
  return {
    difficulty,
    runs,
    median_ms: median(times),
    candidates_per_second: candidates / (total / 1000),
    search: answered === runs ? "worker" : "page",
  };
}

(globalThis as { __pow_bench?: typeof bench }).__pow_bench = bench;
