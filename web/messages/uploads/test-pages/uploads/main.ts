// Test page: the upload manager against the stand-in named by ?service=, with the browser's own
// XMLHttpRequest, CORS and IndexedDB.
import { api_request } from "../../../../service/client/api";
import { set_service_base_url } from "../../../../service/client/config";
import { set_session_access, set_session_user_id } from "../../../../service/client/session-state";
import { from_base64url } from "../../../../service/client/base64url";
import { TransferStatusStore } from "../../../../files/transfer-status";
import { UploadManager } from "../../upload-manager";
import { browser_key_sealer, UPLOAD_KEYS_DB } from "../../upload-keys";
import { UPLOAD_SESSIONS_KEY } from "../../upload-sessions";

declare global {
  interface Window {
    __ready: boolean;
    uploads: typeof api;
  }
}

const query = new URLSearchParams(location.search);
set_service_base_url(query.get("service") ?? "http://127.0.0.1:9");
let user_id = "";

// Counts the chunk PUTs that went through XMLHttpRequest.
let xhr_puts = 0;
const open = XMLHttpRequest.prototype.open;
XMLHttpRequest.prototype.open = function (this: XMLHttpRequest, method: string, url: string | URL, ...rest: unknown[]) {
  if (method.toUpperCase() === "PUT") xhr_puts++;
  return (open as (...args: unknown[]) => void).call(this, method, url, ...rest);
} as typeof XMLHttpRequest.prototype.open;

/** The stored wrapping key of a user, as the database holds it. */
function stored_key(owner: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(UPLOAD_KEYS_DB, 1);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const get = db.transaction("keys").objectStore("keys").get(owner);
      get.onsuccess = () => {
        db.close();
        resolve(get.result);
      };
    };
  });
}

const api = {
  sign_in(token: string, session: { userId: string; sessionId: string }) {
    set_session_access(token, session.sessionId);
    set_session_user_id(session.userId);
    user_id = session.userId;
  },
  /** Sends `size` random bytes; answers each published `transferred`, the file key sent and what is stored. */
  async send(conversation_id: string, size: number) {
    const statuses = new TransferStatusStore();
    const seen: number[] = [];
    statuses.subscribe(() => {
      const record = statuses.list()[0];
      if (record && record.status === "上传中") seen.push(record.transferred);
    });
    let key_sent = "";
    xhr_puts = 0;
    const sent: string[] = [];
    const manager = new UploadManager({
      userId: user_id,
      onSent: (m) => void sent.push(m.id),
      status: { merge: (r) => statuses.merge(r), remove: (id) => statuses.remove(id) },
      request: (path, options) => {
        if (path === "/files/init") key_sent = (options.body as { fileKey: string }).fileKey;
        return api_request(path, options);
      },
    });
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += 65_536) crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65_536)));
    await manager.enqueue({ conversationId: conversation_id, sources: [new File([bytes], "浏览器.bin", { type: "application/octet-stream" })] });
    return { seen, sent: sent.length, key_sent, xhr_puts };
  },
  /** Seals and opens a key through the real database; answers what the database holds. */
  async seal_round_trip(file_id: string, key_text: string) {
    const key = from_base64url(key_text);
    const sealed = await browser_key_sealer.seal(user_id, file_id, key);
    const opened = await browser_key_sealer.open(user_id, file_id, sealed);
    const other = await browser_key_sealer.open(`${user_id}-other`, file_id, sealed);
    const held = (await stored_key(user_id)) as CryptoKey | undefined;
    return {
      sealed_holds_key: sealed.includes(key_text),
      opened: opened ? Array.from(opened).join(",") === Array.from(key).join(",") : false,
      other: other === null,
      kind: held?.constructor?.name ?? typeof held,
      extractable: held?.extractable,
      usages: held?.usages,
      stored_sessions: localStorage.getItem(UPLOAD_SESSIONS_KEY),
    };
  },
};

window.uploads = api;
window.__ready = true;
