// The stand-in update server: HTTPS with the test CA, routes set through the control API,
// paced bodies and the request log.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import https from "node:https";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { makeTestCertificates, startUpdateServer, type UpdateServer } from "../client.ts";

let server: UpdateServer;
let dir: string;
let ca: Buffer;

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), "update-server-"));
  const certificates = await makeTestCertificates(path.join(dir, "tls"));
  ca = readFileSync(certificates.caFile);
  server = await startUpdateServer(certificates);
});
after(async () => {
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
});

function get(url: string, trust: Buffer | null = ca, headers: Record<string, string> = {}): Promise<{ status: number; headers: Record<string, unknown>; body: Buffer; ms: number }> {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const req = https.get(url, { ca: trust ?? undefined, headers, agent: false }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks), ms: Date.now() - started }));
    });
    req.on("error", reject);
  });
}

test("serves the routes it was given, 404 for the rest, and records what it served", async () => {
  await server.clearRequests();
  await server.route({ path: "/updates/latest.json", body: '{"schemaVersion":1}' });
  const file = path.join(dir, "bundle.zip");
  writeFileSync(file, Buffer.alloc(70_000, 7));
  await server.route({ path: "/files/bundle.zip", file });

  const manifest = await get(`${server.origin}/updates/latest.json`, ca, { "Cache-Control": "no-cache" });
  assert.equal(manifest.status, 200);
  assert.equal(manifest.body.toString(), '{"schemaVersion":1}');
  const artifact = await get(`${server.origin}/files/bundle.zip?v=2`);
  assert.equal(artifact.body.length, 70_000);
  assert.equal((await get(`${server.origin}/other`)).status, 404);

  const log = await server.requests();
  assert.deepEqual(log.map((r) => r.path), ["/updates/latest.json", "/files/bundle.zip?v=2", "/other"]);
  assert.ok(log[0]!.headers.some(([name, value]) => name === "cache-control" && value === "no-cache"));
});

test("status codes, redirects and headers come from the route", async () => {
  await server.route({ path: "/gone", status: 503, body: "down" });
  await server.route({ path: "/hop", location: "/updates/latest.json" });
  assert.equal((await get(`${server.origin}/gone`)).status, 503);
  const hop = await get(`${server.origin}/hop`);
  assert.equal(hop.status, 302);
  assert.equal(hop.headers.location, "/updates/latest.json");
});

test("stalls hold the head back and drips pace the body", async () => {
  await server.route({ path: "/stall", body: "late", stallMs: 300 });
  await server.route({ path: "/drip", body: "abcd", dripBytes: 1, dripIntervalMs: 100 });
  await server.route({ path: "/pause", body: "abcdef", pauseAfterBytes: 2, pauseMs: 250 });
  const stalled = await get(`${server.origin}/stall`);
  assert.ok(stalled.ms >= 280, `stall ${stalled.ms} ms`);
  const dripped = await get(`${server.origin}/drip`);
  assert.equal(dripped.body.toString(), "abcd");
  assert.ok(dripped.ms >= 280, `drip ${dripped.ms} ms`);
  const paused = await get(`${server.origin}/pause`);
  assert.equal(paused.body.toString(), "abcdef");
  assert.ok(paused.ms >= 230, `pause ${paused.ms} ms`);
});

test("a client without the test CA is refused by its own verification", async () => {
  await assert.rejects(get(`${server.origin}/updates/latest.json`, null), /certificate/i);
});

test("the control API refuses a route without a path and a file that does not exist", async () => {
  await assert.rejects(server.route({ path: "nope" }), /400/);
  await assert.rejects(server.route({ path: "/x", file: path.join(dir, "missing") }), /400/);
});
