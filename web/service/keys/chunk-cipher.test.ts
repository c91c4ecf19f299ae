import { createCipheriv } from "node:crypto";
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import { chunk_iv, import_chunk_key, invalid_file_key, new_file_key, open_chunk, seal_chunk } from "./chunk-cipher";
import { incremental_blake3 } from "./incremental-blake3";

const key = new Uint8Array(Array.from({ length: 32 }, (_, i) => i + 1));
const prefix = new Uint8Array([0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7]);
const plain = new TextEncoder().encode("分块明文 chunk plain text");

/** The chunk as another client seals it, written with node:crypto from the format alone. */
function node_seal(iv: Buffer, aad: string, bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  const cipher = createCipheriv("aes-256-gcm", key, iv);
  cipher.setAAD(Buffer.from(aad, "utf8"));
  return new Uint8Array(Buffer.concat([cipher.update(bytes), cipher.final(), cipher.getAuthTag()]));
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("chunk cipher", () => {
  it.each([
    [0, "a0a1a2a3a4a5a6a700000000", "quorvin:0"],
    [10, "a0a1a2a3a4a5a6a70000000a", "quorvin:10"],
    [2 ** 32 - 1, "a0a1a2a3a4a5a6a7ffffffff", "quorvin:4294967295"],
  ])("chunk %i: IV %s, additional data %j, the same bytes as an independent sealer", async (index, iv, aad) => {
    expect(Buffer.from(chunk_iv(prefix, index)).toString("hex")).toBe(iv);
    const sealed = await seal_chunk(key, prefix, index, plain);
    expect(sealed).toEqual(node_seal(Buffer.from(iv, "hex"), aad, plain));
    expect(sealed.length).toBe(plain.length + 16);
    await expect(open_chunk(key, prefix, index, node_seal(Buffer.from(iv, "hex"), aad, plain))).resolves.toEqual(plain);
  });

  it("fails to open with another index, another prefix, another key or altered bytes", async () => {
    const sealed = await seal_chunk(key, prefix, 3, plain);
    const altered = sealed.slice();
    altered[0]! ^= 1;
    const other_key = key.slice();
    other_key[31]! ^= 1;
    const failures = [
      () => open_chunk(key, prefix, 4, sealed),
      () => open_chunk(key, new Uint8Array(8), 3, sealed),
      () => open_chunk(other_key, prefix, 3, sealed),
      () => open_chunk(key, prefix, 3, altered),
    ];
    for (const failure of failures) await expect(failure()).rejects.toMatchObject({ name: "OperationError" });
  });

  it("a key imported once seals and opens the same bytes as the raw key, and is not extractable", async () => {
    const imported = await import_chunk_key(key);
    expect(imported.extractable).toBe(false);
    const sealed = await seal_chunk(imported, prefix, 7, plain);
    expect(sealed).toEqual(await seal_chunk(key, prefix, 7, plain));
    await expect(open_chunk(imported, prefix, 7, sealed)).resolves.toEqual(plain);
    await expect(open_chunk(imported, prefix, 8, sealed)).rejects.toMatchObject({ name: "OperationError" });
    await expect(import_chunk_key(new Uint8Array(31))).rejects.toThrow(invalid_file_key);
  });

  it("seals an empty chunk to its 16-byte tag", async () => {
    const sealed = await seal_chunk(key, prefix, 0, new Uint8Array(0));
    expect(sealed).toHaveLength(16);
    await expect(open_chunk(key, prefix, 0, sealed)).resolves.toEqual(new Uint8Array(0));
  });

  it.each([
    ["index -1", -1, prefix, key],
    ["index 2^32", 2 ** 32, prefix, key],
    ["index 1.5", 1.5, prefix, key],
    ["index NaN", Number.NaN, prefix, key],
    ["a 7-byte prefix", 0, prefix.subarray(0, 7), key],
    ["a 12-byte prefix", 0, new Uint8Array(12), key],
    ["a 16-byte key", 0, prefix, key.subarray(0, 16)],
  ])("refuses %s before any crypto", async (_name, index, nonce_prefix, file_key) => {
    const imported = vi.spyOn(crypto.subtle, "importKey");
    await expect(seal_chunk(file_key, nonce_prefix, index, plain)).rejects.toThrow(RangeError);
    await expect(open_chunk(file_key, nonce_prefix, index, new Uint8Array(32))).rejects.toThrow(RangeError);
    expect(imported).not.toHaveBeenCalled();
  });

  it("draws a new 32-byte key and 8-byte prefix for each file, without envelopes", () => {
    const a = new_file_key("c1", "d1");
    const b = new_file_key();
    expect([a.fileKey.length, a.noncePrefix.length, a.envelopes]).toEqual([32, 8, []]);
    expect(a.fileKey).not.toEqual(b.fileKey);
    expect(a.noncePrefix).not.toEqual(b.noncePrefix);
  });
});

describe("incremental BLAKE3", () => {
  const vectors = JSON.parse(
    readFileSync(new URL("../../../tests/fixtures/blake3/test_vectors.json", import.meta.url), "utf8"),
  ) as { cases: { input_len: number; hash: string }[] };
  const input = (length: number) => Uint8Array.from({ length }, (_, i) => i % 251);
  const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");

  it("matches the official vectors whole and fed in uneven pieces", () => {
    for (const { input_len, hash } of vectors.cases) {
      const bytes = input(input_len);
      expect(hex(incremental_blake3().update(bytes).digest()), `length ${input_len}`).toBe(hash.slice(0, 64));
      const pieces = incremental_blake3();
      for (let at = 0; at < bytes.length; at += 997) pieces.update(bytes.subarray(at, at + 997));
      expect(hex(pieces.digest()), `length ${input_len} in pieces`).toBe(hash.slice(0, 64));
    }
  });

  it("a clone carries the running state on without touching the original", () => {
    const bytes = input(102_400);
    const vector = (length: number) => vectors.cases.find((c) => c.input_len === length)!.hash.slice(0, 64);
    const running = incremental_blake3().update(bytes.subarray(0, 8192));
    const copy = running.clone();
    expect(hex(copy.update(bytes.subarray(8192)).digest())).toBe(vector(102_400));
    expect(hex(running.digest())).toBe(vector(8192));
  });
});

it("shows its user texts as written", () => {
  expect(invalid_file_key).toBe("文件密钥长度无效");
});
