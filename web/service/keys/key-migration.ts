// The migration pass after each sign-in: every legacy file key this installation can open is handed
// to the service ahead of any download, one at a time and spaced out so the service is not loaded.
import { api_request } from "../client/api";
import { is_api_error } from "../client/api-error";
import { to_base64url } from "../client/base64url";
import { build_key_ring, unwrap_file_key_envelope, wipe_key_ring, type FileKeyRecord } from "./file-keys";
import { api_path, is_valid_id } from "../client/ids";
import { sleep } from "../client/timeout";

export interface MigrationCounts {
  /** Keys the service accepted in this pass. */
  migrated: number;
  /** Files whose key did not open, or whose hand-over was refused for a reason that does not stop the pass. */
  pending: number;
}

export interface MigrationOptions {
  /** The session the pass belongs to; requests fail once another session is current. */
  sessionId?: string;
  /** The account whose recovered keys join the ring; the signed-in user by default. */
  userId?: string;
}

export const migration_start_cursor = "00000000-0000-0000-0000-000000000000";
/** Pause after each opened key, whatever the service answered. */
export const migration_spacing_ms = 550;
export const migration_cursor_stuck = "文件密钥迁移游标未推进";
export const migration_page_invalid = "文件密钥迁移列表格式无效";
// Statuses after which further hand-overs would only be refused too.
const stop_statuses = new Set([401, 429, 503]);

interface MigrationPage {
  files: unknown[];
  hasMore: boolean;
  nextCursor: string;
}

function page_of(reply: unknown): MigrationPage {
  if (!reply || typeof reply !== "object" || !Array.isArray((reply as { files?: unknown }).files)) {
    throw new Error(migration_page_invalid);
  }
  const page = reply as { files: unknown[]; hasMore?: unknown; nextCursor?: unknown };
  return {
    files: page.files,
    hasMore: page.hasMore === true,
    nextCursor: typeof page.nextCursor === "string" ? page.nextCursor : "",
  };
}

function file_id(file: unknown): string | null {
  const id = file && typeof file === "object" ? (file as { id?: unknown }).id : undefined;
  return is_valid_id(id) ? id : null;
}

/**
 * One pass over the service's list of files still waiting for their key. Ends with the counts, or
 * fails when the list cannot be read, a hand-over is refused with a stop status, the cursor does
 * not advance, or the signal fires during a request.
 */
export async function migrate_file_keys(
  device_id: string,
  signal: AbortSignal,
  options: MigrationOptions = {},
): Promise<MigrationCounts> {
  const ring = await build_key_ring(device_id, options.userId);
  const counts: MigrationCounts = { migrated: 0, pending: 0 };
  const call = { signal, expectedSessionId: options.sessionId };
  try {
    let cursor = migration_start_cursor;
    while (!signal.aborted) {
      const page = page_of(await api_request(api_path`/files/key-migration?after=${cursor}`, call));
      for (const file of page.files) {
        if (signal.aborted) return counts;
        const id = file_id(file);
        let key: Uint8Array | null = null;
        if (id !== null) key = await unwrap_file_key_envelope(file as FileKeyRecord, ring).catch(() => null);
        if (id === null || key === null) {
          counts.pending += 1;
          continue;
        }
        try {
          await api_request(api_path`/files/${id}/key`, { ...call, method: "PUT", body: { fileKey: to_base64url(key) } });
          counts.migrated += 1;
        } catch (error) {
          if (signal.aborted || (is_api_error(error) && stop_statuses.has(error.status))) throw error;
          counts.pending += 1;
        } finally {
          key.fill(0);
        }
        // Not cut short by the signal: the next file sees it.
        await sleep(migration_spacing_ms);
      }
      if (!page.hasMore || page.nextCursor === "") break;
      if (!(page.nextCursor > cursor)) throw new Error(migration_cursor_stuck);
      cursor = page.nextCursor;
    }
    return counts;
  } finally {
    wipe_key_ring(ring);
  }
}
