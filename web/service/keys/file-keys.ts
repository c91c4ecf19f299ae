// File keys: fetched from the service, or, for files of the earlier scheme, unwrapped from the
// per-device envelope with this installation's key or a recovered one and handed to the service.
import { api_request } from "../client/api";
import { is_api_error } from "../client/api-error";
import { from_base64url, to_base64url } from "../client/base64url";
import type { KeyEnvelope } from "../client/message-wire";
import { file_key_length } from "./chunk-cipher";
import { get_device_key } from "./identity-key";
import { api_path } from "../client/ids";
import type { KeyCallOptions } from "./key-backups";
import { list_recovered_keys } from "./recovered-keys";
import { current_user_id } from "../client/session-state";
import { x25519 } from "./x25519";

/** What these operations read of a file record. */
export interface FileKeyRecord {
  id: string;
  keyEnvelopes?: readonly KeyEnvelope[] | null;
}

export interface KeyRingEntry {
  deviceId: string;
  secret: Uint8Array;
}

/** The secrets that may open envelopes: this device first, then the recovered ones in listing order. */
export interface KeyRing {
  entries: KeyRingEntry[];
  /** The decoded recovered secrets, which `wipe_key_ring` overwrites; the device key is the page's. */
  recovered: Uint8Array[];
}

export const file_key_envelope_info = "quorvin-file-key-v1";
export const key_field_suffix = "无效，请让发送方重新发送文件";
export const service_file_key_label = "服务端文件密钥";
export const file_key_undecryptable = "文件密钥无法解密，请恢复原设备密钥或让发送方重新发送";
export const file_key_missing = "当前设备没有该文件的解密密钥，请让发送方重新发送";
const migration_pending_code = "file_key_migration_pending";

/**
 * Bytes of a base64url key field of the given length; anything else (another length, text that is
 * not base64url, no text at all) fails with the label and the request to send the file again.
 */
export function decode_key_field(text: unknown, length: number, label: string): Uint8Array<ArrayBuffer> {
  let bytes: Uint8Array<ArrayBuffer> | null = null;
  if (typeof text === "string") {
    try {
      bytes = from_base64url(text);
    } catch {
      bytes = null;
    }
  }
  if (!bytes || bytes.length !== length) {
    bytes?.fill(0);
    throw new Error(label + key_field_suffix);
  }
  return bytes;
}

/** The key ring for the session's device and the signed-in account's recovered keys. */
export async function build_key_ring(device_id: string, user_id: string | undefined = current_user_id()): Promise<KeyRing> {
  const pair = await get_device_key();
  const ring: KeyRing = { entries: [{ deviceId: device_id, secret: pair.secret }], recovered: [] };
  if (user_id === undefined) return ring;
  for (const key of await list_recovered_keys(user_id)) {
    ring.recovered.push(key.secret);
    ring.entries.push({ deviceId: key.deviceId, secret: key.secret });
  }
  return ring;
}

/** Overwrites the ring's recovered secrets with zeros; the device key's own secret stays. */
export function wipe_key_ring(ring: KeyRing): void {
  for (const secret of ring.recovered) secret.fill(0);
}

async function envelope_key(shared: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey("raw", shared, "HKDF", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info: new TextEncoder().encode(file_key_envelope_info) },
    base,
    { name: "AES-GCM", length: 256 },
    false,
    ["decrypt"],
  );
}

/** One envelope opened with one secret; throws when any part of it is unusable. */
async function open_envelope(envelope: KeyEnvelope, secret: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  const ephemeral = decode_key_field(envelope.ephemeralPublicKey, 32, "临时公钥");
  const nonce = decode_key_field(envelope.nonce, 12, "密钥随机数");
  const wrapped = decode_key_field(envelope.wrappedKey, file_key_length + 16, "加密的文件密钥");
  const shared = await x25519(secret, ephemeral);
  let key: CryptoKey;
  try {
    key = await envelope_key(shared);
  } finally {
    shared.fill(0);
  }
  const plain = new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv: nonce, tagLength: 128 }, key, wrapped));
  if (plain.length !== file_key_length) {
    plain.fill(0);
    throw new Error(file_key_undecryptable);
  }
  return plain;
}

function envelopes_of(file: FileKeyRecord): KeyEnvelope[] {
  const list: unknown = file && typeof file === "object" ? file.keyEnvelopes : undefined;
  if (!Array.isArray(list)) return [];
  return list.filter((e): e is KeyEnvelope => !!e && typeof e === "object" && typeof e.deviceId === "string");
}

/** The file key from the first envelope that a ring entry of the same device opens. */
export async function unwrap_file_key_envelope(file: FileKeyRecord, ring: KeyRing): Promise<Uint8Array<ArrayBuffer>> {
  const envelopes = envelopes_of(file);
  let found = false;
  for (const entry of ring.entries) {
    for (const envelope of envelopes) {
      if (envelope.deviceId !== entry.deviceId) continue;
      found = true;
      try {
        return await open_envelope(envelope, entry.secret);
      } catch {
        // A damaged field, a small-order key or a tag that does not verify: the next pair may open.
      }
    }
  }
  throw new Error(found ? file_key_undecryptable : file_key_missing);
}

/**
 * The file's 32-byte key in a buffer the caller owns (and overwrites with zeros when done). A file
 * whose key is still only in envelopes is unwrapped here and its key handed to the service; the
 * key is returned only once the service accepted it.
 */
export async function get_file_key(
  file: FileKeyRecord,
  device_id: string,
  options: KeyCallOptions = {},
): Promise<Uint8Array<ArrayBuffer>> {
  const path = api_path`/files/${file?.id}/key`;
  const call = { signal: options.signal, expectedSessionId: options.sessionId };
  let reply: unknown;
  try {
    reply = await api_request(path, call);
  } catch (error) {
    if (!is_api_error(error) || error.code !== migration_pending_code) throw error;
    return migrate_file_key(file, device_id, path, call);
  }
  const field = reply && typeof reply === "object" ? (reply as { fileKey?: unknown }).fileKey : undefined;
  return decode_key_field(field, file_key_length, service_file_key_label);
}

async function migrate_file_key(
  file: FileKeyRecord,
  device_id: string,
  path: string,
  call: { signal?: AbortSignal; expectedSessionId?: string },
): Promise<Uint8Array<ArrayBuffer>> {
  const ring = await build_key_ring(device_id);
  let key: Uint8Array<ArrayBuffer> | null = null;
  try {
    key = await unwrap_file_key_envelope(file, ring);
    await api_request(path, { ...call, method: "PUT", body: { fileKey: to_base64url(key) } });
    return key;
  } catch (error) {
    key?.fill(0);
    throw error;
  } finally {
    wipe_key_ring(ring);
  }
}
