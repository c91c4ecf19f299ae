// Opening a sign-up reservation: the raw request to the registration endpoints, and the
// proof-of-work retry the service asks for when it wants one.
import { ApiError, is_api_error } from "../service/client/api-error";
import { monotonic_now, record_server_time } from "../service/client/clock";
import { api_base } from "../service/client/config";
import { solve_proof_of_work, type PowChallenge, type PowProof } from "../service/client/pow";
import { with_timeout } from "../service/client/timeout";

export type OpeningPhase = "numbers" | "verify";

export interface Reservation {
  status: "choose" | "ready";
  /** The numbers to choose from ("choose"). */
  numbers: string[];
  /** The assigned number ("ready"). */
  accountNumber: string | null;
  /** The end of the reservation, milliseconds since the epoch by the service's clock. */
  expiresAt: number;
}

export const opening_texts = {
  failed: "请求失败，请稍后重试",
  network: "网络请求失败，请稍后重试",
  proof_failed: "安全验证超时或失败，请重新验证",
} as const;

export const opening_timeout_ms = 15_000;

export interface OpenerDeps {
  fetch: typeof fetch;
  solve_proof_of_work: typeof solve_proof_of_work;
}

const default_deps: OpenerDeps = {
  fetch: (...args) => fetch(...args),
  solve_proof_of_work,
};

/**
 * One POST to "/registration/" + token + suffix with `members` and the session key. Credentials are
 * left out while a session key is held; failures other than the service's own become a network error.
 */
export async function registration_request(
  token: string,
  suffix: string,
  members: Record<string, unknown>,
  session_key: string | null,
  signal: AbortSignal,
  deps: Pick<OpenerDeps, "fetch"> = default_deps,
): Promise<unknown> {
  if (signal.aborted) throw signal.reason;
  const timeout = with_timeout(opening_timeout_ms, signal);
  const start = monotonic_now();
  try {
    const response = await deps.fetch(`${api_base()}/registration/${token}${suffix}`, {
      method: "POST",
      credentials: session_key !== null ? "omit" : "include",
      cache: "no-store",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ ...members, session: session_key }),
      signal: timeout.signal,
    });
    record_server_time(response.headers.get("X-Quorvin-Time"), start);
    const body = JSON.parse(await response.text()) as unknown;
    if (!response.ok) {
      const record = body !== null && typeof body === "object" ? (body as Record<string, unknown>) : {};
      const code = typeof record.error === "string" ? record.error : `HTTP_${response.status}`;
      throw new ApiError(response.status, code, typeof record.message === "string" ? record.message : opening_texts.failed);
    }
    return body;
  } catch (error) {
    if (is_api_error(error)) throw error;
    if (signal.aborted) throw signal.reason;
    throw new Error(opening_texts.network, { cause: error });
  } finally {
    timeout.dispose();
  }
}

/** The reservation of an opening reply; members beyond these are ignored. */
export function read_reservation(reply: unknown): Reservation {
  const record = reply !== null && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
  const expires = typeof record.expiresAt === "string" ? Date.parse(record.expiresAt) : NaN;
  const numbers = Array.isArray(record.numbers) ? record.numbers.filter((n): n is string => typeof n === "string") : [];
  const assigned = typeof record.accountNumber === "string" ? record.accountNumber : null;
  if (Number.isFinite(expires) && record.status === "choose" && numbers.length > 0) {
    return { status: "choose", numbers, accountNumber: null, expiresAt: expires };
  }
  if (Number.isFinite(expires) && record.status === "ready" && assigned !== null) {
    return { status: "ready", numbers: [], accountNumber: assigned, expiresAt: expires };
  }
  throw new Error(opening_texts.failed);
}

const needs_proof = (error: unknown) =>
  is_api_error(error) && (error.code === "registration_pow_required" || error.code === "registration_pow_invalid");

/** The reservation request of one dialog, with its held proof surviving between openings. */
export class RegistrationOpener {
  readonly token: string;
  readonly session_key: string | null;
  #proof: PowProof | null = null;
  #deps: OpenerDeps;

  constructor(token: string, session_key: string | null, deps: Partial<OpenerDeps> = {}) {
    this.token = token;
    this.session_key = session_key;
    this.#deps = { ...default_deps, ...deps };
  }

  /** The proof held for the next opening (tests and the dialog's reload look at it). */
  get held_proof(): PowProof | null {
    return this.#proof;
  }

  async open(signal: AbortSignal, on_phase: (phase: OpeningPhase) => void): Promise<Reservation> {
    on_phase("numbers");
    try {
      return this.#accept(await this.#send_opening(signal));
    } catch (error) {
      if (!needs_proof(error)) throw error;
      this.#proof = null;
    }
    on_phase("verify");
    const start = monotonic_now();
    const challenge = (await registration_request(this.token, "/pow/challenge", {}, this.session_key, signal, this.#deps)) as PowChallenge;
    const ttl = challenge !== null && typeof challenge === "object" ? challenge.ttlSeconds : NaN;
    try {
      this.#proof = await this.#deps.solve_proof_of_work({ ...challenge, expiresAt: start + (typeof ttl === "number" ? ttl : NaN) * 1000 }, signal);
    } catch (error) {
      if (signal.aborted) throw signal.reason;
      throw new Error(opening_texts.proof_failed, { cause: error });
    }
    if (signal.aborted) throw signal.reason;
    on_phase("numbers");
    try {
      return this.#accept(await this.#send_opening(signal));
    } catch (error) {
      if (is_api_error(error) && error.code === "registration_pow_invalid") {
        this.#proof = null;
        on_phase("verify");
      }
      throw error;
    }
  }

  #send_opening(signal: AbortSignal): Promise<unknown> {
    const members: Record<string, unknown> = { action: "open", supportsRegistrationPow: true };
    if (this.#proof) members.pow = { challengeId: this.#proof.challengeId, nonce: this.#proof.nonce };
    return registration_request(this.token, "", members, this.session_key, signal, this.#deps);
  }

  #accept(reply: unknown): Reservation {
    this.#proof = null;
    return read_reservation(reply);
  }
}
