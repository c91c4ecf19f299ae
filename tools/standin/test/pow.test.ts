import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin, type Standin } from "../client.ts";
import { createHash } from "node:crypto";
import { api, DEMO, solvePow } from "./helpers.ts";

describe("proof of work", () => {
  let s: Standin;
  before(async () => (s = await startStandin({ powDifficulty: 12 })));
  after(() => s.stop());

  const challenge = async () => (await api(s, "/auth/pow/challenge", { body: {} })).body;
  const loginWith = (pow: unknown, password = DEMO.a.password) =>
    api(s, "/auth/login", { body: { accountNumber: DEMO.a.accountNumber, password, platform: "WINDOWS", clientKind: "NATIVE", deviceName: "Windows (host)", pow } });

  test("a nonce found by an independent SHA-256 search signs in, once", async () => {
    const ch = await challenge();
    assert.equal(ch.algorithm, "sha256");
    assert.equal(ch.difficulty, 12);
    assert.ok(ch.ttlSeconds > 0 && typeof ch.payload === "string" && ch.payload.length <= 4096);
    const pow = { challengeId: ch.challengeId, nonce: solvePow(ch.payload, ch.difficulty) };
    const first = await loginWith(pow);
    assert.equal(first.status, 200);
    assert.ok(first.body.accessToken && first.body.refreshToken && first.body.sessionId && first.body.deviceId);
    const replay = await loginWith(pow);
    assert.deepEqual([replay.status, replay.body.error], [400, "pow_challenge_unknown"]);
  });

  test("bad proofs are refused before the credentials are looked at", async () => {
    const cases: [string, (ch: any) => unknown, string][] = [
      ["no proof", () => undefined, "pow_challenge_unknown"],
      ["unknown id", () => ({ challengeId: "nope", nonce: 0 }), "pow_challenge_unknown"],
      ["negative nonce", (ch) => ({ challengeId: ch.challengeId, nonce: -1 }), "pow_insufficient"],
      ["nonce as text", (ch) => ({ challengeId: ch.challengeId, nonce: "0" }), "pow_insufficient"],
      ["too few zero bits", (ch) => ({ challengeId: ch.challengeId, nonce: failingNonce(ch) }), "pow_insufficient"],
    ];
    for (const [name, pow, code] of cases) {
      const res = await loginWith(pow(await challenge()), "wrong password");
      assert.deepEqual([res.status, res.body.error], [400, code], name);
    }
  });

  test("an expired challenge is told apart, and a valid proof with a wrong password is not a 401", async () => {
    const ch = await challenge();
    const nonce = solvePow(ch.payload, ch.difficulty);
    await s.control.setClockOffset((ch.ttlSeconds + 1) * 1000);
    const late = await loginWith({ challengeId: ch.challengeId, nonce });
    await s.control.setClockOffset(0);
    assert.deepEqual([late.status, late.body.error], [400, "pow_challenge_expired"]);

    const fresh = await challenge();
    const wrong = await loginWith({ challengeId: fresh.challengeId, nonce: solvePow(fresh.payload, fresh.difficulty) }, "wrong password");
    assert.deepEqual([wrong.status, wrong.body.error], [400, "invalid_credentials"]);
  });
});

/** The first nonce whose digest has fewer leading zero bits than asked. */
function failingNonce(ch: { payload: string; difficulty: number }): number {
  for (let n = 0; ; n++) if (solvePowFrom(ch.payload, n, ch.difficulty) !== n) return n;
}

function solvePowFrom(payload: string, start: number, difficulty: number): number {
  for (let n = start; ; n++) {
    const d = createHash("sha256").update(`${payload}:${n}`).digest();
    const full = Math.floor(difficulty / 8);
    const rest = difficulty % 8;
    if (d.subarray(0, full).every((b) => b === 0) && (rest === 0 || d[full]! >> (8 - rest) === 0)) return n;
  }
}
