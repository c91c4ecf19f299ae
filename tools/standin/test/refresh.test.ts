import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin, type Standin } from "../client.ts";
import { api, DEMO, login, sleep } from "./helpers.ts";

const GRACE_MS = 30_000;

describe("refresh rotation", () => {
  let s: Standin;
  before(async () => (s = await startStandin({ refreshGraceMs: GRACE_MS, refreshHoldMs: 60 })));
  after(() => s.stop());

  const refresh = (refreshToken: string, sessionId: string) => api(s, "/auth/refresh", { body: { refreshToken, sessionId } });

  test("rotates, hands the successor pair to the old token inside the grace window, refuses it after", async () => {
    const first = await login(s, DEMO.a, { rememberDevice: true });
    const rotated = await refresh(first.refreshToken, first.sessionId);
    assert.equal(rotated.status, 200);
    assert.equal(rotated.body.sessionId, first.sessionId);
    assert.notEqual(rotated.body.refreshToken, first.refreshToken);
    assert.notEqual(rotated.body.accessToken, first.accessToken);
    assert.equal(rotated.body.rememberedUntil, first.rememberedUntil);

    const again = await refresh(first.refreshToken, first.sessionId);
    assert.equal(again.status, 200);
    assert.deepEqual(
      [again.body.accessToken, again.body.refreshToken, again.body.sessionId],
      [rotated.body.accessToken, rotated.body.refreshToken, first.sessionId],
    );

    // The service's clock moves instead of the test waiting: still inside the window a few
    // seconds before its end, outside it just past the end.
    try {
      await s.control.setClockOffset(GRACE_MS - 5_000);
      assert.equal((await refresh(first.refreshToken, first.sessionId)).body.refreshToken, rotated.body.refreshToken);
      await s.control.setClockOffset(GRACE_MS + 1);
      const late = await refresh(first.refreshToken, first.sessionId);
      assert.deepEqual([late.status, late.body.error], [401, "unauthorized"]);
    } finally {
      await s.control.setClockOffset(0);
    }
    // The successor itself still rotates, and the new access token works.
    const next = await refresh(rotated.body.refreshToken, first.sessionId);
    assert.equal(next.status, 200);
    assert.equal((await api(s, "/auth/me", { token: next.body.accessToken })).status, 200);
  });

  test("two concurrent refreshes with one token give one rotation and one refresh_raced", async () => {
    const session = await login(s, DEMO.b);
    // The second refresh is sent only once the first provably holds the session's lock.
    await s.control.holdRefreshes(true);
    let first: Promise<Awaited<ReturnType<typeof refresh>>>;
    try {
      first = refresh(session.refreshToken, session.sessionId);
      while ((await s.control.heldRefreshes()) === 0) await sleep(10);
      const raced = await refresh(session.refreshToken, session.sessionId);
      assert.deepEqual([raced.status, raced.body.error], [409, "refresh_raced"]);
    } finally {
      await s.control.holdRefreshes(false);
    }
    const rotated = await first;
    assert.equal(rotated.status, 200);
    assert.notEqual(rotated.body.refreshToken, session.refreshToken);
    assert.equal(rotated.body.rememberedUntil, undefined, "not remembered");
    // The client's retry with the same token lands in the grace window and gets the same pair.
    const retry = await refresh(session.refreshToken, session.sessionId);
    assert.equal(retry.body.refreshToken, rotated.body.refreshToken);
  });

  test("tokens of another session, a revoked session, or a queued failure", async () => {
    const a = await login(s, DEMO.a);
    const c = await login(s, DEMO.c);
    const foreign = await refresh(a.refreshToken, c.sessionId);
    assert.deepEqual([foreign.status, foreign.body.error], [401, "unauthorized"]);

    await s.control.queueFailure({ path: "/auth/refresh", kind: "refresh_raced", count: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await refresh(a.refreshToken, a.sessionId)).status);
    assert.deepEqual(statuses, [409, 409, 200]);

    await api(s, "/auth/logout", { body: { sessionId: c.sessionId, refreshToken: c.refreshToken }, token: c.accessToken });
    assert.equal((await refresh(c.refreshToken, c.sessionId)).status, 401);
    assert.equal((await api(s, "/auth/me", { token: c.accessToken })).status, 401);
  });
});
