import { createCipheriv, createDecipheriv, createPrivateKey, createPublicKey, diffieHellman, generateKeyPairSync, hkdfSync, randomBytes } from "node:crypto";
import { toB64url } from "./b64.ts";
import type { FileKeyEnvelope } from "./model.ts";

/** Fixed prefix of the chunk cipher's additional data, shared by every client. */
export const CHUNK_AAD_PREFIX = "quorvin:";
export const ENVELOPE_INFO = "quorvin-file-key-v1";

const publicKeyOf = (raw: Uint8Array) =>
  createPublicKey({ key: { kty: "OKP", crv: "X25519", x: toB64url(raw) }, format: "jwk" });

/** The X25519 public key of a raw (unclamped) secret. */
export function x25519Public(secret: Uint8Array): Buffer {
  const key = createPrivateKey({ key: { kty: "OKP", crv: "X25519", d: toB64url(secret), x: toB64url(new Uint8Array(32)) }, format: "jwk" });
  const jwk = createPublicKey(key).export({ format: "jwk" });
  return Buffer.from(jwk.x as string, "base64url");
}

function envelopeKey(shared: Buffer): Buffer {
  return Buffer.from(hkdfSync("sha256", shared, Buffer.alloc(0), ENVELOPE_INFO, 32));
}

/** Wraps a file key for one device the way clients of the earlier scheme did. */
export function wrapFileKey(fileKey: Uint8Array, deviceId: string, devicePublicKey: Uint8Array): FileKeyEnvelope {
  const eph = generateKeyPairSync("x25519");
  const shared = diffieHellman({ privateKey: eph.privateKey, publicKey: publicKeyOf(devicePublicKey) });
  const nonce = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", envelopeKey(shared), nonce);
  const wrapped = Buffer.concat([cipher.update(fileKey), cipher.final(), cipher.getAuthTag()]);
  const ephPublic = Buffer.from(eph.publicKey.export({ format: "jwk" }).x as string, "base64url");
  return { deviceId, ephemeralPublicKey: toB64url(ephPublic), wrappedKey: toB64url(wrapped), nonce: toB64url(nonce) };
}

/** Opens an envelope with a device secret; null when it does not open. */
export function unwrapFileKey(envelope: FileKeyEnvelope, secret: Uint8Array): Buffer | null {
  try {
    const privateKey = createPrivateKey({
      key: { kty: "OKP", crv: "X25519", d: toB64url(secret), x: toB64url(x25519Public(secret)) },
      format: "jwk",
    });
    const shared = diffieHellman({ privateKey, publicKey: publicKeyOf(Buffer.from(envelope.ephemeralPublicKey, "base64url")) });
    const wrapped = Buffer.from(envelope.wrappedKey, "base64url");
    const decipher = createDecipheriv("aes-256-gcm", envelopeKey(shared), Buffer.from(envelope.nonce, "base64url"));
    decipher.setAuthTag(wrapped.subarray(wrapped.length - 16));
    return Buffer.concat([decipher.update(wrapped.subarray(0, wrapped.length - 16)), decipher.final()]);
  } catch {
    return null;
  }
}

function chunkIv(noncePrefix: Uint8Array, index: number): Buffer {
  const iv = Buffer.alloc(12);
  iv.set(noncePrefix, 0);
  iv.writeUInt32BE(index, 8);
  return iv;
}

export function sealChunk(fileKey: Uint8Array, noncePrefix: Uint8Array, index: number, plain: Uint8Array): Buffer {
  const cipher = createCipheriv("aes-256-gcm", fileKey, chunkIv(noncePrefix, index));
  cipher.setAAD(Buffer.from(`${CHUNK_AAD_PREFIX}${index}`, "utf8"));
  return Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
}

/** Trial decryption of a sealed chunk; true when the key opens it. */
export function opensChunk(fileKey: Uint8Array, noncePrefix: Uint8Array, index: number, sealed: Uint8Array): boolean {
  return openChunk(fileKey, noncePrefix, index, sealed) !== null;
}

/** The plain bytes of a sealed chunk; null when the key does not open it. */
export function openChunk(fileKey: Uint8Array, noncePrefix: Uint8Array, index: number, sealed: Uint8Array): Buffer | null {
  if (fileKey.length !== 32 || sealed.length < 16) return null;
  try {
    const decipher = createDecipheriv("aes-256-gcm", fileKey, chunkIv(noncePrefix, index));
    decipher.setAAD(Buffer.from(`${CHUNK_AAD_PREFIX}${index}`, "utf8"));
    decipher.setAuthTag(sealed.subarray(sealed.length - 16));
    return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
  } catch {
    return null;
  }
}
