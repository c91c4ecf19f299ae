// The time of one `derive_pin_hash` (what each unlock attempt and each PIN change costs). In the
// program's WebKit the figures go to `bench_report`; in a plain browser to `window.benchResult`.
import { derive_pin_hash, new_salt } from "../../../web/shell/app-lock/lock-settings";
import { report_bench } from "../../page-report";

const RUNS = 9;

async function measure(): Promise<string> {
  const salt = new_salt();
  await derive_pin_hash("000000", salt); // warm-up
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    await derive_pin_hash(String(100000 + i), salt);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const median = times[RUNS >> 1]!;
  return `derive_pin_hash (PBKDF2-HMAC-SHA-256, 210,000 rounds): median ${median.toFixed(1)} ms of ${RUNS} (min ${times[0]!.toFixed(1)}, max ${times[RUNS - 1]!.toFixed(1)}); target ≤ 500 ms in WebKit`;
}

report_bench(measure());
