// Proof of work: fetch a challenge and search for a nonce whose SHA-256 digest has enough
// leading zero bits. Pure JS hashing: the page's policy allows neither eval nor WebAssembly.
import { request_api } from "./api-core";
import { monotonic_now } from "./clock";
import { NonceHasher } from "./pow-hash";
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

export const pow_slice_size = 8192;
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

/** Searches payload ":" n for n = 0, 1, 2, … in slices, yielding to the page between slices. */
export async function solve_proof_of_work(challenge: PowChallenge, signal?: AbortSignal): Promise<PowProof> {
  const valid = validate(challenge);
  const deadline = Math.min(valid.valid_until, monotonic_now() + pow_search_cap_ms);
  // The prefix is absorbed once; each candidate hashes only its last block or two. The
  // difficulty is at most 24, so the digest's first 32 bits decide.
  const hasher = new NonceHasher(new TextEncoder().encode(`${valid.payload}:`));
  let nonce = 0;
  for (;;) {
    if (signal?.aborted) throw abort_reason(signal, "验证已取消");
    if (monotonic_now() >= deadline) throw new PowError("pow_expired");
    const end = Math.min(nonce + pow_slice_size, Number.MAX_SAFE_INTEGER);
    for (; nonce < end; nonce++) {
      if (Math.clz32(hasher.first_word(nonce)) >= valid.difficulty) {
        return { challengeId: valid.challengeId, nonce, expiresAt: valid.valid_until };
      }
    }
    if (nonce >= Number.MAX_SAFE_INTEGER) throw new PowError("pow_expired");
    await yield_to_page();
  }
}
