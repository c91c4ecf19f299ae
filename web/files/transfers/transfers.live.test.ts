// The chunk transfer layer against a private stand-in service and its chunk storage.
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControlFile, Standin } from "../../../tools/standin/client";
import { set_service_base_url } from "../../service/client/config";
import { set_session_access } from "../../service/client/session-state";
import { CHUNK_SIZE } from "./chunk-layout";
import { read_exact_body } from "./read-exact-body";
import { transfer_chunk } from "./transfer-chunk";

const client_path = fileURLToPath(new URL("../../../tools/standin/client.ts", import.meta.url));
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
let standin: Standin;
let seeded: ControlFile;
const real_fetch = globalThis.fetch;

type FetchHook = (url: string, init: RequestInit | undefined, next: () => Promise<Response>) => Promise<Response>;
let hook: FetchHook | null = null;
const storage_inits: RequestInit[] = [];

beforeAll(async () => {
  const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../../tools/standin/client");
  standin = await startStandin();
  set_service_base_url(standin.url);
  const b = await standin.signIn("10002", "demo-password-2");
  set_session_access(b.accessToken, b.sessionId);
  seeded = await standin.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: "s.bin", size: 2 * CHUNK_SIZE, seed: "t", complete: true });
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input instanceof Request ? input.url : input);
    if (url.startsWith(standin.storageUrl)) storage_inits.push(init ?? {});
    const next = () => real_fetch(input, init);
    return hook ? hook(url, init, next) : next();
  });
}, 90_000);
afterAll(async () => {
  vi.unstubAllGlobals();
  await standin?.stop();
});
beforeEach(async () => {
  hook = null;
  storage_inits.length = 0;
  await Promise.all([standin.control.resetCounters(), standin.control.resetStorageStats(), standin.control.clearStorageFaults(), standin.control.clearFailures()]);
});

async function counts(file: string, index: number, method = "GET") {
  const counters = await standin.control.counters();
  const stats = await standin.control.storageStats();
  const key = `${method === "PUT" ? "PUT" : "GET"} ${file}/${index}`;
  return {
    urls: counters[`${method === "PUT" ? "POST" : "GET"} /files/${file}/chunks/${index}/url`] ?? 0,
    storage: stats.requests[key] ?? 0,
  };
}

const outcome = (p: Promise<Response>) =>
  p.then(
    async (r) => ({ status: r.status, bytes: (await r.arrayBuffer()).byteLength }),
    (e: unknown) => ({ error: e instanceof Error ? e.message : String(e) }),
  );

describe("transfer_chunk: storage answers, URL requests and the result", () => {
  const L = CHUNK_SIZE + 16;
  const cases: { name: string; statuses: number[]; urls: number; storage: number; result: object }[] = [
    { name: "403, 403, 200", statuses: [403, 403], urls: 3, storage: 3, result: { status: 200, bytes: L } },
    { name: "500 three times: the third 500 is returned", statuses: [500, 500, 500], urls: 3, storage: 3, result: { status: 500 } },
    { name: "409 is retried", statuses: [409], urls: 2, storage: 2, result: { status: 200, bytes: L } },
    { name: "412 is retried", statuses: [412], urls: 2, storage: 2, result: { status: 200, bytes: L } },
    { name: "404 at once", statuses: [404], urls: 1, storage: 1, result: { status: 404 } },
  ];
  it.each(cases)("$name", async (c) => {
    for (const [i, status] of c.statuses.entries()) {
      void i;
      await standin.control.storageFault({ fileId: seeded.id, op: "get", chunk: 1, status });
    }
    const result = await outcome(transfer_chunk(`/files/${seeded.id}/chunks/1`, { signal: new AbortController().signal }));
    expect(result).toMatchObject(c.result);
    expect(await counts(seeded.id, 1)).toEqual({ urls: c.urls, storage: c.storage });
  });

  it("sends no credentials, Authorization or Cookie to storage", async () => {
    const response = await transfer_chunk(`/files/${seeded.id}/chunks/0`, { headers: { Authorization: "Bearer x", cookie: "a=b", "X-Other": "1" } });
    expect(response.status).toBe(200);
    expect(storage_inits).toHaveLength(1);
    expect(storage_inits[0]!.credentials).toBe("omit");
    expect(Object.keys(storage_inits[0]!.headers as Record<string, string>)).toEqual(["X-Other"]);
  });

  it("a reply without a URL fails; a URL ApiError ends the call without a storage request", async () => {
    hook = async (url, _init, next) => (url.endsWith("/chunks/0/url") ? new Response("{}", { status: 200 }) : next());
    expect(await outcome(transfer_chunk(`/files/${seeded.id}/chunks/0`))).toEqual({ error: "缺少分片上传或下载地址" });
    hook = null;
    await standin.control.queueFailure({ path: `/files/${seeded.id}/chunks/0/url`, status: 503, count: 3 });
    expect(await outcome(transfer_chunk(`/files/${seeded.id}/chunks/0`))).toMatchObject({ error: "HTTP_503" });
    expect(await counts(seeded.id, 0)).toEqual({ urls: 1, storage: 0 });
  });

  it("a network failure of the URL request gets the next attempt", async () => {
    await standin.control.queueFailure({ path: `/files/${seeded.id}/chunks/0/url`, kind: "drop_reply" });
    expect(await outcome(transfer_chunk(`/files/${seeded.id}/chunks/0`))).toEqual({ status: 200, bytes: CHUNK_SIZE + 16 });
    expect(await counts(seeded.id, 0)).toEqual({ urls: 2, storage: 1 });
  });

  it("an abort between attempts ends the call with 传输已取消", async () => {
    const controller = new AbortController();
    await standin.control.storageFault({ fileId: seeded.id, op: "get", chunk: 0, status: 503 });
    // The discarded body of the first answer is where the caller cancels.
    hook = async (url, init, next) => {
      const response = await next();
      if (!url.startsWith(standin.storageUrl)) return response;
      void init;
      const body = new ReadableStream({ cancel: () => controller.abort() });
      return new Response(body, { status: response.status });
    };
    expect(await outcome(transfer_chunk(`/files/${seeded.id}/chunks/0`, { signal: controller.signal }))).toEqual({ error: "传输已取消" });
    expect(await counts(seeded.id, 0)).toEqual({ urls: 1, storage: 1 });
  });

  it("uploads: PUT with the storage token, then {uploaded: true} gives 204 without a PUT; a PUT without the token is refused", async () => {
    const file = await standin.control.createFile({ conversationId: DIRECT_AB, uploader: "10002", filename: "u.bin", size: 1, complete: false });
    const { seal_chunk } = await import("../../service/keys/chunk-cipher");
    const { from_base64url } = await import("../../service/client/base64url");
    const sealed = await seal_chunk(from_base64url(file.fileKey!), from_base64url(file.noncePrefix), 0, new Uint8Array([42]));
    expect(sealed.length).toBe(17);
    // Without the token header storage refuses every attempt.
    hook = async (url, init, next) => {
      if (!url.startsWith(standin.storageUrl)) return next();
      const headers = { ...(init!.headers as Record<string, string>) };
      delete headers["X-Storage-Token"];
      return real_fetch(url, { ...init, headers });
    };
    expect(await outcome(transfer_chunk(`/files/${file.id}/chunks/0`, { method: "PUT", body: sealed }))).toMatchObject({ status: 403 });
    expect(await counts(file.id, 0, "PUT")).toEqual({ urls: 3, storage: 3 });
    hook = null;
    expect(await outcome(transfer_chunk(`/files/${file.id}/chunks/0`, { method: "PUT", body: sealed }))).toMatchObject({ status: 200 });
    await standin.control.resetStorageStats();
    await standin.control.resetCounters();
    expect(await outcome(transfer_chunk(`/files/${file.id}/chunks/0`, { method: "PUT", body: sealed }))).toMatchObject({ status: 204 });
    expect(await counts(file.id, 0, "PUT")).toEqual({ urls: 1, storage: 0 });
    expect((await standin.control.completeFile(file.id)).blake3).toBeTypeOf("string");
  });
});

describe("read_exact_body over storage", () => {
  const expected = CHUNK_SIZE + 16;
  const cases = [
    { name: "a short body", fault: { body: "short" as const }, error: "文件分片大小异常，请让发送方重新发送" },
    { name: "an overlong body", fault: { body: "long" as const }, error: "文件分片大小异常，请让发送方重新发送" },
    { name: "a stalled body", fault: { stallAfterBytes: 65_536 }, error: "无法读取文件分片" },
  ];
  it.each(cases)("$name fails with $error", async (c) => {
    await standin.control.storageFault({ fileId: seeded.id, op: "get", chunk: 0, ...c.fault });
    const response = await transfer_chunk(`/files/${seeded.id}/chunks/0`);
    const seen: number[] = [];
    await expect(read_exact_body(response, (n) => seen.push(n), expected, { idle_ms: 300 })).rejects.toThrow(c.error);
    expect(seen.every((n) => n <= expected)).toBe(true);
  });

  it("reads the exact body and reports a running total", async () => {
    const response = await transfer_chunk(`/files/${seeded.id}/chunks/0`);
    const seen: number[] = [];
    const body = await read_exact_body(response, (n) => seen.push(n), expected);
    expect(body.length).toBe(expected);
    expect(seen.at(-1)).toBe(expected);
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
  });
});
