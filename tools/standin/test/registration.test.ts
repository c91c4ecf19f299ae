import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { startStandin, type Standin } from "../client.ts";
import { api, solvePow } from "./helpers.ts";

const QUESTION = "你出生的城市是哪里？";

describe("self sign-up control hooks", () => {
  let s: Standin;
  before(async () => (s = await startStandin({ powDifficulty: 4 })));
  after(() => s.stop());

  const newSession = () => Buffer.from(randomBytes(32)).toString("base64url");
  const open = (session: string, pow?: unknown) =>
    api(s, "/registration/self-signup", { body: { action: "open", supportsRegistrationPow: true, session, ...(pow ? { pow } : {}) } });
  const proofFor = async (session: string) => {
    const ch = (await api(s, "/registration/self-signup/pow/challenge", { body: { session } })).body;
    return { challengeId: ch.challengeId, nonce: solvePow(ch.payload, ch.difficulty) };
  };
  const claim = (session: string, accountNumber: string, username: string, password = "first-pass") =>
    api(s, "/registration/self-signup", {
      body: { action: "claim", session, accountNumber, username, password, confirmPassword: password, recoveryQuestion: QUESTION, recoveryAnswer: "上海" },
    });

  test("mode, batch size and proof requirement switch at run time; bad settings are refused", async () => {
    const settings = await s.control.setRegistration({ mode: "ready", pow: false, reservationMinutes: 2 });
    assert.deepEqual(settings, { mode: "ready", batchSize: 5, reservationMinutes: 2, pow: false });
    const ready = await open(newSession());
    assert.equal(ready.status, 200);
    assert.equal(ready.body.status, "ready");
    assert.match(ready.body.accountNumber, /^[0-9]+$/);
    const lifetime = Date.parse(ready.body.expiresAt) - Date.parse(ready.headers.get("X-Quorvin-Time") ?? "");
    assert.ok(Math.abs(lifetime - 120_000) < 2_000, `lifetime ${lifetime}`);

    await s.control.setRegistration({ mode: "choose", batchSize: 3, pow: true });
    const session = newSession();
    assert.equal((await open(session)).body.error, "registration_pow_required");
    const chosen = await open(session, await proofFor(session));
    assert.equal(chosen.body.numbers.length, 3);

    for (const bad of [{ mode: "pick" }, { batchSize: 0 }, { reservationMinutes: -1 }, { pow: "yes" }]) {
      await assert.rejects(s.control.setRegistration(bad as never), /400/, JSON.stringify(bad));
    }
    await s.control.setRegistration({ batchSize: 5, reservationMinutes: 10 });
  });

  test("refused proofs: the next openings fail even with a correct proof, then one passes", async () => {
    const session = newSession();
    await s.control.refuseRegistrationProofs(2);
    for (let i = 0; i < 2; i++) assert.equal((await open(session, await proofFor(session))).body.error, "registration_pow_invalid");
    assert.equal((await open(session, await proofFor(session))).body.status, "choose");
  });

  test("commit-then-fail: the claim is stored, answered 503, and a repeat reports the first account", async () => {
    const session = newSession();
    const number = (await open(session, await proofFor(session))).body.numbers[0];
    const before = (await s.control.users()).users.length;
    await s.control.commitThenFailClaim();
    const failed = await claim(session, number, "uncertain01");
    assert.equal(failed.status, 503);
    const repeated = await claim(session, number, "uncertain01", "second-pass");
    assert.deepEqual(repeated.body, { status: "claimed", accountNumber: number, username: "uncertain01" });
    assert.equal((await s.control.users()).users.length, before + 1);
    // The first password stays.
    const signIn = (password: string) => s.signIn(number, password).then(() => true, () => false);
    assert.deepEqual([await signIn("first-pass"), await signIn("second-pass")], [true, false]);
  });

  test("a reservation expires by the service clock unless its session already claimed", async () => {
    const [lapsing, claimed] = [newSession(), newSession()];
    const lapsingNumber = (await open(lapsing, await proofFor(lapsing))).body.numbers[0];
    const claimedNumber = (await open(claimed, await proofFor(claimed))).body.numbers[0];
    assert.equal((await claim(claimed, claimedNumber, "earlybird01")).body.status, "created");
    await s.control.setClockOffset(11 * 60_000);
    try {
      const late = await claim(lapsing, lapsingNumber, "latecomer01");
      assert.deepEqual([late.status, late.body.error, typeof late.body.message], [409, "registration_reservation_expired", "string"]);
      assert.equal((await claim(claimed, claimedNumber, "earlybird01")).body.status, "claimed");
    } finally {
      await s.control.setClockOffset(0);
    }
  });
});
