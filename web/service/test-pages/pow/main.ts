// Hands the proof-of-work solver to the browser suite, with a count of the workers the page
// started, that answered, that failed and that were ended, and the page's own search (no worker) to compare with.
import { solve_proof_of_work, warm_pow_worker, type PowChallenge, type PowProof } from "../../client/pow";

const workers = { started: 0, answered: 0, failed: 0, ended: 0 };
const PageWorker = window.Worker;
window.Worker = class CountedWorker extends PageWorker {
  constructor(url: string | URL, options?: WorkerOptions) {
    super(url, options);
    workers.started++;
    this.addEventListener("message", () => workers.answered++);
    this.addEventListener("error", () => workers.failed++);
  }
  override terminate(): void {
    workers.ended++;
    super.terminate();
  }
};

const challenge = (payload: string, difficulty: number): PowChallenge => ({
  challengeId: "c",
  algorithm: "sha256",
  difficulty,
  ttlSeconds: 600,
  payload,
});

const nonce = (proof: PowProof) => proof.nonce;

const pow = {
  workers,
  /** The default search: the bundled worker. */
  solve: (payload: string, difficulty: number) => solve_proof_of_work(challenge(payload, difficulty)).then(nonce),
  /** Warms the worker up, waits `wait_ms` (0: the search comes during the warm-up), then searches. */
  warm_then_solve: async (payload: string, difficulty: number, wait_ms: number) => {
    warm_pow_worker();
    warm_pow_worker();
    if (wait_ms > 0) await new Promise((resolve) => setTimeout(resolve, wait_ms));
    return solve_proof_of_work(challenge(payload, difficulty)).then(nonce);
  },
  /** The page's own search, as where no worker can start. */
  solve_in_page: (payload: string, difficulty: number) =>
    solve_proof_of_work(challenge(payload, difficulty), undefined, { start_worker: () => undefined }).then(nonce),
  /** A worker whose script never loads: the page takes over. */
  solve_with_broken_worker: (payload: string, difficulty: number) =>
    solve_proof_of_work(challenge(payload, difficulty), undefined, {
      start_worker: () => new Worker("/service/test-pages/pow/missing-worker.js", { type: "module" }),
    }).then(nonce),
  /** Starts a search that takes long, cancels it after `after_ms` and answers how it ended. */
  cancel_after: async (after_ms: number) => {
    const controller = new AbortController();
    // Its first 24-bit nonce is 18,733,201 (checked with OpenSSL): seconds of search.
    const outcome = solve_proof_of_work(challenge("slow-search-0", 24), controller.signal).then(
      () => "solved",
      (error: unknown) => (error instanceof Error ? error.message : String(error)),
    );
    await new Promise((resolve) => setTimeout(resolve, after_ms));
    controller.abort(new Error("newer solve"));
    return { message: await outcome };
  },
};

declare global {
  interface Window {
    pow: typeof pow;
  }
}

window.pow = pow;
document.title = "ready";
