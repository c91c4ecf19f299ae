import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createCipheriv } from "node:crypto";
import { readFileSync } from "node:fs";
import { blake3 } from "@noble/hashes/blake3.js";
import { startStandin, type ControlFile, type Standin } from "../client.ts";
import { CHUNK_SIZE, seededChunk } from "../src/file-content.ts";
import { api, DEMO, login } from "./helpers.ts";

const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";

function seal(file: ControlFile, index: number, plain: Uint8Array): Buffer {
  const iv = Buffer.alloc(12);
  Buffer.from(file.noncePrefix, "base64url").copy(iv);
  iv.writeUInt32BE(index, 8);
  const cipher = createCipheriv("aes-256-gcm", Buffer.from(file.fileKey!, "base64url"), iv);
  cipher.setAAD(Buffer.from(`quorvin:${index}`));
  return Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
}

async function waitUntil(check: () => Promise<boolean>): Promise<void> {
  const end = Date.now() + 20_000;
  while (!(await check())) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe("file records and chunk storage", () => {
  let s: Standin;
  let a: string;
  let b: string;
  let c: string;
  before(async () => {
    s = await startStandin();
    [a, b, c] = await Promise.all([login(s, DEMO.a), login(s, DEMO.b), login(s, DEMO.c)]).then((r) => r.map((x) => x.accessToken));
  });
  after(() => s.stop());

  test("the hash of seeded content agrees with the BLAKE3 vectors", () => {
    const vectors = JSON.parse(readFileSync(new URL("../../../tests/fixtures/blake3/test_vectors.json", import.meta.url), "utf8"));
    for (const v of vectors.cases as { input_len: number; hash: string }[]) {
      const input = Uint8Array.from({ length: v.input_len }, (_, i) => i % 251);
      assert.equal(Buffer.from(blake3(input)).toString("hex"), v.hash.slice(0, 64), `length ${v.input_len}`);
    }
  });

  test("a seeded file: record for readers, 404 for others, chunk URLs, whole-file digest, expiry", async () => {
    const size = 2 * CHUNK_SIZE + 7;
    const file = await s.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: "报告.pdf", size, mime: "application/pdf", seed: "s1", complete: true });
    const record = await api(s, `/files/${file.id}`, { token: b });
    assert.equal(record.status, 200);
    assert.deepEqual(
      { ...record.body, noncePrefix: undefined },
      { id: file.id, conversationId: DIRECT_AB, filename: "报告.pdf", size: String(size), mime: "application/pdf", chunkSize: CHUNK_SIZE, chunkCount: 3, blake3: file.blake3, noncePrefix: undefined, encryptionVersion: 1, keyEnvelopes: [] },
    );
    assert.equal((await api(s, `/files/${file.id}`, { token: c })).body.error, "file_not_found");
    assert.equal((await api(s, `/files/${file.id}/access`, { token: c })).body.accessible, false);
    assert.equal((await api(s, "/files/ffffffff-0000-4000-8000-000000000000", { token: b })).status, 404);
    assert.equal((await api(s, `/files/${file.id}/chunks/3/url`, { token: b })).status, 404, "index out of range");

    const hasher = blake3.create();
    for (let i = 0; i < 3; i++) {
      const { url } = (await api(s, `/files/${file.id}/chunks/${i}/url`, { token: b })).body;
      assert.ok(url.startsWith(s.storageUrl));
      const res = await fetch(url, { headers: { Origin: "http://127.0.0.1:1" } });
      assert.equal(res.headers.get("access-control-allow-origin"), "*");
      assert.equal(res.headers.get("access-control-allow-credentials"), null);
      const sealed = Buffer.from(await res.arrayBuffer());
      const plain = seededChunk("s1", size, i);
      assert.deepEqual(sealed, seal(file, i, plain), `chunk ${i} is the seed's stream sealed with the file key`);
      assert.equal(Number(res.headers.get("content-length")), plain.length + 16);
      hasher.update(plain);
    }
    assert.equal(Buffer.from(hasher.digest()).toString("base64url"), file.blake3);

    const { url } = (await api(s, `/files/${file.id}/chunks/0/url`, { token: b })).body;
    const tampered = [url.replace(/sig=[0-9a-f]/, (m: string) => (m.endsWith("0") ? "sig=1" : "sig=0")), url.replace("/0?", "/1?"), url.replace("op=get", "op=put")];
    for (const bad of tampered) assert.equal((await fetch(bad)).status, bad.includes("op=put") ? 400 : 403, bad);

    await s.control.expireFile(file.id);
    assert.deepEqual([(await api(s, `/files/${file.id}`, { token: b })).status, (await api(s, `/files/${file.id}/access`, { token: b })).body.accessible], [410, false]);
  });

  test("a scripted upload: uploader-only URLs with the token header, exact lengths, completion", async () => {
    const size = CHUNK_SIZE + 1;
    const file = await s.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: "a.bin", size, complete: false });
    const plain = [Buffer.alloc(CHUNK_SIZE, 1), Buffer.from([9])];
    assert.equal((await api(s, `/files/${file.id}/chunks/0/url`, { token: b })).status, 404, "no reads of an unfinished file");
    assert.equal((await api(s, `/files/${file.id}/chunks/0/url`, { token: b, method: "POST" })).status, 403, "only the uploader");
    const target = (await api(s, `/files/${file.id}/chunks/1/url`, { token: a, method: "POST" })).body;
    assert.ok(typeof target.url === "string" && typeof target.headers["X-Storage-Token"] === "string");
    const preflight = await fetch(target.url, { method: "OPTIONS", headers: { Origin: "http://x.test", "Access-Control-Request-Method": "PUT" } });
    assert.match(preflight.headers.get("access-control-allow-headers") ?? "", /X-Storage-Token/);
    const put = (url: string, body: Buffer, headers: Record<string, string> = {}) => fetch(url, { method: "PUT", body: new Uint8Array(body), headers }).then((r) => r.status);
    assert.equal(await put(target.url, seal(file, 1, plain[1]!)), 403, "without the token header");
    assert.equal(await put(target.url, Buffer.alloc(18), target.headers), 400, "wrong length");
    assert.equal(await put(target.url, seal(file, 1, plain[1]!), target.headers), 200);
    assert.deepEqual((await api(s, `/files/${file.id}/chunks/1/url`, { token: a, method: "POST" })).body, { uploaded: true });
    await assert.rejects(s.control.completeFile(file.id), /409/, "chunk 0 missing");
    const first = (await api(s, `/files/${file.id}/chunks/0/url`, { token: a, method: "POST" })).body;
    assert.equal(await put(first.url, seal(file, 0, plain[0]!), first.headers), 200);
    const done = await s.control.completeFile(file.id);
    assert.equal(done.blake3, Buffer.from(blake3(Buffer.concat(plain))).toString("base64url"));
    const stats = await s.control.storageStats();
    assert.equal(stats.requests[`PUT ${file.id}/1`], 3);
    assert.equal(stats.refused[`PUT ${file.id}/1`], 2);
  });

  test("a held chunk upload gets its address only at the release, and its PUT then meets the faults of that moment", async () => {
    const size = 2 * CHUNK_SIZE + 1;
    const file = await s.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: "h.bin", size, complete: false });
    const plain = (i: number) => Buffer.alloc(i < 2 ? CHUNK_SIZE : 1, i + 1);
    const put = async (i: number) => {
      const target = (await api(s, `/files/${file.id}/chunks/${i}/url`, { token: a, method: "POST" })).body;
      return fetch(target.url, { method: "PUT", body: new Uint8Array(seal(file, i, plain(i))), headers: target.headers }).then((r) => r.status);
    };
    await s.control.storageFault({ fileId: "*", op: "put", fromChunk: 1, hold: true, count: -1 });
    assert.equal(await put(0), 200);
    const held = [put(1), put(2)];
    await waitUntil(async () => (await s.control.storageStats()).held === 2);
    await s.control.storageFault({ fileId: file.id, op: "put", chunk: 1, status: 503 });
    await s.control.releaseStorageHolds();
    assert.deepEqual(await Promise.all(held), [503, 200]);
    assert.equal((await s.control.storageStats()).held, 0);
    assert.equal(await put(1), 200, "the hold is gone with its release");
    assert.equal((await s.control.completeFile(file.id)).chunkCount, 3);
  });

  test("faults: statuses N times, short and long bodies, a flipped byte, a stall; stats reset", async () => {
    const size = 3 * CHUNK_SIZE;
    const file = await s.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: "f.bin", size, seed: "s2", complete: true });
    await s.control.resetStorageStats();
    const get = async (i: number) => {
      const { url } = (await api(s, `/files/${file.id}/chunks/${i}/url`, { token: b })).body;
      return fetch(url);
    };
    await s.control.storageFault({ fileId: file.id, op: "get", fromChunk: 1, status: 503, count: 2 });
    assert.deepEqual([(await get(0)).status, (await get(1)).status, (await get(2)).status, (await get(1)).status], [200, 503, 503, 200]);
    const length = CHUNK_SIZE + 16;
    for (const [fault, want] of [[{ body: "short" }, length - 1], [{ body: "long" }, length + 1]] as const) {
      await s.control.storageFault({ fileId: file.id, op: "get", chunk: 0, ...fault });
      assert.equal((await (await get(0)).arrayBuffer()).byteLength, want);
    }
    await s.control.storageFault({ fileId: file.id, op: "get", chunk: 2, flipByte: true });
    const flipped = Buffer.from(await (await get(2)).arrayBuffer());
    const good = Buffer.from(await (await get(2)).arrayBuffer());
    assert.equal(flipped.filter((v, i) => v !== good[i]).length, 1);
    await s.control.storageFault({ fileId: file.id, op: "get", chunk: 0, stallAfterBytes: 1000 });
    const stalled = await get(0);
    const reader = stalled.body!.getReader();
    let got = 0;
    const idle = await Promise.race([
      (async () => {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) return "ended";
          got += value.length;
        }
      })(),
      new Promise((resolve) => setTimeout(() => resolve("idle"), 300)),
    ]);
    assert.deepEqual([idle, got], ["idle", 1000]);
    await reader.cancel();
    const stats = await s.control.storageStats();
    assert.equal(stats.requests[`GET ${file.id}/1`], 2);
    assert.ok(stats.peakConcurrentGets >= 1);
    await s.control.resetStorageStats();
    assert.deepEqual((await s.control.storageStats()).requests, {});
    // "*" hits any file.
    await s.control.storageFault({ fileId: "*", op: "get", chunk: 2, status: 500 });
    assert.deepEqual([(await get(1)).status, (await get(2)).status, (await get(2)).status], [200, 500, 200]);
  });

  test("an expired URL is refused", async () => {
    const short = await startStandin({ args: ["--storage-url-ttl-seconds", "1"] });
    try {
      const token = (await login(short, DEMO.b)).accessToken;
      const file = await short.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: "x", size: 5, seed: "x", complete: true });
      const { url } = (await api(short, `/files/${file.id}/chunks/0/url`, { token })).body;
      await short.control.setClockOffset(5_000);
      assert.equal((await fetch(url)).status, 403);
    } finally {
      await short.stop();
    }
  });
});
