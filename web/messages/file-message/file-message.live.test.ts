// A file message's download across a reload, against a private stand-in service and its storage,
// with the shell's attachment cache in memory behind the fake shell.
import "fake-indexeddb/auto";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { ControlFile, Standin } from "../../../tools/standin/client";
import { install_fake_shell } from "../../bridge/native-bridge.fake";
import { set_service_base_url } from "../../service/client/config";
import { set_session_access, set_session_user_id } from "../../service/client/session-state";
import { attachment } from "../model/test-records";
import { FakeAttachmentCache } from "../../files/testing/fake-attachment-cache";
import { memory_file_cache } from "../../files/memory-file-cache";
import { CHUNK_SIZE } from "../../files/transfers/chunk-layout";
import { read_checkpoint } from "../../files/downloads/checkpoint-store";
import type { DownloadAccount } from "../../files/downloads/download-attachment";
import { clear_local_cache } from "../../files/local-cache";
import { FileMessageController } from "./file-message-controller";

const local = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (key: string) => local.get(key) ?? null,
  setItem: (key: string, value: string) => void local.set(key, String(value)),
  removeItem: (key: string) => void local.delete(key),
});
vi.stubGlobal("window", new EventTarget());
let urls = 0;
URL.createObjectURL = () => `blob:test/${++urls}`;
URL.revokeObjectURL = () => {};

const client_path = fileURLToPath(new URL("../../../tools/standin/client.ts", import.meta.url));
const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
const shell = install_fake_shell({ handled_only: true });
const cache = new FakeAttachmentCache(shell);
let standin: Standin;
let account: DownloadAccount;

beforeAll(async () => {
  const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../../tools/standin/client");
  standin = await startStandin();
  set_service_base_url(standin.url);
  const b = await standin.signIn("10002", "demo-password-2");
  set_session_access(b.accessToken, b.sessionId);
  set_session_user_id(b.user.id);
  account = { userId: b.user.id, sessionId: b.sessionId, deviceId: b.deviceId };
  memory_file_cache.set_session({ sessionId: account.sessionId, userId: account.userId });
}, 90_000);
afterAll(async () => {
  shell.uninstall();
  await standin?.stop();
});

async function gets(file: string): Promise<number[]> {
  const stats = await standin.control.storageStats();
  return Object.entries(stats.requests)
    .filter(([k]) => k.startsWith(`GET ${file}/`))
    .flatMap(([k, n]) => Array<number>(n).fill(Number(k.split("/")[1])))
    .sort((a, b) => a - b);
}

describe("a file message across a reload", () => {
  it("shows the unfinished download as failed at its saved progress, and the retry fetches only the missing chunks", async () => {
    const seeded: ControlFile = await standin.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: "视频.mp4", size: 4 * CHUNK_SIZE + 1, mime: "video/mp4", seed: "reload", complete: true });
    const file = attachment({ id: seeded.id, conversationId: DIRECT_AB, filename: "视频.mp4", mime: "video/mp4", size: seeded.size, chunkCount: 5 });
    await standin.control.storageFault({ fileId: seeded.id, op: "get", fromChunk: 3, status: 404, count: -1 });
    const first = new FileMessageController(file, { account, own: false });
    const unmount = first.mount();
    await expect(first.load(false)).rejects.toThrow("无法读取文件分片");
    expect(first.state.failed).toBe(true);
    unmount();

    // The page reloads: memory is gone, the session record and the checkpoints stay.
    memory_file_cache.set_session(null);
    memory_file_cache.set_session({ sessionId: account.sessionId, userId: account.userId });
    // Chunks fetch side by side, so how many were checkpointed before chunk 3's refusal ended the
    // run depends on timing (none, when the refusal came first); the retry must fetch exactly the rest.
    const kept: number[] = [];
    for (let i = 0; i < 5; i++) if (await read_checkpoint(account.userId, seeded.id, i)) kept.push(i);
    expect(kept).not.toContain(3);
    const saved = JSON.parse(local.get("quorvin-file-download-sessions")!)[0].transferred as number;
    const again = new FileMessageController(file, { account, own: false });
    again.mount();
    expect([again.state.failed, again.state.progress]).toEqual([true, saved / (4 * CHUNK_SIZE + 1)]);

    await standin.control.clearStorageFaults();
    await standin.control.resetStorageStats();
    await again.resume();
    expect(again.state.failed).toBe(false);
    expect(again.state.blob?.size).toBe(4 * CHUNK_SIZE + 1);
    expect(await gets(seeded.id)).toEqual([0, 1, 2, 3, 4].filter((i) => !kept.includes(i)));
    expect(cache.file(account.userId, seeded.id)?.length).toBe(4 * CHUNK_SIZE + 1);
    expect(local.get("quorvin-file-download-sessions")).toBe("[]");
  }, 120_000);
});

describe("a cache clear under the open conversation", () => {
  it("draws the shown pictures again after it; one loading during it does not fail", async () => {
    const picture = async (size: number, seed: string) => {
      const seeded = await standin.control.createFile({ conversationId: DIRECT_AB, uploader: "10001", filename: `${seed}.png`, size, mime: "image/png", seed, complete: true });
      return new FileMessageController(attachment({ id: seeded.id, conversationId: DIRECT_AB, filename: `${seed}.png`, mime: "image/png", size: seeded.size, chunkCount: Math.ceil(size / CHUNK_SIZE), imageWidth: 40, imageHeight: 30 }), { account, own: false });
    };
    const shown = await picture(1000, "shown");
    const loading = await picture(3 * CHUNK_SIZE, "loading");
    const stops = [shown.mount(), loading.mount()];
    try {
      await shown.load(true);
      const failures: string[] = [];
      loading.subscribe(() => void (loading.state.failed && failures.push(loading.state.error)));
      // The clear's own events reach this listener before the call returns: start it once.
      let cleared: Promise<void> | null = null;
      let started = false;
      loading.subscribe(() => {
        if (loading.state.progress <= 0 || started) return;
        started = true;
        cleared = clear_local_cache(account.userId);
      });
      void loading.load(true).catch(() => undefined);
      await vi.waitFor(() => expect(cleared).not.toBeNull(), { timeout: 30_000 });
      expect(shown.state.blob).toBeNull();
      await cleared;
      await vi.waitFor(() => expect([shown.state.blob?.size, loading.state.blob?.size]).toEqual([1000, 3 * CHUNK_SIZE]), { timeout: 60_000 });
      expect(failures).toEqual([]);
      expect(cache.file(account.userId, shown.file.id)?.length).toBe(1000);
    } finally {
      for (const stop of stops) stop();
    }
  }, 120_000);
});
