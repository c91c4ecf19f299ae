// Backups of device secrets under the account password, and their recovery on other installations.
import { api_request } from "../client/api";
import { from_base64url, to_base64url } from "../client/base64url";
import { store_recovered_key } from "./recovered-keys";
import { current_generation } from "../client/session-state";

/** One device's backup as the service lists it; binary members in base64url. */
export interface KeyBackup {
  deviceId: string;
  version: number;
  salt: string;
  nonce: string;
  ciphertext: string;
}

/** A backup re-encrypted under a new password, with the ciphertext it replaces. */
export interface RewrappedKeyBackup {
  deviceId: string;
  previousCiphertext: string;
  salt: string;
  nonce: string;
  ciphertext: string;
}

export interface KeyCallOptions {
  /** The session the work belongs to; a different current session fails the service calls. */
  sessionId?: string;
  signal?: AbortSignal;
}

export const key_backup_version = 1;
export const backup_kdf_iterations = 600_000;
const salt_length = 16;
const nonce_length = 12;

let kdf_iterations = backup_kdf_iterations;

/** Test builds only: a cheaper derivation. Production builds always use the full count. */
export function set_backup_iterations_for_tests(iterations: number): void {
  if (import.meta.env.MODE !== "test") throw new Error("only in tests");
  kdf_iterations = iterations;
}

// The password typed for the current sign-in. It belongs to the generation in which it was held and
// to the one the sign-in starts; a sign-out or another sign-in ends it.
let held: { password: string; generation: number } | null = null;

/** Keeps the typed password for the key sequence of the sign-in that follows. */
export function hold_login_password(password: string): void {
  held = { password, generation: current_generation() };
}

export function clear_login_password(): void {
  held = null;
}

function held_password(): string | null {
  if (held === null) return null;
  const age = current_generation() - held.generation;
  if (age !== 0 && age !== 1) held = null;
  return held?.password ?? null;
}

/** The held password, once: the slot is emptied. */
export function take_login_password(): string | null {
  const password = held_password();
  held = null;
  return password;
}

/** PBKDF2-HMAC-SHA-256 over the password exactly as typed: a non-extractable AES-256-GCM key. */
export async function derive_backup_key(password: string, salt: Uint8Array): Promise<CryptoKey> {
  const material = new TextEncoder().encode(password);
  let base: CryptoKey;
  try {
    base = await crypto.subtle.importKey("raw", material, "PBKDF2", false, ["deriveKey"]);
  } finally {
    material.fill(0);
  }
  return crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: new Uint8Array(salt), iterations: kdf_iterations },
    base,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

/** The secret sealed under the password with a fresh salt and nonce. */
export async function seal_key_backup(
  secret: Uint8Array,
  password: string,
): Promise<{ version: number; salt: string; nonce: string; ciphertext: string }> {
  const salt = crypto.getRandomValues(new Uint8Array(salt_length));
  const nonce = crypto.getRandomValues(new Uint8Array(nonce_length));
  const key = await derive_backup_key(password, salt);
  const plain = new Uint8Array(secret);
  let sealed: Uint8Array;
  try {
    sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce }, key, plain));
  } finally {
    plain.fill(0);
  }
  return { version: key_backup_version, salt: to_base64url(salt), nonce: to_base64url(nonce), ciphertext: to_base64url(sealed) };
}

/** The backup's plaintext; fails on text that is not base64url and on a tag that does not verify. */
export async function open_key_backup(backup: KeyBackup, password: string): Promise<Uint8Array<ArrayBuffer>> {
  const key = await derive_backup_key(password, from_base64url(backup.salt));
  const plain = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: from_base64url(backup.nonce) },
    key,
    from_base64url(backup.ciphertext),
  );
  return new Uint8Array(plain);
}

/** Uploads this device's backup; a refused or failed request is ignored, a failure to seal is not. */
export async function upload_key_backup(secret: Uint8Array, password: string, options: KeyCallOptions = {}): Promise<void> {
  const body = await seal_key_backup(secret, password);
  try {
    await api_request("/devices/key-backup", {
      method: "PUT",
      body,
      signal: options.signal,
      expectedSessionId: options.sessionId,
    });
  } catch {
    // The next sign-in with the password uploads a fresh backup.
  }
}

function backups_of(reply: unknown): KeyBackup[] {
  const list = reply && typeof reply === "object" ? (reply as { backups?: unknown }).backups : undefined;
  return Array.isArray(list) ? (list as KeyBackup[]) : [];
}

function is_readable(backup: unknown): backup is KeyBackup {
  if (!backup || typeof backup !== "object") return false;
  const b = backup as Record<string, unknown>;
  return (
    b.version === key_backup_version &&
    typeof b.deviceId === "string" &&
    typeof b.salt === "string" &&
    typeof b.nonce === "string" &&
    typeof b.ciphertext === "string"
  );
}

/**
 * Opens the account's backups with the held password and stores the secrets for this account.
 * Without a held password nothing is requested. A failed listing lets the password go, since the
 * key sequence ends there.
 */
export async function recover_key_backups(user_id: string, options: KeyCallOptions = {}): Promise<{ recovered: number }> {
  const password = held_password();
  if (password === null) return { recovered: 0 };
  let reply: unknown;
  try {
    reply = await api_request("/devices/key-backups", { signal: options.signal, expectedSessionId: options.sessionId });
  } catch (error) {
    clear_login_password();
    throw error;
  }
  let recovered = 0;
  for (const backup of backups_of(reply)) {
    if (!is_readable(backup)) continue;
    let plain: Uint8Array | null = null;
    try {
      plain = await open_key_backup(backup, password);
      if (plain.length !== 32) continue;
      await store_recovered_key(user_id, backup.deviceId, plain);
      recovered += 1;
    } catch {
      // Another password, damaged text or a failing store: this backup is passed over.
    } finally {
      plain?.fill(0);
    }
  }
  return { recovered };
}

/** Re-encrypts the backups the old password opens under the new one; the others are left out. */
export async function rewrap_key_backups(
  backups: readonly KeyBackup[],
  old_password: string,
  new_password: string,
): Promise<RewrappedKeyBackup[]> {
  const result: RewrappedKeyBackup[] = [];
  for (const backup of backups) {
    if (!is_readable(backup)) continue;
    let plain: Uint8Array;
    try {
      plain = await open_key_backup(backup, old_password);
    } catch {
      continue;
    }
    try {
      const sealed = await seal_key_backup(plain, new_password);
      result.push({
        deviceId: backup.deviceId,
        previousCiphertext: backup.ciphertext,
        salt: sealed.salt,
        nonce: sealed.nonce,
        ciphertext: sealed.ciphertext,
      });
    } finally {
      plain.fill(0);
    }
  }
  return result;
}
