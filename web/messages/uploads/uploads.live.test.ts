// The upload manager against a private stand-in service and its storage; the page's IndexedDB
// from fake-indexeddb, localStorage and the transfer status store in memory.
import "fake-indexeddb/auto";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Standin } from "../../../tools/standin/client";
import { api_request } from "../../service/client/api";
import { ApiError } from "../../service/client/api-error";
import { set_service_base_url } from "../../service/client/config";
import { set_session_access, set_session_user_id } from "../../service/client/session-state";
import { to_base64url } from "../../service/client/base64url";
import { incremental_blake3 } from "../../service/keys/incremental-blake3";
import type { MessageRecord } from "../../service/client/message-wire";
import { attachment_previews } from "../../files/intake/previews";
import { CHUNK_SIZE } from "../../files/transfers/chunk-layout";
import { TransferStatusStore } from "../../files/transfer-status";
import { texts, UploadManager, type UploadManagerDeps, type UploadStatusRecord } from "./upload-manager";
import { browser_key_sealer } from "./upload-keys";
import { UPLOAD_SESSIONS_KEY, type UploadSessionRecord } from "./upload-sessions";

const local = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (key: string) => local.get(key) ?? null,
  setItem: (key: string, value: string) => void local.set(key, String(value)),
  removeItem: (key: string) => void local.delete(key),
});

const client_path = fileURLToPath(new URL("../../../tools/standin/client.ts", import.meta.url));
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
let standin: Standin;
let user_id = "";

interface Call {
  method: string;
  path: string;
  body: Record<string, unknown> | undefined;
}

/** A manager with its own status store and request log; `fail` may answer a request in the service's place. */
function harness(more: Partial<UploadManagerDeps> & { fail?: (call: Call) => unknown } = {}) {
  const statuses = new TransferStatusStore({ setTimeout: () => 0, clearTimeout: () => {} });
  const calls: Call[] = [];
  const sent: MessageRecord[] = [];
  const { fail, ...deps } = more;
  const manager = new UploadManager({
    userId: user_id,
    onSent: (m) => void sent.push(m),
    status: { merge: (r) => statuses.merge(r), remove: (id) => statuses.remove(id) },
    request: async (path, options) => {
      const call = { method: options.method ?? "GET", path, body: options.body as Record<string, unknown> | undefined };
      calls.push(call);
      const canned = fail?.(call);
      if (canned instanceof Error) throw canned;
      return api_request(path, options);
    },
    streamProgress: false,
    ...deps,
  });
  const record = (id?: string) => (statuses.list().find((r) => id === undefined || r.id === id) ?? null) as UploadStatusRecord | null;
  const records = () => statuses.list() as readonly UploadStatusRecord[];
  return { manager, statuses, calls, sent, record, records };
}

const digest = (bytes: Uint8Array) => to_base64url(incremental_blake3().update(bytes).digest());
const random_bytes = (n: number) => {
  const out = new Uint8Array(n);
  for (let at = 0; at < n; at += 65_536) crypto.getRandomValues(out.subarray(at, Math.min(n, at + 65_536)));
  return out;
};
const file = (data: Uint8Array, name: string, type = "application/octet-stream") => new File([data as Uint8Array<ArrayBuffer>], name, { type, lastModified: 1 });

async function until(check: () => boolean | Promise<boolean>, what: string, ms = 20_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

async function puts(file_id: string): Promise<number[]> {
  const stats = await standin.control.storageStats();
  return Object.entries(stats.requests)
    .filter(([k]) => k.startsWith(`PUT ${file_id}/`))
    .flatMap(([k, n]) => Array<number>(n).fill(Number(k.split("/")[1])))
    .sort((a, b) => a - b);
}

const stored = (): UploadSessionRecord[] => JSON.parse(local.get(UPLOAD_SESSIONS_KEY) ?? "[]");
const inits = (calls: Call[]) => calls.filter((c) => c.path === "/files/init");
const message_posts = (calls: Call[]) => calls.filter((c) => c.method === "POST" && c.path.endsWith("/messages"));

beforeAll(async () => {
  const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../../tools/standin/client");
  standin = await startStandin();
  set_service_base_url(standin.url);
  const a = await standin.signIn("10001", "demo-password-1");
  set_session_access(a.accessToken, a.sessionId);
  set_session_user_id(a.user.id);
  user_id = a.user.id;
}, 90_000);
afterAll(async () => {
  await standin?.stop();
});
beforeEach(async () => {
  local.clear();
  await Promise.all([standin.control.resetStorageStats(), standin.control.clearStorageFaults(), standin.control.clearFailures(), standin.control.clearMessagePosts()]);
});

describe("a batch", () => {
  it("two pictures and a PDF: one placeholder, three uploads, one final post sharing the placeholder's id and seq", async () => {
    const pictures = [file(random_bytes(3_000), "1.png", "image/png"), file(random_bytes(2_000), "2.jpg", "image/jpeg")];
    pictures.forEach((p, i) => attachment_previews.set(p, { imageWidth: 40 + i, imageHeight: 30, imagePreview: `AAA${i}`, blob: p }));
    const pdf = file(random_bytes(CHUNK_SIZE + 10), "报告.pdf", "application/pdf");
    const seen: string[] = [];
    const h = harness();
    h.statuses.subscribe(() => {
      const first = h.records()[0];
      if (typeof first?.phase === "string" && first.phase !== "") seen.push(first.phase);
      // While chunks go out a record shows progress without a phase.
      if (h.records().some((r) => r.status === "上传中" && !r.phase && r.transferred > 0 && r.transferred < r.size)) seen.push("sending");
    });
    await h.manager.enqueue({ conversationId: DIRECT_AB, sources: [...pictures, pdf], caption: "看看这些", quoteMessageId: null });

    const placeholder = message_posts(h.calls)[0]!.body!;
    expect((placeholder.pendingFiles as { mime: string }[]).map((f) => f.mime)).toEqual(["image/jpeg", "image/jpeg", "application/pdf"]);
    expect(placeholder.text).toBe("看看这些");
    expect(inits(h.calls)).toHaveLength(3);
    const finals = message_posts(h.calls).slice(1);
    expect(finals).toHaveLength(1);
    expect(stored(), "no record is left once sent").toEqual([]);
    const final = finals[0]!.body!;
    expect(final.fileIds as string[]).toHaveLength(3);
    expect((final.images as { fileId: string; imageWidth: number }[]).map((i) => [i.fileId, i.imageWidth])).toEqual([
      [(final.fileIds as string[])[0], 40],
      [(final.fileIds as string[])[1], 41],
    ]);
    expect(h.sent).toHaveLength(2);
    expect([h.sent[1]!.id, h.sent[1]!.seq]).toEqual([h.sent[0]!.id, h.sent[0]!.seq]);
    expect(h.sent[1]!.files.map((f) => f.filename)).toEqual(["1.png", "2.jpg", "报告.pdf"]);
    for (const [i, id] of (final.fileIds as string[]).entries()) expect(await standin.control.fileDigest(id)).toBe(digest(new Uint8Array(await [...pictures, pdf][i]!.arrayBuffer())));
    expect(seen).toContain(texts.phaseWaitingOthers);
    expect(seen).toContain("sending");
    expect(h.records()).toEqual([]);
    const posts = (await standin.control.messagePosts()).map((p) => p.kind);
    expect(posts).toEqual(["placeholder", "final"]);
  });

  it("more than 20 sources are refused; none, or a disposed manager, does nothing; only a queued job says so", async () => {
    const h = harness();
    const queued: string[] = [];
    const many = Array.from({ length: 21 }, (_, i) => file(new Uint8Array([i]), `${i}.txt`));
    await expect(h.manager.enqueue({ conversationId: DIRECT_AB, sources: many, onQueued: () => void queued.push("many") })).rejects.toThrow("一次最多发送 20 个附件");
    await h.manager.enqueue({ conversationId: DIRECT_AB, sources: [], onQueued: () => void queued.push("none") });
    expect(h.calls).toEqual([]);
    const ended = harness();
    ended.manager.dispose();
    await ended.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(new Uint8Array([1]), "x.txt")], onQueued: () => void queued.push("ended") });
    expect([ended.calls, ended.records()]).toEqual([[], []]);
    const job = h.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(new Uint8Array([1]), "y.txt")], onQueued: () => void queued.push(`queued with ${h.records().length} record`) });
    expect(queued).toEqual(["queued with 1 record"]);
    await job;
  });
});

describe("resuming", () => {
  const size = 19 * CHUNK_SIZE + 1234;

  async function cut_upload(data: Uint8Array) {
    const source = file(data, "大文件.bin");
    const first = harness();
    // PUTs stop after chunk 9.
    const fault_set = (async () => {
      await until(() => stored().length > 0, "the session record");
      await standin.control.storageFault({ fileId: stored()[0]!.init.id, op: "put", fromChunk: 10, status: 503, count: -1 });
    })();
    const held = standin.control.queueFailure({ path: "/files/*/upload-status", delayMs: 300 });
    await held;
    await first.manager.enqueue({ conversationId: DIRECT_AB, sources: [source] });
    await fault_set;
    expect(first.record()?.status).toBe("失败");
    first.manager.dispose();
    await standin.control.clearStorageFaults();
    const file_id = stored()[0]!.init.id;
    const before = await puts(file_id);
    for (let i = 0; i < 10; i++) expect(before, `chunk ${i} stored before the cut`).toContain(i);
    return { file_id, before };
  }

  it("after a restart the task asks for the file; the same file PUTs only the missing chunks", async () => {
    const data = random_bytes(size);
    const { file_id } = await cut_upload(data);
    const status = (await api_request(`/files/${file_id}/upload-status`)) as { missing: number[] };
    expect(status.missing[0]).toBeGreaterThanOrEqual(10);
    await standin.control.resetStorageStats();

    let offered: File | null = file(data, "大文件.bin");
    const second = harness({ pickFile: () => ({ file: Promise.resolve(offered), close: () => {} }) });
    await second.manager.restore();
    const restored = second.record()!;
    expect([restored.status, restored.error]).toEqual(["失败", "上传尚未完成，请继续上传"]);
    offered = file(data.subarray(0, size - 1), "大文件.bin");
    await second.manager.retry(second.manager.task(restored.id)!);
    expect(second.record()?.error).toBe("请选择内容相同的原文件以继续上传");
    offered = file(data, "别的名字.bin");
    await second.manager.retry(second.manager.task(restored.id)!);
    expect(second.record()?.error).toBe("请选择内容相同的原文件以继续上传");
    expect(await puts(file_id)).toEqual([]);

    offered = file(data, "大文件.bin");
    await second.manager.retry(second.manager.task(restored.id)!);
    await until(() => second.sent.length === 1, "the message");
    expect(await puts(file_id)).toEqual(status.missing);
    expect(await standin.control.fileDigest(file_id)).toBe(digest(data));
    expect(stored()).toEqual([]);
  }, 120_000);

  it("a reload while chunks are still going out: no digest is stored, so the restored task asks for its file and tries no confirmation", async () => {
    const data = random_bytes(3 * CHUNK_SIZE + 10);
    await standin.control.storageFault({ fileId: "*", op: "put", fromChunk: 1, hold: true, count: -1 });
    const first = harness();
    void first.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(data, "半途.bin")] });
    // Every chunk read and hashed, chunks 1–3 not yet stored.
    await until(async () => stored()[0]?.verifiedChunks === 4 && (await standin.control.storageStats()).held >= 1, "every chunk hashed, a PUT held");
    expect(stored()[0]!.digest).toBe("");
    first.manager.dispose();
    await standin.control.releaseStorageHolds();
    await standin.control.clearStorageFaults();

    let now = Date.now();
    const picks: string[] = [];
    const second = harness({ now: () => now, pickFile: () => (picks.push("picker"), { file: Promise.resolve(file(data, "半途.bin")), close: () => {} }) });
    await second.manager.restore();
    expect([second.record()?.error, second.record()?.retryLabel]).toEqual(["上传尚未完成，请继续上传", "重新选择原文件"]);
    const restored = second.calls.length;
    now += 3_600_000;
    second.manager.retry_failed(true);
    await new Promise((r) => setTimeout(r, 50));
    expect(second.calls.slice(restored)).toEqual([]);
    second.record()!.retry();
    await until(() => second.sent.length === 1, "the message");
    expect(picks).toEqual(["picker"]);
    expect(await standin.control.fileDigest(second.sent[0]!.files[0]!.id)).toBe(digest(data));
  }, 60_000);

  it("a restored upload whose confirmation alone is left offers 继续上传 and finishes without asking for the file", async () => {
    const first = harness({ fail: (call) => (call.path.endsWith("/complete") ? new TypeError("网络错误") : null) });
    await first.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(random_bytes(100), "确认.bin")] });
    expect(stored()[0]!.digest).not.toBe("");
    first.manager.dispose();
    const picks: string[] = [];
    const second = harness({ pickFile: () => (picks.push("picker"), { file: Promise.resolve(null), close: () => {} }) });
    await second.manager.restore();
    expect(second.record()?.retryLabel).toBe("继续上传");
    second.record()!.retry();
    await until(() => second.sent.length === 1, "the message");
    expect(picks).toEqual([]);
  });

  it("a copy with one byte changed in chunk 5 fails before chunk 5 is sent again", async () => {
    const data = random_bytes(size);
    const { file_id } = await cut_upload(data);
    await standin.control.resetStorageStats();
    const changed = data.slice();
    changed[5 * CHUNK_SIZE + 77]! ^= 1;
    const second = harness({ pickFile: () => ({ file: Promise.resolve(file(changed, "大文件.bin")), close: () => {} }) });
    await second.manager.restore();
    await second.manager.retry(second.manager.task(second.record()!.id)!);
    expect(second.record()?.error).toBe("原文件内容不一致，请重新选择原文件");
    expect((await puts(file_id)).filter((i) => i >= 5)).toEqual([]);
    expect(second.manager.task(second.record()!.id)?.needsSource).toBe(true);
  }, 120_000);
});

describe("limits", () => {
  it("four batches: three run, the fourth waits and starts when one ends; PUT peaks stay within 5 per file and 6 overall", async () => {
    const h = harness();
    // The inits answer late, so the first three tasks are still running when the fourth comes.
    await standin.control.queueFailure({ path: "/files/init", delayMs: 400, count: 3 });
    const sources = Array.from({ length: 4 }, (_, i) => file(random_bytes(3 * CHUNK_SIZE + i), `b${i}.bin`));
    const jobs = sources.map((s) => h.manager.enqueue({ conversationId: DIRECT_AB, sources: [s] }));
    await until(() => h.records().length === 4 && h.records().filter((r) => r.status === "上传中").length === 3, "three running");
    expect(h.records().find((r) => r.filename === "b3.bin")?.status).toBe("等待发送");
    await Promise.all(jobs);
    await until(() => h.sent.length === 8, "four placeholders and four messages");
    const stats = await standin.control.storageStats();
    const peaks = Object.values(stats.peakConcurrentPutsByFile);
    expect(peaks).toHaveLength(4);
    expect(Math.max(...peaks)).toBeLessThanOrEqual(5);
    expect(stats.peakConcurrentPuts).toBeLessThanOrEqual(6);
  }, 60_000);
});

describe("cancelling", () => {
  it("cancelling one member drops every unfinished file of its batch and leaves no record", async () => {
    const h = harness();
    const big = file(random_bytes(4 * CHUNK_SIZE), "a.bin");
    const small = file(random_bytes(100), "b.bin");
    // The second member's upload is held at its status read until the first is cancelled.
    await standin.control.queueFailure({ path: "/files/*/upload-status", delayMs: 1_500, count: 2 });
    const job = h.manager.enqueue({ conversationId: DIRECT_AB, sources: [big, small] });
    await until(() => stored().length === 1, "the first member's session");
    const file_id = stored()[0]!.init.id;
    h.record(h.records()[1]!.id)!.cancel();
    await job;
    expect(h.records()).toEqual([]);
    expect(stored()).toEqual([]);
    await until(async () => (await standin.control.counters())[`DELETE /files/${file_id}`] === 1, "the DELETE");
    const placeholder = h.sent[0]!;
    const live = (await api_request(`/conversations/${DIRECT_AB}/attachment-updates`, { method: "POST", body: { ids: [placeholder.id] } })) as { messages: MessageRecord[] };
    expect(live.messages[0]!.files.map((f) => f.chunkCount)).toEqual([1, 1]);
    expect(message_posts(h.calls)).toHaveLength(1);
  });

  it("a deletion of the placeholder cancels the tasks of that message", async () => {
    const h = harness();
    await standin.control.queueFailure({ path: "/files/*/upload-status", delayMs: 1_000 });
    const job = h.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(random_bytes(10), "x.bin")], clientMessageId: "8b1c7c1e-9d40-4c55-8f77-61bd3c0b2a11" });
    await until(() => h.sent.length === 1 && stored().length === 1, "the placeholder and the session");
    h.manager.discard_deleted_message(h.sent[0]!.id);
    await job;
    expect([h.records(), stored(), message_posts(h.calls).length]).toEqual([[], [], 1]);
  });
});

describe("failures", () => {
  it("a final post answered 500 is retried after 2, 4, 8, 16, 32, 60, 60 s; one answered 400 waits for the user", async () => {
    let now = 1_000_000;
    let failing = 8;
    const h = harness({
      now: () => now,
      fail: (call) => (call.body?.fileIds && failing-- > 0 ? new ApiError(500, "HTTP_500") : null),
    });
    await h.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(random_bytes(10), "r.bin")] });
    const finals = () => message_posts(h.calls).filter((c) => c.body?.fileIds).length;
    expect([finals(), h.record()?.status]).toEqual([1, "失败"]);
    for (const [n, delay] of [2, 4, 8, 16, 32, 60, 60].entries()) {
      now += delay * 1000 - 1;
      h.manager.retry_failed(false);
      await new Promise((r) => setTimeout(r, 30));
      expect(finals(), `not before ${delay} s`).toBe(n + 1);
      now += 1;
      h.manager.retry_failed(false);
      await until(() => finals() === n + 2 && h.record()?.status === "失败", `retry ${n + 1}`);
    }
    failing = 0;
    now += 60_000;
    h.manager.retry_failed(false);
    await until(() => h.sent.length === 2, "the message");

    let refuse = true;
    const user = harness({ now: () => now, fail: (call) => (call.body?.fileIds && refuse ? new ApiError(400, "invalid_request") : null) });
    await user.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(random_bytes(10), "s.bin")] });
    now += 3_600_000;
    user.manager.retry_failed(true);
    await new Promise((r) => setTimeout(r, 50));
    expect(message_posts(user.calls).filter((c) => c.body?.fileIds)).toHaveLength(1);
    refuse = false;
    user.record()!.retry();
    await until(() => user.sent.length === 2, "the user's retry");
  }, 60_000);

  it("storage loses a chunk before the confirmation: missing_chunks, the status read again and that chunk PUT again", async () => {
    // The first confirmation meets a service failure; meanwhile storage loses chunk 1.
    await standin.control.queueFailure({ path: "/files/*/complete", status: 503 });
    const h = harness();
    const data = random_bytes(2 * CHUNK_SIZE + 10);
    await h.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(data, "m.bin")] });
    expect(h.record()?.status).toBe("失败");
    const file_id = stored()[0]!.init.id;
    expect(await puts(file_id)).toEqual([0, 1, 2]);
    await standin.control.dropStoredChunk(file_id, 1);
    h.record()!.retry();
    await until(() => h.sent.length === 2, "the message");
    const statuses = h.calls.filter((c) => c.path.endsWith("/upload-status"));
    const completes = h.calls.filter((c) => c.path.endsWith("/complete"));
    expect([statuses.length, completes.length]).toEqual([2, 3]);
    expect(await puts(file_id), "only the lost chunk is sent again").toEqual([0, 1, 1, 2]);
    expect(await standin.control.fileDigest(file_id)).toBe(digest(data));
  });

  it.each<[string, (file_id: string) => Promise<void>, string]>([
    [
      "a day without activity (upload_expired)",
      async () => {
        // Sessions end with the clock moved a day: sign in again there.
        await standin.control.setClockOffset(24 * 60 * 60 * 1000 + 60_000);
        const a = await standin.signIn("10001", "demo-password-1");
        set_session_access(a.accessToken, a.sessionId);
      },
      "上传任务已超过24小时未续传，请重新上传文件",
    ],
    ["the service's new chunk layout", async (file_id) => standin.control.setChunkLayout(file_id, 4 * 1024 * 1024), "上传分片配置已变化，请重新发送文件"],
  ])("%s gives its text", async (_name, arrange, text) => {
    // The first status read meets a service failure; the retry finds the service changed.
    await standin.control.queueFailure({ path: "/files/*/upload-status", status: 503 });
    const h = harness();
    try {
      await h.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(random_bytes(100), "e.bin")] });
      expect(h.record()?.status).toBe("失败");
      await arrange(stored()[0]!.init.id);
      await h.manager.retry(h.manager.task(h.record()!.id)!);
      expect(h.record()?.error).toBe(text);
      expect(h.calls.filter((c) => c.path.endsWith("/upload-status")).length).toBe(2);
    } finally {
      h.manager.dispose();
      await standin.control.setClockOffset(0);
    }
  });

  it("a retry asked for while the task runs (a click on the row as drawn a moment before) is taken when that run fails", async () => {
    // The confirmation is answered late with a refusal the schedule never retries by itself.
    await standin.control.queueFailure({ path: "/files/*/complete", status: 400, code: "invalid_request", delayMs: 400 });
    const h = harness();
    const job = h.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(random_bytes(100), "点击.bin")] });
    await until(() => h.calls.some((c) => c.path.endsWith("/complete")), "the confirmation asked");
    h.record()!.retry();
    await job;
    await until(() => h.sent.length === 2, "the message after the asked-for retry", 5_000);
    expect(h.calls.filter((c) => c.path.endsWith("/complete"))).toHaveLength(2);
  });

  it("a wrong digest is refused with blake3_mismatch and the task fails", async () => {
    const h = harness({
      fail: (call) => {
        if (call.path.endsWith("/complete")) call.body!.blake3 = digest(new Uint8Array([1, 2, 3]));
        return null;
      },
    });
    await h.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(random_bytes(100), "w.bin")] });
    expect([h.record()?.status, h.sent.length]).toEqual(["失败", 1]);
    expect(message_posts(h.calls)).toHaveLength(1);
  });
});

describe("stored sessions and their keys", () => {
  it("no stored value holds the file key; another user never reads the records; a 25-hour-old record goes with its DELETE", async () => {
    let now = Date.now();
    const h = harness({ now: () => now, fail: (call) => (call.path.endsWith("/complete") ? new TypeError("网络错误") : null) });
    await h.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(random_bytes(100), "k.bin")] });
    const init = inits(h.calls)[0]!.body!;
    const key_text = init.fileKey as string;
    expect(local.size).toBeGreaterThan(0);
    for (const [name, value] of local) expect(value.includes(key_text), name).toBe(false);
    const record = stored()[0]!;
    expect(record.ownerId).toBe(user_id);
    const opened = await browser_key_sealer.open(user_id, record.init.id, record.crypto.sealedKey);
    expect(to_base64url(opened!)).toBe(key_text);
    expect(await browser_key_sealer.open("someone-else", record.init.id, record.crypto.sealedKey)).toBeNull();
    expect(await browser_key_sealer.open(user_id, "another-file", record.crypto.sealedKey)).toBeNull();

    const other = harness({ userId: "ffffffff-0000-4000-8000-00000000000b" } as Partial<UploadManagerDeps>);
    await other.manager.restore();
    expect([other.records(), other.calls]).toEqual([[], []]);

    now += 25 * 3600_000;
    const later = harness({ now: () => now });
    await later.manager.restore();
    expect(later.records()).toEqual([]);
    expect(stored()).toEqual([]);
    await until(() => later.calls.some((c) => c.method === "DELETE" && c.path === `/files/${record.init.id}`), "the DELETE");
  });

  it("a key that no longer opens: the session is dropped with its DELETE and the task needs its file", async () => {
    const h = harness({ fail: (call) => (call.path.endsWith("/complete") ? new TypeError("网络错误") : null) });
    await h.manager.enqueue({ conversationId: DIRECT_AB, sources: [file(random_bytes(100), "q.bin")] });
    const record = stored()[0]!;
    local.set(UPLOAD_SESSIONS_KEY, JSON.stringify([{ ...record, crypto: { ...record.crypto, sealedKey: "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" } }]));
    const later = harness();
    await later.manager.restore();
    expect(later.record()?.status).toBe("失败");
    expect(later.manager.task(later.record()!.id)?.needsSource).toBe(true);
    expect(stored()).toEqual([]);
    expect(later.calls.filter((c) => c.method === "DELETE").map((c) => c.path)).toEqual([`/files/${record.init.id}`]);
  });
});

it("shows its user texts as written", () => {
  expect(texts.phaseWaitingOthers).toBe("等待其余附件上传");
});
