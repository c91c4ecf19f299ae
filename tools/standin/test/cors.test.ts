import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin, type Standin } from "../client.ts";
import { api } from "./helpers.ts";

const ISO_MS = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

describe("CORS and the service clock header", () => {
  let s: Standin;
  before(async () => (s = await startStandin()));
  after(() => s.stop());

  const assertCors = (headers: Headers, origin: string) => {
    assert.equal(headers.get("access-control-allow-origin"), origin);
    assert.equal(headers.get("access-control-allow-credentials"), "true");
    assert.equal(headers.get("access-control-expose-headers"), "X-Quorvin-Time");
    assert.match(headers.get("x-quorvin-time") ?? "", ISO_MS);
  };

  test("a preflight and an error reply both echo the origin, allow credentials and expose the time", async () => {
    const origins = ["quorvin://localhost", "http://localhost:5173", "http://127.0.0.1:4173"];
    for (const origin of origins) {
      const pre = await api(s, "/auth/refresh", {
        method: "OPTIONS",
        origin,
        headers: { "Access-Control-Request-Method": "PUT", "Access-Control-Request-Headers": "authorization,content-type" },
      });
      assert.equal(pre.status, 204, origin);
      assertCors(pre.headers, origin);
      for (const m of ["GET", "POST", "PUT", "DELETE"]) assert.match(pre.headers.get("access-control-allow-methods")!, new RegExp(m));
      assert.match(pre.headers.get("access-control-allow-headers")!, /Authorization/);
      assert.match(pre.headers.get("access-control-allow-headers")!, /Content-Type/);
      assert.ok(Number(pre.headers.get("access-control-max-age")) > 0);

      const err = await api(s, "/auth/me", { origin });
      assert.deepEqual([err.status, err.body.error, typeof err.body.message], [401, "unauthorized", "string"]);
      assertCors(err.headers, origin);
    }
  });

  test("an origin outside the list gets no CORS grant, and nothing is ever '*'", async () => {
    const res = await api(s, "/auth/pow/challenge", { body: {}, origin: "https://evil.example" });
    assert.equal(res.status, 403);
    assert.equal(res.headers.get("access-control-allow-origin"), null);
    const plain = await api(s, "/auth/pow/challenge", { body: {} });
    assert.equal(plain.status, 200);
    assert.notEqual(plain.headers.get("access-control-allow-origin"), "*");
    assert.match(plain.headers.get("x-quorvin-time") ?? "", ISO_MS);
  });
});
