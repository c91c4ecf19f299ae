// Proof of work: fetch a challenge and search for a nonce whose SHA-256 digest has enough
// leading zero bits. Pure JS hashing: the page's policy allows neither eval nor WebAssembly.
// The search runs in a worker (pow-worker.ts) as one synchronous loop; where no worker can be
// started it runs on the page in slices, yielding between them.
import { request_api } from "./api-core";
import { monotonic_now } from "./clock";
import { find_nonce, NonceHasher } from "./pow-hash";
import { pow_slice_size, type PowSearchAnswer, type PowSearchRequest } from "./pow-search";
import { abort_reason, with_timeout } from "./timeout";

export interface PowChallenge {
  challengeId: string;
  algorithm: string;
  difficulty: number;
  ttlSeconds: number;
  payload: string;
  /** Monotonic deadline (ms), set when the challenge was fetched here. */
  expiresAt?: number;
}

export interface PowProof {
  challengeId: string;
  nonce: number;
  expiresAt: number;
}

export { pow_slice_size };
export const pow_search_cap_ms = 120_000;
export const pow_max_difficulty = 24;
export const pow_max_payload_length = 4096;

export class PowError extends Error {
  constructor(code: "unsupported_pow_algorithm" | "invalid_pow_challenge" | "pow_expired") {
    super(code);
    this.name = "PowError";
  }
}

/** POST /auth/pow/challenge without the bearer token or the refresh step, under its own 15 s limit. */
export async function fetch_pow_challenge(signal?: AbortSignal): Promise<PowChallenge> {
  const start = monotonic_now();
  const timeout = with_timeout(15_000, signal);
  try {
    const reply = (await request_api(
      "/auth/pow/challenge",
      { method: "POST", body: {}, authenticated: false, signal: timeout.signal },
      null,
    )) as PowChallenge | null;
    if (reply === null || typeof reply !== "object") return reply as unknown as PowChallenge;
    const ttl = (reply as { ttlSeconds?: unknown }).ttlSeconds;
    return { ...reply, expiresAt: start + (typeof ttl === "number" ? ttl : NaN) * 1000 };
  } finally {
    timeout.dispose();
  }
}

/** Leading zero bits of a digest: 8 per whole zero byte plus those above the first set bit. */
export function leading_zero_bits(digest: Uint8Array): number {
  let bits = 0;
  for (const byte of digest) {
    if (byte === 0) {
      bits += 8;
      continue;
    }
    return bits + Math.clz32(byte) - 24;
  }
  return bits;
}

interface ValidChallenge {
  challengeId: string;
  difficulty: number;
  payload: string;
  valid_until: number;
}

function validate(challenge: unknown): ValidChallenge {
  if (!challenge || typeof challenge !== "object") throw new PowError("unsupported_pow_algorithm");
  const c = challenge as Partial<Record<keyof PowChallenge, unknown>>;
  if (c.algorithm !== "sha256") throw new PowError("unsupported_pow_algorithm");
  const { difficulty, ttlSeconds, payload, challengeId } = c;
  if (
    typeof difficulty !== "number" ||
    !Number.isInteger(difficulty) ||
    difficulty < 0 ||
    difficulty > pow_max_difficulty ||
    typeof ttlSeconds !== "number" ||
    !Number.isFinite(ttlSeconds) ||
    ttlSeconds <= 0 ||
    typeof payload !== "string" ||
    payload.length > pow_max_payload_length ||
    typeof challengeId !== "string"
  ) {
    throw new PowError("invalid_pow_challenge");
  }
  const valid_until = c.expiresAt !== undefined ? c.expiresAt : monotonic_now() + ttlSeconds * 1000;
  if (typeof valid_until !== "number" || !Number.isFinite(valid_until)) throw new PowError("invalid_pow_challenge");
  return { challengeId, difficulty, payload, valid_until };
}

function yield_to_page(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Starts a search worker, or gives undefined where the page cannot start one. */
export type PowWorkerStart = () => Worker | undefined;

export interface PowSolveOptions {
  /** The worker to search in (tests, benchmarks); by default the bundled pow-worker.ts. */
  start_worker?: PowWorkerStart;
}

function start_pow_worker(): Worker | undefined {
  if (typeof Worker === "undefined") return undefined;
  try {
    return new Worker(new URL("./pow-worker.ts", import.meta.url), { type: "module" });
  } catch {
    return undefined;
  }
}

/** How long a worker that answered is kept for the next search (its compiled loop with it). */
export const pow_worker_idle_ms = 60_000;

/** How long the warm-up search runs: long enough for the engine to compile the hashing loop. */
export const pow_warm_up_ms = 40;

/** One worker per starter that answered (or is warming up) and waits for the next search. */
const idle_workers = new Map<PowWorkerStart, { worker: Worker; timer: ReturnType<typeof setTimeout> | null; warming: boolean }>();

/** A worker for a search; `skip` answers still owed to a warm-up come before the search's. */
function take_worker(start_worker: PowWorkerStart): { worker: Worker; skip: number } | undefined {
  const idle = idle_workers.get(start_worker);
  if (!idle) {
    const worker = start_worker();
    return worker && { worker, skip: 0 };
  }
  idle_workers.delete(start_worker);
  if (idle.timer !== null) clearTimeout(idle.timer);
  return { worker: idle.worker, skip: idle.warming ? 1 : 0 };
}

function park_worker(start_worker: PowWorkerStart, worker: Worker): void {
  if (idle_workers.has(start_worker)) return worker.terminate();
  idle_workers.set(start_worker, { worker, timer: idle_timer(start_worker, worker), warming: false });
}

function idle_timer(start_worker: PowWorkerStart, worker: Worker): ReturnType<typeof setTimeout> {
  return setTimeout(() => {
    idle_workers.delete(start_worker);
    worker.terminate();
  }, pow_worker_idle_ms);
}

/**
 * Starts the search worker ahead of the first search (the login screen calls it as it opens,
 * while the challenge is still on its way): a short search that finds nothing loads its script
 * and compiles its loop, and the worker then waits for the search like one that answered. A
 * search that comes during the warm-up takes the worker and ignores the warm-up's answer.
 */
export function warm_pow_worker(start_worker: PowWorkerStart = start_pow_worker): void {
  if (idle_workers.has(start_worker)) return;
  const worker = start_worker();
  if (!worker) return;
  const entry = { worker, timer: null as ReturnType<typeof setTimeout> | null, warming: true };
  idle_workers.set(start_worker, entry);
  worker.onmessage = () => {
    worker.onmessage = worker.onerror = worker.onmessageerror = null;
    entry.warming = false;
    entry.timer = idle_timer(start_worker, worker);
  };
  worker.onerror = worker.onmessageerror = (event: Event) => {
    // The search starts a worker of its own (and falls back to the page from there).
    event.preventDefault();
    if (idle_workers.get(start_worker) === entry) idle_workers.delete(start_worker);
    worker.terminate();
  };
  // At 24 bits the first nonce of "warm-up:" is 1,456,633: the loop runs for the whole budget.
  const request: PowSearchRequest = { prefix: "warm-up:", difficulty: pow_max_difficulty, budget_ms: pow_warm_up_ms };
  worker.postMessage(request);
}

/**
 * The worker's answer, null when its script failed before answering; no promise at all when no
 * worker started. (Either way the page then searches itself.) Cancellation and the deadline end
 * the worker at once; a worker that answered is kept a while for the next search, since a new
 * one starts cold (its script fetched, its loop compiled again).
 */
function search_in_worker(
  request: PowSearchRequest,
  deadline: number,
  signal: AbortSignal | undefined,
  start_worker: PowWorkerStart,
): Promise<number | null> | undefined {
  const taken = take_worker(start_worker);
  if (!taken) return undefined;
  const { worker } = taken;
  let skip = taken.skip;
  return new Promise((resolve, reject) => {
    let settled = false;
    const finish = (settle: () => void, keep = false) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", on_abort);
      worker.onmessage = worker.onerror = worker.onmessageerror = null;
      if (keep) park_worker(start_worker, worker);
      else worker.terminate();
      settle();
    };
    const on_abort = () => finish(() => reject(abort_reason(signal!, "验证已取消")));
    const timer = setTimeout(() => finish(() => reject(new PowError("pow_expired"))), Math.max(0, deadline - monotonic_now()));
    worker.onmessage = ({ data }: MessageEvent<PowSearchAnswer>) => {
      if (skip > 0) {
        skip -= 1;
        return;
      }
      finish(() => (data.nonce >= 0 ? resolve(data.nonce) : reject(new PowError("pow_expired"))), true);
    };
    const fall_back = (event: Event) => {
      event.preventDefault();
      finish(() => resolve(null));
    };
    worker.onerror = fall_back;
    worker.onmessageerror = fall_back;
    signal?.addEventListener("abort", on_abort, { once: true });
    worker.postMessage(request);
  });
}

/** The page's own search: slices of candidates, yielding to the page between them. */
async function search_in_page(
  request: PowSearchRequest,
  deadline: number,
  signal: AbortSignal | undefined,
): Promise<number> {
  const hasher = new NonceHasher(new TextEncoder().encode(request.prefix));
  let nonce = 0;
  for (;;) {
    if (signal?.aborted) throw abort_reason(signal, "验证已取消");
    if (monotonic_now() >= deadline) throw new PowError("pow_expired");
    const end = Math.min(nonce + pow_slice_size, Number.MAX_SAFE_INTEGER);
    const found = find_nonce(hasher, request.difficulty, nonce, end);
    if (found >= 0) return found;
    nonce = end;
    if (nonce >= Number.MAX_SAFE_INTEGER) throw new PowError("pow_expired");
    await yield_to_page();
  }
}

/** Searches payload ":" n for n = 0, 1, 2, … and answers the first n that meets the difficulty. */
export async function solve_proof_of_work(
  challenge: PowChallenge,
  signal?: AbortSignal,
  options: PowSolveOptions = {},
): Promise<PowProof> {
  const valid = validate(challenge);
  const deadline = Math.min(valid.valid_until, monotonic_now() + pow_search_cap_ms);
  if (signal?.aborted) throw abort_reason(signal, "验证已取消");
  if (monotonic_now() >= deadline) throw new PowError("pow_expired");
  // The prefix is absorbed once; each candidate hashes only its last block or two. The
  // difficulty is at most 24, so the digest's first 32 bits decide.
  const request: PowSearchRequest = {
    prefix: `${valid.payload}:`,
    difficulty: valid.difficulty,
    budget_ms: deadline - monotonic_now(),
  };
  const in_worker = search_in_worker(request, deadline, signal, options.start_worker ?? start_pow_worker);
  const nonce = (in_worker && (await in_worker)) ?? (await search_in_page(request, deadline, signal));
  return { challengeId: valid.challengeId, nonce, expiresAt: valid.valid_until };
}
