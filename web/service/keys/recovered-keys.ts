// Device secrets recovered from key backups, kept in the page's IndexedDB per account.
// Each entry is sealed with a non-extractable AES-GCM key that lives in the same store and never
// leaves the platform's crypto service; the entry's own key is the additional data, so an entry
// cannot be moved to another account or device.
import { from_base64url, to_base64url } from "../client/base64url";

export const identity_database = "quorvin-identity";
export const key_store = "keys";
const wrapping_key_entry = "wrapping-key";
const entry_prefix = "recovered:";

export interface RecoveredKey {
  deviceId: string;
  /** 32 bytes; the caller overwrites them with zeros when done. */
  secret: Uint8Array;
}

interface SealedEntry {
  nonce: string;
  sealed: string;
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

async function read_wrapping_key(): Promise<CryptoKey | null> {
  const value = await with_store("readonly", (store) => request_result(store.get(wrapping_key_entry)));
  return is_crypto_key(value) ? value : null;
}

/** The store's wrapping key, created on first use; two pages creating it at once agree on the first. */
async function wrapping_key(): Promise<CryptoKey> {
  const existing = await read_wrapping_key();
  if (existing) return existing;
  const created = (await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"])) as CryptoKey;
  try {
    await with_store("readwrite", (store) => request_result(store.add(created, wrapping_key_entry)));
    return created;
  } catch (error) {
    const winner = await read_wrapping_key();
    if (winner) return winner;
    throw error;
  }
}

function additional_data(name: string): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(name);
}

/** Stores (or replaces) an account's recovered secret of one device. */
export async function store_recovered_key(user_id: string, device_id: string, secret: Uint8Array): Promise<void> {
  const name = recovered_key_name(user_id, device_id);
  const key = await wrapping_key();
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const plain = new Uint8Array(secret);
  let sealed: Uint8Array;
  try {
    sealed = new Uint8Array(
      await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: additional_data(name) }, key, plain),
    );
  } finally {
    plain.fill(0);
  }
  const entry: SealedEntry = { nonce: to_base64url(nonce), sealed: to_base64url(sealed) };
  await with_store("readwrite", (store) => request_result(store.put(entry, name)));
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
  if (!is_crypto_key(key)) return [];
  const result: RecoveredKey[] = [];
  for (const { name, value } of entries) {
    if (!is_sealed_entry(value)) continue;
    try {
      const plain = new Uint8Array(
        await crypto.subtle.decrypt(
          { name: "AES-GCM", iv: from_base64url(value.nonce), additionalData: additional_data(name) },
          key,
          from_base64url(value.sealed),
        ),
      );
      if (plain.length !== 32) {
        plain.fill(0);
        continue;
      }
      result.push({ deviceId: name.slice(prefix.length), secret: plain });
    } catch {
      // Damaged, or sealed under a wrapping key that is gone.
    }
  }
  return result;
}
