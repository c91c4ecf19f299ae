import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fetch_pow_challenge, leading_zero_bits, solve_proof_of_work, type PowChallenge } from "./pow";
import { install_fake_fetch, json_reply } from "./test-fetch";

// Independent reference: node's SHA-256 and a bit-by-bit count.
function reference_zero_bits(payload: string, n: number): number {
  const digest = createHash("sha256").update(`${payload}:${n}`, "utf8").digest();
  let bits = 0;
  while (bits < 256 && ((digest[bits >> 3]! >> (7 - (bits & 7))) & 1) === 0) bits++;
  return bits;
}

function reference_nonce(payload: string, difficulty: number, from = 0, limit = Infinity): number | null {
  for (let n = from; n < limit; n++) if (reference_zero_bits(payload, n) >= difficulty) return n;
  return null;
}

const challenge = (over: Partial<PowChallenge> = {}): PowChallenge => ({
  challengeId: "c1",
  algorithm: "sha256",
  difficulty: 8,
  ttlSeconds: 120,
  payload: "quorvin-payload",
  ...over,
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("leading zero bits", () => {
  it.each([
    [[0x80], 0],
    [[0x7f], 1],
    [[0x01], 7],
    [[0x00, 0x1f], 11],
    [[0x00, 0x00, 0xff], 16],
    [[0x00, 0x00, 0x00, 0x01], 31],
    [new Array(32).fill(0), 256],
  ])("%j has %i", (bytes, bits) => {
    expect(leading_zero_bits(Uint8Array.from(bytes))).toBe(bits);
  });
});

describe("solve_proof_of_work", () => {
  it.each([
    { payload: "quorvin-payload", difficulty: 0 },
    { payload: "quorvin-payload", difficulty: 12 },
    { payload: "讯岚·挑战 ✓", difficulty: 14 },
    { payload: "", difficulty: 10 },
    { payload: "x".repeat(4096), difficulty: 9 },
  ])("finds the first nonce node:crypto finds ($difficulty bits, $payload.length chars)", async ({ payload, difficulty }) => {
    const expected = reference_nonce(payload, difficulty);
    const proof = await solve_proof_of_work(challenge({ payload, difficulty }));
    expect(proof.nonce).toBe(expected);
    expect(proof.challengeId).toBe("c1");
  });

  it("crosses slice boundaries: a nonce beyond the first 8,192 candidates", async () => {
    // A payload whose first solution at 15 bits lies past the first slice.
    let payload = "";
    for (let i = 0; ; i++) {
      payload = `slice-${i}`;
      const n = reference_nonce(payload, 15, 0, 40_000);
      if (n !== null && n > 8192) break;
    }
    const proof = await solve_proof_of_work(challenge({ payload, difficulty: 15 }));
    expect(proof.nonce).toBe(reference_nonce(payload, 15));
  });

  it("keeps a given deadline, else derives it from ttlSeconds", async () => {
    vi.spyOn(performance, "now").mockReturnValue(5000);
    await expect(solve_proof_of_work(challenge({ difficulty: 0, expiresAt: 9000 }))).resolves.toEqual({
      challengeId: "c1",
      nonce: 0,
      expiresAt: 9000,
    });
    await expect(solve_proof_of_work(challenge({ difficulty: 0, ttlSeconds: 2 }))).resolves.toMatchObject({ expiresAt: 7000 });
  });

  it.each([
    ["no challenge", null, "unsupported_pow_algorithm"],
    ["another algorithm", challenge({ algorithm: "sha1" }), "unsupported_pow_algorithm"],
    ["ttl 0", challenge({ ttlSeconds: 0 }), "invalid_pow_challenge"],
    ["ttl infinite", challenge({ ttlSeconds: Infinity }), "invalid_pow_challenge"],
    ["ttl text", challenge({ ttlSeconds: "60" as unknown as number }), "invalid_pow_challenge"],
    ["difficulty 25", challenge({ difficulty: 25 }), "invalid_pow_challenge"],
    ["difficulty -1", challenge({ difficulty: -1 }), "invalid_pow_challenge"],
    ["difficulty 1.5", challenge({ difficulty: 1.5 }), "invalid_pow_challenge"],
    ["payload of 4,097", challenge({ payload: "x".repeat(4097) }), "invalid_pow_challenge"],
    ["payload not text", challenge({ payload: 7 as unknown as string }), "invalid_pow_challenge"],
    ["id not text", challenge({ challengeId: 3 as unknown as string }), "invalid_pow_challenge"],
    ["deadline NaN", challenge({ expiresAt: NaN }), "invalid_pow_challenge"],
    ["deadline passed", challenge({ difficulty: 0, expiresAt: -1 }), "pow_expired"],
  ])("%s fails with %s", async (_name, input, message) => {
    await expect(solve_proof_of_work(input as PowChallenge)).rejects.toThrow(message);
  });

  // A payload without a 24-bit solution among its first two slices, checked independently.
  const slow_payload = "no-quick-answer";
  it("precondition: the slow payload has no early solution", () => {
    expect(reference_nonce(slow_payload, 24, 0, 16_384)).toBeNull();
  });

  it("gives up after 120 s even with an hour of ttl", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "performance"] });
    const outcome = solve_proof_of_work(challenge({ payload: slow_payload, difficulty: 24, ttlSeconds: 3600 })).catch((e: unknown) => e);
    let settled = false;
    void outcome.then(() => (settled = true));
    vi.advanceTimersByTime(119_999);
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(settled).toBe(false);
    vi.advanceTimersByTime(1);
    await expect(outcome).resolves.toMatchObject({ message: "pow_expired" });
  });

  it("stops at the validity end when that comes first", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "performance"] });
    const outcome = solve_proof_of_work(challenge({ payload: slow_payload, difficulty: 24, ttlSeconds: 30 })).catch((e: unknown) => e);
    let settled = false;
    void outcome.then(() => (settled = true));
    vi.advanceTimersByTime(29_999);
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(settled).toBe(false);
    vi.advanceTimersByTime(1);
    await expect(outcome).resolves.toMatchObject({ message: "pow_expired" });
  });

  it("a cancellation stops the search before the next slice", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "performance"] });
    const digests = vi.spyOn(Math, "clz32");
    const controller = new AbortController();
    const outcome = solve_proof_of_work(challenge({ payload: slow_payload, difficulty: 24 }), controller.signal).catch(
      (e: unknown) => e,
    );
    controller.abort(new Error("newer solve"));
    vi.advanceTimersByTime(0);
    await expect(outcome).resolves.toMatchObject({ message: "newer solve" });
    // One slice ran before the cancellation, none after it.
    expect(digests.mock.calls.length).toBeGreaterThan(8000);
    expect(digests.mock.calls.length).toBeLessThanOrEqual(8192);
  });

  it("a cancellation without a reason gives 验证已取消", async () => {
    const signal = { aborted: true, reason: undefined } as unknown as AbortSignal;
    await expect(solve_proof_of_work(challenge(), signal)).rejects.toMatchObject({ name: "AbortError", message: "验证已取消" });
  });
});

describe("fetch_pow_challenge", () => {
  it("posts {} without a token and sets the monotonic deadline from the request start", async () => {
    vi.spyOn(performance, "now").mockReturnValue(1000);
    const { calls } = install_fake_fetch(() => json_reply(200, { ...challenge(), ttlSeconds: 60 }));
    const got = await fetch_pow_challenge();
    expect(got.expiresAt).toBe(61_000);
    expect(calls[0]).toMatchObject({ path: "/auth/pow/challenge", method: "POST", body: {} });
    expect(calls[0]!.headers.Authorization).toBeUndefined();
  });

  it("times out after 15 s with 请求超时 and passes the caller's reason", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    install_fake_fetch(() => new Promise<Response>(() => undefined));
    const timed = fetch_pow_challenge().catch((e: unknown) => e);
    let settled = false;
    void timed.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(14_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(timed).resolves.toMatchObject({ name: "TimeoutError", message: "请求超时" });
    const controller = new AbortController();
    const cancelled = fetch_pow_challenge(controller.signal).catch((e: unknown) => e);
    controller.abort(new Error("screen closed"));
    await expect(cancelled).resolves.toMatchObject({ message: "screen closed" });
  });

  it("passes an ip_restricted refusal on as an ApiError", async () => {
    install_fake_fetch(() => json_reply(403, { error: "ip_restricted", message: "受限" }));
    await expect(fetch_pow_challenge()).rejects.toMatchObject({ name: "ApiError", status: 403, code: "ip_restricted" });
  });
});
