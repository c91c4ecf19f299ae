// Content of stand-in files: seeded files are a deterministic plain stream that is produced and
// sealed per chunk on demand (a 1 GiB file costs no memory); uploaded files keep their sealed chunks.
import { createCipheriv, createDecipheriv, createHash } from "node:crypto";
import { blake3 } from "@noble/hashes/blake3.js";
import { toB64url } from "./b64.ts";
import { CHUNK_AAD_PREFIX, sealChunk } from "./filecrypto.ts";
import type { StoredFile } from "./model.ts";

export const CHUNK_SIZE = 5_242_880;
export const TAG_LENGTH = 16;

/** Plain length of chunk `index` of a file of `size` bytes. */
export function plainLength(size: number, index: number): number {
  return Math.max(0, Math.min(CHUNK_SIZE, size - index * CHUNK_SIZE));
}

export const chunkCountOf = (size: number): number => Math.max(1, Math.ceil(size / CHUNK_SIZE));

/** Bytes [start, start + length) of the stream of `seed` (AES-256-CTR over zeros; start a multiple of 16). */
export function seededBytes(seed: string, start: number, length: number): Buffer {
  const key = createHash("sha256").update(`quorvin-standin-seed:${seed}`).digest();
  const iv = Buffer.alloc(16);
  const block = BigInt(start / 16);
  iv.writeBigUInt64BE(block >> 64n, 0);
  iv.writeBigUInt64BE(block & 0xffff_ffff_ffff_ffffn, 8);
  return createCipheriv("aes-256-ctr", key, iv).update(Buffer.alloc(length));
}

export function seededChunk(seed: string, size: number, index: number): Buffer {
  return seededBytes(seed, index * CHUNK_SIZE, plainLength(size, index));
}

/** base64url BLAKE3-256 of a seeded file, hashed chunk by chunk. */
export function seededBlake3(seed: string, size: number): string {
  const hasher = blake3.create();
  for (let i = 0; i * CHUNK_SIZE < size; i++) hasher.update(seededChunk(seed, size, i));
  return toB64url(Buffer.from(hasher.digest()));
}

/** The sealed chunk as storage holds it, or null when it is not stored. */
export function storedChunk(file: StoredFile, index: number): Buffer | null {
  if (index < 0 || index >= file.chunkCount) return null;
  const uploaded = file.chunks?.get(index);
  if (uploaded) return uploaded;
  if (file.seed != null && file.fileKey) return sealChunk(file.fileKey, file.noncePrefix, index, seededChunk(file.seed, Number(file.size), index));
  return null;
}

/** Opens stored chunks with the file key and hashes the plain file; null when a chunk is missing or does not open. */
export function blake3OfStored(file: StoredFile): string | null {
  if (!file.fileKey) return null;
  const hasher = blake3.create();
  for (let i = 0; i < file.chunkCount; i++) {
    const sealed = storedChunk(file, i);
    if (!sealed || sealed.length < TAG_LENGTH) return null;
    try {
      const iv = Buffer.alloc(12);
      iv.set(file.noncePrefix, 0);
      iv.writeUInt32BE(i, 8);
      const decipher = createDecipheriv("aes-256-gcm", file.fileKey, iv);
      decipher.setAAD(Buffer.from(`${CHUNK_AAD_PREFIX}${i}`, "utf8"));
      decipher.setAuthTag(sealed.subarray(sealed.length - TAG_LENGTH));
      hasher.update(Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - TAG_LENGTH)), decipher.final()]));
    } catch {
      return null;
    }
  }
  return toB64url(Buffer.from(hasher.digest()));
}
