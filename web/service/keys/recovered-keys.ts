// Device secrets recovered from key backups, kept in the page's IndexedDB per account.
// Each entry is sealed by the shell with the keyring's data protector (`seal_recovered_key`),
// bound to its account and device id, so the store holds no key that opens it: a copy of the
// data folder opens nothing. Entries of the earlier form, sealed under an AES-GCM key of the
// same store, are resealed by the shell when listed and that key is deleted once none is left.
import { invoke } from "../../bridge/native-bridge";
import { from_base64url, to_base64url } from "../client/base64url";

export const identity_database = "quorvin-identity";
export const key_store = "keys";
const wrapping_key_entry = "wrapping-key";
const entry_prefix = "recovered:";
/** Where an entry the keyring can never open again is kept, outside every account's range. */
export const unreadable_prefix = "unreadable:";

export interface RecoveredKey {
  deviceId: string;
  /** 32 bytes; the caller overwrites them with zeros when done. */
  secret: Uint8Array;
}

/** The earlier form, sealed under the store's own wrapping key. */
interface SealedEntry {
  nonce: string;
  sealed: string;
}

/** The current form: a blob of the shell's data protector. */
interface ShellSealedEntry {
  shellSealed: string;
}

function account_prefix(user_id: string): string {
  // The user id is encoded so that one account's prefix can never be the start of another's.
  return `${entry_prefix}${encodeURIComponent(user_id)}:`;
}

export function recovered_key_name(user_id: string, device_id: string): string {
  return account_prefix(user_id) + device_id;
}

function request_result<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function open_database(): Promise<IDBDatabase> {
  const request = indexedDB.open(identity_database, 1);
  request.onupgradeneeded = () => {
    if (!request.result.objectStoreNames.contains(key_store)) request.result.createObjectStore(key_store);
  };
  return request_result(request);
}

/** Runs one transaction on the store; resolves with `work`'s value once the transaction completes. */
async function with_store<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => Promise<T>): Promise<T> {
  const db = await open_database();
  try {
    const transaction = db.transaction(key_store, mode);
    const done = new Promise<void>((resolve, reject) => {
      transaction.oncomplete = () => resolve();
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error ?? new DOMException("事务已中止", "AbortError"));
    });
    const [value] = await Promise.all([work(transaction.objectStore(key_store)), done]);
    return value;
  } finally {
    db.close();
  }
}

function is_crypto_key(value: unknown): value is CryptoKey {
  return typeof CryptoKey !== "undefined" && value instanceof CryptoKey;
}

function additional_data(name: string): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(name);
}

async function shell_seal(user_id: string, device_id: string, secret: Uint8Array): Promise<ShellSealedEntry> {
  const sealed = await invoke<string>("seal_recovered_key", { userId: user_id, deviceId: device_id, secret: to_base64url(secret) });
  return { shellSealed: sealed };
}

/** Stores (or replaces) an account's recovered secret of one device. */
export async function store_recovered_key(user_id: string, device_id: string, secret: Uint8Array): Promise<void> {
  const name = recovered_key_name(user_id, device_id);
  const entry = await shell_seal(user_id, device_id, secret);
  await with_store("readwrite", (store) => request_result(store.put(entry, name)));
}

function is_shell_sealed(value: unknown): value is ShellSealedEntry {
  return !!value && typeof value === "object" && typeof (value as Record<string, unknown>).shellSealed === "string";
}

/** Moves an entry that can never open out of the account's range; it is kept, never deleted. */
async function set_aside(name: string, value: unknown): Promise<void> {
  const aside = `${unreadable_prefix}${name}:${new Date().toISOString()}`;
  await with_store("readwrite", async (store) => {
    await request_result(store.put(value, aside));
    await request_result(store.delete(name));
  });
}

/** The wrapping key goes once no entry of the earlier form is left in the store. */
async function drop_wrapping_key_when_unused(): Promise<void> {
  await with_store("readwrite", async (store) => {
    const values = await request_result(store.getAll());
    if (!values.some(is_sealed_entry)) await request_result(store.delete(wrapping_key_entry));
  });
}

function is_sealed_entry(value: unknown): value is SealedEntry {
  if (!value || typeof value !== "object") return false;
  const v = value as Record<string, unknown>;
  return typeof v.nonce === "string" && typeof v.sealed === "string";
}

/** The account's recovered secrets in ascending key order; entries that do not open are passed over. */
export async function list_recovered_keys(user_id: string): Promise<RecoveredKey[]> {
  const prefix = account_prefix(user_id);
  const range = IDBKeyRange.bound(prefix, prefix + "\uffff", false, true);
  const { key, entries } = await with_store("readonly", async (store) => {
    const [key, entries] = await Promise.all([
      request_result(store.get(wrapping_key_entry)),
      new Promise<{ name: string; value: unknown }[]>((resolve, reject) => {
        const found: { name: string; value: unknown }[] = [];
        const cursor = store.openCursor(range);
        cursor.onerror = () => reject(cursor.error);
        cursor.onsuccess = () => {
          const at = cursor.result;
          if (!at) return resolve(found);
          if (typeof at.key === "string" && at.key.startsWith(prefix)) found.push({ name: at.key, value: at.value });
          at.continue();
        };
      }),
    ]);
    return { key, entries };
  });
  const result: RecoveredKey[] = [];
  let migrated = false;
  for (const { name, value } of entries) {
    const device_id = name.slice(prefix.length);
    if (is_shell_sealed(value)) {
      let opened: string | null;
      try {
        opened = await invoke<string | null>("open_recovered_key", { userId: user_id, deviceId: device_id, sealed: value.shellSealed });
      } catch {
        // Damaged, moved, or a keyring that cannot be asked now: kept for a later listing.
        continue;
      }
      if (opened === null) {
        // The keyring holds another key: this entry can never open again.
        await set_aside(name, value);
        continue;
      }
      const secret = from_base64url(opened);
      if (secret.length === 32) result.push({ deviceId: device_id, secret });
      else secret.fill(0);
      continue;
    }
    if (!is_sealed_entry(value) || !is_crypto_key(key)) continue;
    let plain: Uint8Array;
    try {
      plain = new Uint8Array(
        await crypto.subtle.decrypt(
          { name: "AES-GCM", iv: from_base64url(value.nonce), additionalData: additional_data(name) },
          key,
          from_base64url(value.sealed),
        ),
      );
    } catch {
      // Damaged, or sealed under a wrapping key that is gone.
      continue;
    }
    if (plain.length !== 32) {
      plain.fill(0);
      continue;
    }
    // Resealed by the shell; the earlier entry is replaced only once the new one exists.
    const resealed = await shell_seal(user_id, device_id, plain);
    await with_store("readwrite", (store) => request_result(store.put(resealed, name)));
    migrated = true;
    result.push({ deviceId: device_id, secret: plain });
  }
  if (migrated) await drop_wrapping_key_when_unused();
  return result;
}
