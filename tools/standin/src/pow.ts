import { createHash, randomBytes, randomUUID } from "node:crypto";
import { ApiError, badRequest } from "./errors.ts";
import type { Clock } from "./clock.ts";

export interface PowChallenge {
  challengeId: string;
  algorithm: "sha256";
  difficulty: number;
  ttlSeconds: number;
  payload: string;
}

interface Pending {
  payload: string;
  difficulty: number;
  expiresAt: number;
  /** Registration challenges belong to one sign-up session key; login ones to none. */
  boundTo: string | null;
}

export function leadingZeroBits(digest: Uint8Array): number {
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

export function powDigest(payload: string, nonce: number): Buffer {
  return createHash("sha256").update(`${payload}:${nonce}`, "utf8").digest();
}

export type PowFailure = "unknown" | "expired" | "insufficient";

/** Issues single-use challenges and checks proofs against them. */
export class PowIssuer {
  private pending = new Map<string, Pending>();

  constructor(
    private clock: Clock,
    private difficulty: () => number,
    private ttlSeconds: number,
  ) {}

  issue(boundTo: string | null = null): PowChallenge {
    this.sweep();
    const challengeId = randomUUID();
    const payload = `${boundTo ? "registration" : "login"}:${randomBytes(24).toString("base64url")}`;
    const difficulty = this.difficulty();
    this.pending.set(challengeId, { payload, difficulty, expiresAt: this.clock.now() + this.ttlSeconds * 1000, boundTo });
    return { challengeId, algorithm: "sha256", difficulty, ttlSeconds: this.ttlSeconds, payload };
  }

  /** Consumes the challenge whatever the outcome: a proof is never accepted twice. */
  check(pow: unknown, boundTo: string | null = null): PowFailure | null {
    if (pow === null || typeof pow !== "object") return "unknown";
    const { challengeId, nonce } = pow as { challengeId?: unknown; nonce?: unknown };
    const entry = typeof challengeId === "string" ? this.pending.get(challengeId) : undefined;
    if (!entry || entry.boundTo !== boundTo) return "unknown";
    this.pending.delete(challengeId as string);
    if (this.clock.now() > entry.expiresAt) return "expired";
    if (typeof nonce !== "number" || !Number.isSafeInteger(nonce) || nonce < 0) return "insufficient";
    return leadingZeroBits(powDigest(entry.payload, nonce)) >= entry.difficulty ? null : "insufficient";
  }

  /** The login and recovery form of a failed check. */
  require(pow: unknown): void {
    const failure = this.check(pow);
    if (failure === "unknown") throw badRequest("pow_challenge_unknown", "安全验证不存在或已使用");
    if (failure === "expired") throw badRequest("pow_challenge_expired", "安全验证已过期");
    if (failure === "insufficient") throw badRequest("pow_insufficient", "安全验证未通过");
  }

  private sweep(): void {
    const now = this.clock.now();
    // Keep expired entries a while so that a late proof is told "expired", not "unknown".
    for (const [id, entry] of this.pending) if (now > entry.expiresAt + 600_000) this.pending.delete(id);
  }
}

export const registrationPowInvalid = () =>
  new ApiError(400, "registration_pow_invalid", "安全验证未通过，请重新验证");
