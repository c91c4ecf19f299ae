// The sealed chunks of unfinished downloads (IndexedDB `quorvin-file-downloads`, store `chunks`),
// so that a retry resumes where it stopped. Writes are best effort: a full origin (WebKitGTK
// gives one about 1,000 MiB, less than a 1 GiB file's chunks) or a broken database must not fail
// a download that is otherwise fine; the first failure is logged.
import { deleted_files } from "../deleted-files";

export const CHECKPOINT_DB = "quorvin-file-downloads";
const STORE = "chunks";

export interface CheckpointRecord {
  id: string;
  index: number;
  data: Uint8Array;
}

let opening: Promise<IDBDatabase | null> | null = null;
let write_failure_logged = false;

function open_db(): Promise<IDBDatabase | null> {
  opening ??= new Promise<IDBDatabase | null>((resolve) => {
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(CHECKPOINT_DB, 1);
    } catch {
      resolve(null);
      return;
    }
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE, { keyPath: ["id", "index"] });
    };
    request.onsuccess = () => {
      const db = request.result;
      db.onversionchange = () => {
        db.close();
        opening = null;
      };
      resolve(db);
    };
    request.onerror = () => resolve(null);
    request.onblocked = () => resolve(null);
  }).then((db) => {
    if (!db) opening = null;
    return db;
  });
  return opening;
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error("附件清理已中止"));
    tx.onabort = () => reject(tx.error ?? new Error("附件清理已中止"));
  });
}

export async function read_checkpoint(user_id: string, id: string, index: number): Promise<Uint8Array | null> {
  if (deleted_files.has(user_id, id)) return null;
  const db = await open_db();
  if (!db) return null;
  try {
    const request = db.transaction(STORE, "readonly").objectStore(STORE).get([id, index]);
    const value = await new Promise<CheckpointRecord | undefined>((resolve, reject) => {
      request.onsuccess = () => resolve(request.result as CheckpointRecord | undefined);
      request.onerror = () => reject(request.error);
    });
    return value?.data instanceof Uint8Array ? value.data : null;
  } catch {
    return null;
  }
}

/** Stores a sealed chunk; a failure is logged once and otherwise ignored. Refused for deleted files. */
export async function write_checkpoint(user_id: string, id: string, index: number, data: Uint8Array): Promise<void> {
  if (deleted_files.has(user_id, id)) throw new Error("文件已删除");
  try {
    const db = await open_db();
    if (!db) return;
    const tx = db.transaction(STORE, "readwrite");
    tx.objectStore(STORE).put({ id, index, data } satisfies CheckpointRecord);
    await done(tx);
  } catch (error) {
    if (!write_failure_logged) {
      write_failure_logged = true;
      console.warn("下载断点保存失败，继续下载", error);
    }
  }
}

export async function clear_checkpoints(id: string): Promise<void> {
  const db = await open_db();
  if (!db) throw new Error("无法打开附件缓存数据库");
  const tx = db.transaction(STORE, "readwrite");
  tx.objectStore(STORE).delete(IDBKeyRange.bound([id, 0], [id, Number.MAX_SAFE_INTEGER]));
  await done(tx);
}

/** Test hook: a fresh connection and log state. */
export function reset_checkpoint_store_for_tests(): void {
  opening = null;
  write_failure_logged = false;
}
