// The interface's own proof-of-work solver, bundled into one script that the login benchmark runs
// in the program's WebKit and in Chromium: solves random challenges and reports the rates.
import { solve_proof_of_work } from "../../web/service/client/pow";

interface PowFigures {
  difficulty: number;
  runs: number;
  median_ms: number;
  candidates_per_second: number;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

async function bench(difficulty: number, runs: number): Promise<PowFigures> {
  const times: number[] = [];
  let candidates = 0;
  let total = 0;
  for (let i = 0; i < runs; i++) {
    const payload = `bench-${difficulty}-${i}-${Math.random().toString(36).slice(2)}`;
    const start = performance.now();
    const proof = await solve_proof_of_work({ challengeId: "b", algorithm: "sha256", difficulty, ttlSeconds: 600, payload });
    const elapsed = performance.now() - start;
    times.push(elapsed);
    total += elapsed;
    candidates += proof.nonce + 1;
  }
  return { difficulty, runs, median_ms: median(times), candidates_per_second: candidates / (total / 1000) };
}

(globalThis as { __pow_bench?: typeof bench }).__pow_bench = bench;
