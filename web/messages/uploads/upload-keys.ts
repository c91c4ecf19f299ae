// Sealing the file keys of resumable uploads for the stored session records, bound to the user
// and the file. In the shell the keyring's data protector seals them (WebKitGTK would write a
// page's non-extractable key into its database files in the clear); in a browser a
// non-extractable AES-GCM key per user in IndexedDB `quorvin-file-upload-keys` wraps them.
import { invoke } from "../../bridge/native-bridge";
import { is_native_shell } from "../../bridge/platform";
import { from_base64url, to_base64url } from "../../service/client/base64url";

export interface UploadKeySealer {
  seal(owner_id: string, file_id: string, key: Uint8Array): Promise<string>;
  /**
   * The key, or null when the sealed text can never open for this user and file (the session is
   * dropped); fails when it cannot be told now (a locked keyring), and the record is kept.
   */
  open(owner_id: string, file_id: string, sealed: string): Promise<Uint8Array | null>;
}

export const shell_key_sealer: UploadKeySealer = {
  seal: (owner_id, file_id, key) => invoke<string>("seal_upload_key", { userId: owner_id, fileId: file_id, secret: to_base64url(key) }),
  async open(owner_id, file_id, sealed) {
    const text = await invoke<string | null>("open_upload_key", { userId: owner_id, fileId: file_id, sealed });
    return typeof text === "string" && text !== "" ? from_base64url(text) : null;
  },
};

export const UPLOAD_KEYS_DB = "quorvin-file-upload-keys";
const STORE = "keys";
const IV_LENGTH = 12;

function request_result<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function open_db(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(UPLOAD_KEYS_DB, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

const binding = (owner_id: string, file_id: string) => new TextEncoder().encode(`quorvin-upload-key\n${owner_id.length}:${owner_id}\n${file_id}`);

/** The user's wrapping key, made (not extractable) on first use. */
async function wrapping_key(owner_id: string, create: boolean): Promise<CryptoKey | null> {
  const db = await open_db();
  try {
    const read = db.transaction(STORE, "readonly").objectStore(STORE).get(owner_id);
    const held = (await request_result(read)) as unknown;
    if (typeof CryptoKey !== "undefined" && held instanceof CryptoKey) return held;
    if (held && typeof held === "object" && (held as CryptoKey).type === "secret") return held as CryptoKey;
    if (!create) return null;
    const key = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
    // Another tab may have made one meanwhile: the first stored key wins.
    const transaction = db.transaction(STORE, "readwrite");
    const store = transaction.objectStore(STORE);
    const again = (await request_result(store.get(owner_id))) as CryptoKey | undefined;
    if (again) return again;
    await request_result(store.put(key, owner_id));
    return key;
  } finally {
    db.close();
  }
}

export const browser_key_sealer: UploadKeySealer = {
  async seal(owner_id, file_id, key) {
    const wrapping = await wrapping_key(owner_id, true);
    const iv = crypto.getRandomValues(new Uint8Array(IV_LENGTH));
    const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: binding(owner_id, file_id) }, wrapping!, new Uint8Array(key)));
    const out = new Uint8Array(IV_LENGTH + sealed.length);
    out.set(iv);
    out.set(sealed, IV_LENGTH);
    return to_base64url(out);
  },
  async open(owner_id, file_id, sealed) {
    try {
      const wrapping = await wrapping_key(owner_id, false);
      if (!wrapping) return null;
      const bytes = from_base64url(sealed);
      if (bytes.length <= IV_LENGTH) return null;
      const plain = await crypto.subtle.decrypt(
        { name: "AES-GCM", iv: bytes.subarray(0, IV_LENGTH), additionalData: binding(owner_id, file_id) },
        wrapping,
        bytes.subarray(IV_LENGTH),
      );
      return new Uint8Array(plain);
    } catch {
      return null;
    }
  },
};

/** The sealer of the platform the page runs on. */
export const page_key_sealer = (): UploadKeySealer => (is_native_shell() ? shell_key_sealer : browser_key_sealer);
