// Test page: downloads and chunk uploads against the stand-in named by ?service=, with the
// shell's attachment cache in memory behind a fake shell and the browser's own IndexedDB.
import { install_fake_shell } from "../../../../bridge/native-bridge.fake";
import { to_base64url } from "../../../../service/client/base64url";
import { set_service_base_url } from "../../../../service/client/config";
import { set_session_access, set_session_user_id } from "../../../../service/client/session-state";
import { incremental_blake3 } from "../../../../service/keys/incremental-blake3";
import { memory_file_cache } from "../../../memory-file-cache";
import { FakeAttachmentCache } from "../../../testing/fake-attachment-cache";
import { transfer_chunk } from "../../../transfers/transfer-chunk";
import { CHECKPOINT_DB } from "../../checkpoint-store";
import { download_attachment, type DownloadAccount } from "../../download-attachment";

declare global {
  interface Window {
    __ready: boolean;
    downloads: typeof api;
  }
}

const query = new URLSearchParams(location.search);
set_service_base_url(query.get("service") ?? "http://127.0.0.1:9");
const cache = new FakeAttachmentCache(install_fake_shell());
let account: DownloadAccount | null = null;

// Counts the checkpoint writes that reached the real database.
let checkpoint_puts = 0;
const put = IDBObjectStore.prototype.put;
IDBObjectStore.prototype.put = function (this: IDBObjectStore, ...args: Parameters<IDBObjectStore["put"]>) {
  const request = put.apply(this, args);
  if (this.name === "chunks") request.addEventListener("success", () => checkpoint_puts++);
  return request;
};

function stored_chunks(file_id: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(CHECKPOINT_DB, 1);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const count = db.transaction("chunks").objectStore("chunks").count(IDBKeyRange.bound([file_id, 0], [file_id, Number.MAX_SAFE_INTEGER]));
      count.onsuccess = () => {
        db.close();
        resolve(count.result);
      };
    };
  });
}

const api = {
  sign_in(token: string, session: DownloadAccount) {
    set_session_access(token, session.sessionId);
    set_session_user_id(session.userId);
    memory_file_cache.set_session({ sessionId: session.sessionId, userId: session.userId });
    account = session;
  },
  async download(file_id: string, size: number) {
    checkpoint_puts = 0;
    const progress: number[] = [];
    const outcome = await download_attachment({ account: account!, fileId: file_id, size, on_progress: (f) => progress.push(f) });
    const bytes = new Uint8Array(await outcome.blob!.arrayBuffer());
    const cached = cache.file(account!.userId, file_id);
    return {
      size: bytes.length,
      digest: to_base64url(incremental_blake3().update(bytes).digest()),
      cached: cached ? to_base64url(incremental_blake3().update(cached).digest()) : null,
      writes: [...cache.writes],
      checkpoint_puts,
      left: await stored_chunks(file_id),
      rising: progress.every((f, i) => i === 0 || f >= progress[i - 1]!) && progress.at(-1) === 1,
    };
  },
  async upload(file_id: string, index: number, length: number, timeout_ms?: number) {
    const sent: number[] = [];
    try {
      const response = await transfer_chunk(
        `/files/${file_id}/chunks/${index}`,
        { method: "PUT", body: new Uint8Array(length), ...(timeout_ms ? { timeout_ms } : {}) },
        (n) => sent.push(n),
      );
      return { status: response.status, sent };
    } catch (error) {
      return { error: error instanceof Error || error instanceof DOMException ? error.message : String(error), sent };
    }
  },
};
window.downloads = api;
window.__ready = true;
