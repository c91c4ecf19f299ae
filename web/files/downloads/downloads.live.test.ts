// Downloads against a private stand-in service and its storage, with the shell's attachment cache
// in memory behind the contract-checked fake shell and the page's IndexedDB from fake-indexeddb.
import "fake-indexeddb/auto";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ControlFile, Standin } from "../../../tools/standin/client";
import { install_fake_shell } from "../../bridge/native-bridge.fake";
import { error_text } from "../../messages/model/error-text";
import { set_service_base_url } from "../../service/client/config";
import { set_session_access, set_session_user_id } from "../../service/client/session-state";
import { to_base64url } from "../../service/client/base64url";
import { incremental_blake3 } from "../../service/keys/incremental-blake3";
import { FakeAttachmentCache } from "../testing/fake-attachment-cache";
import { clear_local_cache } from "../local-cache";
import { memory_file_cache } from "../memory-file-cache";
import { CHUNK_SIZE } from "../transfers/chunk-layout";
import { CHECKPOINT_DB, read_checkpoint, reset_checkpoint_store_for_tests } from "./checkpoint-store";
import { download_attachment, type DownloadJob } from "./download-attachment";
import { forget_expired_files } from "./file-descriptor";
import { find_download_session } from "./session-records";
import { begin_native_download, download_expired_text } from "./shell-adapters";
import { PauseGate } from "../transfers/scheduling";
import { download_probe } from "./download-probe";
import { read_exact_body } from "../transfers/read-exact-body";
import { transfer_chunk } from "../transfers/transfer-chunk";

const local = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (key: string) => local.get(key) ?? null,
  setItem: (key: string, value: string) => void local.set(key, String(value)),
  removeItem: (key: string) => void local.delete(key),
});
vi.stubGlobal("window", new EventTarget());

const client_path = fileURLToPath(new URL("../../../tools/standin/client.ts", import.meta.url));
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
const shell = install_fake_shell({ handled_only: true });
const cache = new FakeAttachmentCache(shell);
let standin: Standin;
let account: DownloadJob["account"];
let seq = 0;

async function seeded(size: number, extra: { mime?: string; filename?: string } = {}): Promise<ControlFile> {
  return standin.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: extra.filename ?? `f${++seq}.bin`, size, mime: extra.mime ?? "application/octet-stream", seed: `seed-${seq}`, complete: true });
}

async function gets(file: string): Promise<number[]> {
  const stats = await standin.control.storageStats();
  return Object.entries(stats.requests)
    .filter(([k]) => k.startsWith(`GET ${file}/`))
    .flatMap(([k, n]) => Array<number>(n).fill(Number(k.split("/")[1])))
    .sort((a, b) => a - b);
}

const digest = (bytes: Uint8Array) => to_base64url(incremental_blake3().update(bytes).digest());
const failure = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => e);
const job = (file: ControlFile, more: Partial<DownloadJob> = {}): DownloadJob => ({ account, fileId: file.id, size: Number(file.size), ...more });

beforeAll(async () => {
  const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../../tools/standin/client");
  standin = await startStandin();
  set_service_base_url(standin.url);
  const b = await standin.signIn("10002", "demo-password-2");
  set_session_access(b.accessToken, b.sessionId);
  set_session_user_id(b.user.id);
  account = { userId: b.user.id, sessionId: b.sessionId, deviceId: b.deviceId };
}, 90_000);
afterAll(async () => {
  shell.uninstall();
  await standin?.stop();
});
beforeEach(async () => {
  memory_file_cache.set_session(null);
  memory_file_cache.set_session({ sessionId: account.sessionId, userId: account.userId });
  forget_expired_files();
  cache.files.clear();
  cache.writes.length = 0;
  cache.calls.length = 0;
  await Promise.all([standin.control.resetStorageStats(), standin.control.clearStorageFaults(), standin.control.resetCounters()]);
});

describe("download_attachment", () => {
  it("a failure at chunk 7 of 12 keeps the progress; the retry fetches only chunks without a checkpoint", async () => {
    const file = await seeded(11 * CHUNK_SIZE + 1);
    await standin.control.storageFault({ fileId: file.id, op: "get", fromChunk: 7, status: 404, count: -1 });
    const error = await failure(download_attachment(job(file)));
    expect((error as Error).message).toBe("无法读取文件分片");
    // The failure aborts the chunks still in flight: those that arrived before it are kept.
    const kept: number[] = [];
    for (let i = 0; i < 12; i++) if ((await read_checkpoint(account.userId, file.id, i))?.length === CHUNK_SIZE + 16) kept.push(i);
    expect(kept.length).toBeGreaterThanOrEqual(3);
    expect(kept.every((i) => i < 7)).toBe(true);
    const transferred = find_download_session(file.id, Number(file.size))?.transferred ?? -1;
    expect(transferred % CHUNK_SIZE === 0 && transferred <= kept.length * CHUNK_SIZE).toBe(true);
    await standin.control.clearStorageFaults();
    await standin.control.resetStorageStats();
    const done = await download_attachment(job(file));
    expect(await gets(file.id)).toEqual([...Array(12).keys()].filter((i) => !kept.includes(i)));
    expect(done.local).toBe(true);
    const stored = cache.file(account.userId, file.id)!;
    expect(digest(stored)).toBe(file.blake3);
    expect(digest(new Uint8Array(await done.blob!.arrayBuffer()))).toBe(file.blake3);
    expect(cache.writes).toEqual([...Array<number>(11).fill(CHUNK_SIZE), 1]);
    expect(find_download_session(file.id, Number(file.size))).toBeNull();
    expect(await read_checkpoint(account.userId, file.id, 0)).toBeNull();
  }, 120_000);

  it("checkpoints of the wrong length or that do not open are fetched again", async () => {
    const file = await seeded(3 * CHUNK_SIZE);
    const sealed = async (i: number) => read_exact_body(await transfer_chunk(`/files/${file.id}/chunks/${i}`), undefined, CHUNK_SIZE + 16);
    const good = await sealed(2);
    const short = (await sealed(0)).slice(0, CHUNK_SIZE + 15);
    const flipped = await sealed(1);
    flipped[100]! ^= 1;
    const db = await new Promise<IDBDatabase>((resolve) => {
      const r = indexedDB.open(CHECKPOINT_DB, 1);
      r.onsuccess = () => resolve(r.result);
    });
    const tx = db.transaction("chunks", "readwrite");
    tx.objectStore("chunks").put({ id: file.id, index: 0, data: short });
    tx.objectStore("chunks").put({ id: file.id, index: 1, data: flipped });
    tx.objectStore("chunks").put({ id: file.id, index: 2, data: good });
    await new Promise((resolve) => (tx.oncomplete = resolve));
    db.close();
    await standin.control.resetStorageStats();
    await download_attachment(job(file));
    expect(await gets(file.id)).toEqual([0, 1]);
    expect(digest(cache.file(account.userId, file.id)!)).toBe(file.blake3);
  }, 60_000);

  it("a damaged stored chunk or a digest mismatch clears the checkpoints and shows the file as damaged", async () => {
    const file = await seeded(2 * CHUNK_SIZE + 5);
    await standin.control.corruptStoredChunk(file.id, 2);
    const damaged = await failure(download_attachment(job(file)));
    expect(error_text(damaged, "文件加载失败")).toBe("文件已损坏，请让发送方重新发送");
    expect(await read_checkpoint(account.userId, file.id, 0)).toBeNull();

    const other = await seeded(CHUNK_SIZE + 5);
    const { body: descriptor } = await standin.api((await standin.signIn("10002", "demo-password-2")).accessToken, "GET", `/files/${other.id}`);
    const wrong = { ...descriptor, blake3: file.blake3 };
    const mismatch = await failure(download_attachment(job(other, { descriptor: wrong })));
    expect((mismatch as Error).message).toBe("文件完整性校验失败");
    expect(error_text(mismatch, "文件加载失败")).toBe("文件已损坏，请让发送方重新发送");
    expect(await read_checkpoint(account.userId, other.id, 0)).toBeNull();
    expect(cache.file(account.userId, other.id)).toBeNull();
  }, 60_000);

  it("a verified local copy is read without storage; a bad one is replaced from the service", async () => {
    const file = await seeded(CHUNK_SIZE + 3);
    await download_attachment(job(file));
    memory_file_cache.empty();
    await standin.control.resetStorageStats();
    const again = await download_attachment(job(file));
    expect([again.local, await gets(file.id)]).toEqual([true, []]);
    memory_file_cache.empty();
    const bad = new Uint8Array(CHUNK_SIZE + 3);
    cache.files.set(`${account.userId}\n${file.id}`, { filename: "x", bytes: bad });
    await download_attachment(job(file));
    expect(await gets(file.id)).toEqual([0, 1]);
    expect(digest(cache.file(account.userId, file.id)!)).toBe(file.blake3);
  }, 60_000);

  it("a save-as stream gets exact writes and is aborted when the download fails", async () => {
    const file = await seeded(2 * CHUNK_SIZE);
    await standin.control.storageFault({ fileId: file.id, op: "get", chunk: 1, status: 404, count: 1 });
    const writer = (await begin_native_download(account.userId, { id: file.id, filename: file.filename, size: 2 * CHUNK_SIZE }, true))!;
    await failure(download_attachment(job(file, { writer })));
    expect(cache.calls).toContain("abort_download_file");
    expect(cache.tasks.size).toBe(0);
  }, 60_000);

  it("a paused save-as tells the shell it is paused; one the shell dropped fails with its text and resumes from checkpoints", async () => {
    const file = await seeded(3 * CHUNK_SIZE);
    const target = { id: file.id, filename: file.filename, size: 3 * CHUNK_SIZE };
    const begin = async () => {
      const writer = (await begin_native_download(account.userId, target, true))!;
      return { writer, token: [...cache.tasks.keys()].at(-1)! };
    };
    const paused_at = async (token: string, paused: boolean) => {
      await vi.waitFor(() => expect(cache.tasks.get(token)?.paused).toBe(paused), { timeout: 20_000 });
    };

    // Paused after the first chunk: the shell holds the task as paused until the user goes on.
    const first = await begin();
    const gate = new PauseGate();
    gate.pause();
    const kept = download_attachment(job(file, { writer: first.writer, gate }));
    await paused_at(first.token, true);
    gate.resume();
    await kept;
    expect(digest(cache.file(account.userId, file.id)!)).toBe(file.blake3);

    // A task dropped while paused: the page gets the shell's own text, and a new save fetches no
    // chunk it already holds.
    const second = await begin();
    const stopped = new PauseGate();
    stopped.pause();
    const run = download_attachment(job(file, { writer: second.writer, gate: stopped }));
    await paused_at(second.token, true);
    cache.expire(second.token);
    stopped.resume();
    expect(error_text(await failure(run), "")).toBe(download_expired_text);
    const first_chunk = async () => (await gets(file.id)).filter((index) => index === 0).length;
    const before = await first_chunk();
    expect(before).toBeGreaterThan(0);
    const again = await begin();
    await download_attachment(job(file, { writer: again.writer }));
    expect(await first_chunk()).toBe(before);
    expect(digest(cache.file(account.userId, file.id)!)).toBe(file.blake3);
  }, 90_000);

  it("a cache clear during the download drops its result", async () => {
    const file = await seeded(2 * CHUNK_SIZE);
    let cleared: Promise<void> | null = null;
    const outcome = await download_attachment(job(file, { on_progress: (f) => void (f > 0 && !cleared && (cleared = clear_local_cache(account.userId))) }));
    await cleared;
    expect(outcome.blob).toBeNull();
    expect(memory_file_cache.get(memory_file_cache.capture(account.sessionId), file.id)).toBeNull();
    expect(cache.file(account.userId, file.id)).toBeNull();
  }, 60_000);

  it("410 marks the file expired; a second open sends nothing", async () => {
    const file = await seeded(10);
    await standin.control.expireFile(file.id);
    expect(((await failure(download_attachment(job(file)))) as Error).message).toBe("文件已过期");
    await standin.control.resetCounters();
    expect(((await failure(download_attachment(job(file)))) as Error).message).toBe("文件已过期");
    expect(Object.keys(await standin.control.counters()).filter((k) => k.includes(file.id))).toEqual([]);
  });

  it("a 1-byte file: one chunk sealed to 17 bytes", async () => {
    const file = await seeded(1);
    const outcome = await download_attachment(job(file));
    expect(outcome.blob!.size).toBe(1);
    const stats = await standin.control.storageStats();
    expect(stats.requests[`GET ${file.id}/0`]).toBe(1);
    expect(cache.writes).toEqual([1]);
  });

  it("quota errors on every checkpoint write still finish the download", async () => {
    const file = await seeded(2 * CHUNK_SIZE + 1);
    const put = vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    reset_checkpoint_store_for_tests();
    try {
      const outcome = await download_attachment(job(file));
      expect(digest(new Uint8Array(await outcome.blob!.arrayBuffer()))).toBe(file.blake3);
      expect(put).toHaveBeenCalledTimes(3);
      expect(warn.mock.calls.filter((c) => String(c[0]).includes("断点"))).toHaveLength(1);
    } finally {
      put.mockRestore();
      warn.mockRestore();
    }
  }, 60_000);

  it("two views of one file share one download: one GET per chunk", async () => {
    const file = await seeded(3 * CHUNK_SIZE);
    const [a, b] = await Promise.all([download_attachment(job(file)), download_attachment(job(file))]);
    expect(a).toBe(b);
    expect(await gets(file.id)).toEqual([0, 1, 2]);
  }, 60_000);

  it("the probe's download: the file lands in the cache, then a local read; an expired file gives its text", async () => {
    const file = await seeded(CHUNK_SIZE + 9);
    const download = download_probe(account);
    expect(await download(file.id)).toEqual({ local: true, error: null });
    expect(digest(cache.file(account.userId, file.id)!)).toBe(file.blake3);
    memory_file_cache.empty();
    await standin.control.resetStorageStats();
    expect(await download(file.id)).toEqual({ local: true, error: null });
    expect(await gets(file.id)).toEqual([]);
    await standin.control.expireFile(file.id);
    expect(await download(file.id)).toEqual({ local: false, error: "文件已过期" });
  }, 60_000);
});

it("shows its user texts as written", () => {
  expect(download_expired_text).toBe("下载任务因长时间无进度已失效，请重新下载");
});
