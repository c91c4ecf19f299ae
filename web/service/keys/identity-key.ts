// This installation's X25519 key pair: kept in the shell's key file, registered at every sign-in.
import { invoke } from "../../bridge/native-bridge";
import { api_request } from "../client/api";
import { from_base64url, to_base64url } from "../client/base64url";
import { credential_store_error } from "../client/session-store";
import { take_login_password, upload_key_backup, type KeyCallOptions } from "./key-backups";
import { x25519_public_key } from "./x25519";

export interface DeviceKeyPair {
  secret: Uint8Array;
  public: Uint8Array;
}

export const identity_key_format_error = "设备身份密钥格式无效";

function same_bytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

/**
 * The key file's text: the first two values separated by white space. Both must be 32 bytes and
 * the public key must belong to the secret, so a damaged file fails here instead of at the
 * service; the stored public key is what is returned.
 */
export async function parse_identity_key_text(text: string): Promise<DeviceKeyPair> {
  const pieces = text.trim().split(/\s+/).filter((piece) => piece !== "");
  if (pieces.length < 2) throw new Error(identity_key_format_error);
  const pair = { secret: from_base64url(pieces[0]!), public: from_base64url(pieces[1]!) };
  const matches =
    pair.secret.length === 32 && pair.public.length === 32 && same_bytes(await x25519_public_key(pair.secret), pair.public);
  if (!matches) {
    pair.secret.fill(0);
    throw new Error(identity_key_format_error);
  }
  return pair;
}

/** A fresh pair: 32 random bytes kept as drawn (clamping happens inside each operation). */
export async function generate_device_key(): Promise<DeviceKeyPair> {
  const secret = crypto.getRandomValues(new Uint8Array(32));
  return { secret, public: await x25519_public_key(secret) };
}

/** The key file is protected by the keyring: a refusal of its commands is the credential store's. */
async function key_file<T>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    throw credential_store_error(error);
  }
}

async function load_device_key(): Promise<DeviceKeyPair> {
  const text = await key_file<string | null>("load_identity_key", {});
  if (typeof text === "string" && text.trim() !== "") return parse_identity_key_text(text);
  const pair = await generate_device_key();
  await key_file("save_identity_key", { secret: to_base64url(pair.secret), public: to_base64url(pair.public) });
  return pair;
}

// One load per page, shared by concurrent callers; a failed load is forgotten.
let memo: Promise<DeviceKeyPair> | null = null;

/** This installation's key pair, generated and saved on first use. */
export function get_device_key(): Promise<DeviceKeyPair> {
  if (memo) return memo;
  const pending = load_device_key();
  memo = pending;
  pending.catch(() => {
    if (memo === pending) memo = null;
  });
  return pending;
}

/**
 * At the user's word: sets aside a key file the keyring can no longer open (the shell renames it,
 * never deletes it, and refuses while the file opens or the keyring is locked or out of reach),
 * so that the next load makes and saves a new pair.
 */
export async function set_aside_device_key(): Promise<void> {
  await key_file("set_aside_identity_key", {});
  memo = null;
}

/**
 * Registers the public key for the current session's device and, when the sign-in password is
 * held, uploads the key backup. The held password is let go when this ends, whatever the outcome.
 */
export async function register_device_key(options: KeyCallOptions = {}): Promise<DeviceKeyPair> {
  const password = take_login_password();
  const pair = await get_device_key();
  await api_request("/devices/key", {
    method: "PUT",
    body: { publicKey: to_base64url(pair.public) },
    signal: options.signal,
    expectedSessionId: options.sessionId,
  });
  if (password !== null) await upload_key_backup(pair.secret, password, options);
  return pair;
}
