// Local copies of files the service no longer grants: ids are queued (deleted or recalled
// messages, expired descriptors) and checked against GET /files/<id>/access; a file no longer
// accessible loses its memory copy, checkpoints, session record and cached copy.
import { api_request } from "../../service/client/api";
import { current_session_id } from "../../service/client/session-state";
import { deleted_files } from "../deleted-files";
import { memory_file_cache } from "../memory-file-cache";
import { clear_checkpoints } from "./checkpoint-store";
import { drop_download_session } from "./session-records";
import { run_cached_file_action } from "./shell-adapters";

export const cleanup_queue_key = (user_id: string) => `quorvin:pending-file-cleanup:${user_id}`;
/** An id still accessible this long after it was queued is dropped (it was not deleted after all). */
export const CLEANUP_KEEP_MS = 24 * 60 * 60 * 1000;
export const CLEANUP_QUEUE_LIMIT = 1_000;
/** A failed check waits this long before the next try, doubling up to the cap. */
export const CLEANUP_RETRY_MS = 60_000;
export const CLEANUP_RETRY_CAP_MS = 60 * 60 * 1000;

interface Entry {
  id: string;
  queuedAt: number;
  failures: number;
  retryAt: number;
}

export interface CleanupDeps {
  now: () => number;
  access: (file_id: string) => Promise<{ accessible?: unknown }>;
  remove_local: (user_id: string, file_id: string) => Promise<void>;
  session_id: () => string | undefined;
}

const default_deps: CleanupDeps = {
  now: () => Date.now(),
  access: (file_id) => api_request(`/files/${encodeURIComponent(file_id)}/access`) as Promise<{ accessible?: unknown }>,
  remove_local: async (user_id, file_id) => {
    drop_download_session(file_id);
    await clear_checkpoints(file_id).catch(() => undefined);
    await run_cached_file_action("delete", user_id, file_id);
  },
  session_id: current_session_id,
};

const memory = new Map<string, Entry[]>();
const runs = new Map<string, Promise<void>>();

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Stored ids may be plain strings (older pages) or entries. */
function load(user_id: string, now: number): Entry[] {
  const kept = memory.get(user_id) ?? [];
  let stored: unknown = [];
  try {
    stored = JSON.parse(storage()?.getItem(cleanup_queue_key(user_id)) ?? "[]");
  } catch {
    stored = null;
  }
  if (!Array.isArray(stored)) {
    console.warn("读取附件清理队列失败，使用内存队列");
    return kept;
  }
  const merged = new Map(kept.map((e) => [e.id, e]));
  for (const item of stored) {
    const entry: Entry | null =
      typeof item === "string" && item !== ""
        ? { id: item, queuedAt: now, failures: 0, retryAt: 0 }
        : item && typeof item === "object" && typeof item.id === "string" && item.id !== ""
          ? { id: item.id, queuedAt: Number(item.queuedAt) || now, failures: Number(item.failures) || 0, retryAt: Number(item.retryAt) || 0 }
          : null;
    if (entry && !merged.has(entry.id)) merged.set(entry.id, entry);
  }
  return [...merged.values()];
}

function save(user_id: string, entries: Entry[]): void {
  const bounded = entries.slice(-CLEANUP_QUEUE_LIMIT);
  memory.set(user_id, bounded);
  try {
    const store = storage();
    if (!store) throw new Error("localStorage is unavailable");
    store.setItem(cleanup_queue_key(user_id), JSON.stringify(bounded));
  } catch {
    console.warn("保存附件清理队列失败，保留内存任务");
  }
}

export function pending_file_cleanup(user_id: string): string[] {
  return load(user_id, Date.now()).map((e) => e.id);
}

export function queue_file_cleanup(user_id: string, ids: readonly string[], deps: Pick<CleanupDeps, "now"> = default_deps): void {
  const now = deps.now();
  const entries = load(user_id, now);
  const known = new Set(entries.map((e) => e.id));
  for (const id of ids) {
    if (typeof id !== "string" || id === "" || known.has(id)) continue;
    known.add(id);
    entries.push({ id, queuedAt: now, failures: 0, retryAt: 0 });
  }
  save(user_id, entries);
}

/** One run per user at a time; stops when the account session changes. */
export function run_file_cleanup(user_id: string, deps: CleanupDeps = default_deps): Promise<void> {
  const running = runs.get(user_id);
  if (running) return running;
  const run = cleanup_pass(user_id, deps).finally(() => runs.delete(user_id));
  runs.set(user_id, run);
  return run;
}

async function cleanup_pass(user_id: string, deps: CleanupDeps): Promise<void> {
  const session = deps.session_id();
  if (!session || !memory_file_cache.capture(session)) return;
  const still = () => deps.session_id() === session && memory_file_cache.capture(session) !== null;
  const now = deps.now();
  for (const entry of load(user_id, now)) {
    if (!still()) return;
    if (entry.retryAt > now) continue;
    let done = false;
    try {
      const reply = await deps.access(entry.id);
      if (!still()) return;
      if (reply?.accessible === false) {
        deleted_files.add(user_id, entry.id);
        memory_file_cache.remove(entry.id, user_id);
        await deps.remove_local(user_id, entry.id);
        done = true;
      } else if (now - entry.queuedAt >= CLEANUP_KEEP_MS) {
        done = true;
      }
    } catch (error) {
      console.warn("清理附件缓存失败，保留任务等待重试", error);
      entry.failures += 1;
      entry.retryAt = now + Math.min(CLEANUP_RETRY_CAP_MS, CLEANUP_RETRY_MS * 2 ** (entry.failures - 1));
    }
    const current = load(user_id, now);
    save(user_id, done ? current.filter((e) => e.id !== entry.id) : current.map((e) => (e.id === entry.id ? entry : e)));
  }
}

/** Test hook. */
export function forget_cleanup_state(): void {
  memory.clear();
  runs.clear();
}
