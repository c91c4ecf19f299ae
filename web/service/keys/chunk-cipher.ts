// Per-file keys and the chunk cipher: AES-256-GCM with an IV and additional data bound to the index.

/** Additional-data prefix shared by every client, since chunks sealed by one are opened by others. */
export const chunk_aad_prefix = "quorvin:";
export const file_key_length = 32;
export const nonce_prefix_length = 8;
const largest_chunk_index = 0xffff_ffff;

export const invalid_chunk_index = "分块序号无效";
export const invalid_nonce_prefix = "分块随机数前缀长度无效";
export const invalid_file_key = "文件密钥长度无效";

/** A new file's key material; the current scheme makes no per-device envelopes. */
export interface FileKeyMaterial {
  fileKey: Uint8Array<ArrayBuffer>;
  noncePrefix: Uint8Array<ArrayBuffer>;
  envelopes: never[];
}

function check_index(index: number): void {
  if (!Number.isInteger(index) || index < 0 || index > largest_chunk_index) throw new RangeError(invalid_chunk_index);
}

function check_prefix(prefix: Uint8Array): void {
  if (prefix.length !== nonce_prefix_length) throw new RangeError(invalid_nonce_prefix);
}

/** The 12-byte IV of a chunk: the nonce prefix, then the index as a big-endian u32. */
export function chunk_iv(nonce_prefix: Uint8Array, index: number): Uint8Array<ArrayBuffer> {
  check_prefix(nonce_prefix);
  check_index(index);
  const iv = new Uint8Array(12);
  iv.set(nonce_prefix);
  new DataView(iv.buffer).setUint32(8, index, false);
  return iv;
}

/** "quorvin:" and the decimal index, as UTF-8. */
export function chunk_additional_data(index: number): Uint8Array<ArrayBuffer> {
  check_index(index);
  return new TextEncoder().encode(`${chunk_aad_prefix}${index}`);
}

async function chunk_key(file_key: Uint8Array, usages: KeyUsage[]): Promise<CryptoKey> {
  if (file_key.length !== file_key_length) throw new RangeError(invalid_file_key);
  const raw = new Uint8Array(file_key);
  try {
    return await crypto.subtle.importKey("raw", raw, { name: "AES-GCM" }, false, usages);
  } finally {
    raw.fill(0);
  }
}

/** The file key imported once (not extractable), for sealing and opening every chunk of one file. */
export function import_chunk_key(file_key: Uint8Array): Promise<CryptoKey> {
  return chunk_key(file_key, ["encrypt", "decrypt"]);
}

const key_for = (file_key: Uint8Array | CryptoKey, usage: KeyUsage) =>
  file_key instanceof Uint8Array ? chunk_key(file_key, [usage]) : Promise.resolve(file_key);

function chunk_params(nonce_prefix: Uint8Array, index: number): AesGcmParams {
  return { name: "AES-GCM", iv: chunk_iv(nonce_prefix, index), additionalData: chunk_additional_data(index), tagLength: 128 };
}

/** The sealed chunk: ciphertext as long as `plain`, then the 16-byte tag. `file_key` raw or imported. */
export async function seal_chunk(
  file_key: Uint8Array | CryptoKey,
  nonce_prefix: Uint8Array,
  index: number,
  plain: Uint8Array<ArrayBuffer>,
): Promise<Uint8Array<ArrayBuffer>> {
  const params = chunk_params(nonce_prefix, index);
  const key = await key_for(file_key, "encrypt");
  return new Uint8Array(await crypto.subtle.encrypt(params, key, plain));
}

/** The plain chunk; fails with the platform's OperationError for a wrong key or index or altered bytes. */
export async function open_chunk(
  file_key: Uint8Array | CryptoKey,
  nonce_prefix: Uint8Array,
  index: number,
  sealed: Uint8Array<ArrayBuffer>,
): Promise<Uint8Array<ArrayBuffer>> {
  const params = chunk_params(nonce_prefix, index);
  const key = await key_for(file_key, "decrypt");
  return new Uint8Array(await crypto.subtle.decrypt(params, key, sealed));
}

/**
 * A random key and nonce prefix for a new file. The conversation and device the callers name
 * played a part only in the earlier scheme's envelopes.
 */
export function new_file_key(_conversation_id?: string, _device_id?: string): FileKeyMaterial {
  return {
    fileKey: crypto.getRandomValues(new Uint8Array(file_key_length)),
    noncePrefix: crypto.getRandomValues(new Uint8Array(nonce_prefix_length)),
    envelopes: [],
  };
}
