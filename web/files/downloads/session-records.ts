// Unfinished downloads across a reload (localStorage `quorvin-file-download-sessions`): a file
// message finds its record and offers a retry from the checkpointed chunks.

export const DOWNLOAD_SESSIONS_KEY = "quorvin-file-download-sessions";

export interface DownloadSessionRecord {
  id: string;
  conversationId: string;
  filename: string;
  size: number;
  transferred: number;
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function read_download_sessions(): DownloadSessionRecord[] {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(DOWNLOAD_SESSIONS_KEY) ?? "[]");
    return Array.isArray(parsed) ? (parsed.filter((r) => r && typeof r === "object" && typeof r.id === "string") as DownloadSessionRecord[]) : [];
  } catch {
    return [];
  }
}

function write_all(records: DownloadSessionRecord[]): void {
  try {
    storage()?.setItem(DOWNLOAD_SESSIONS_KEY, JSON.stringify(records));
  } catch {
    // A full or missing storage only loses the resume hint.
  }
}

export function write_download_session(record: DownloadSessionRecord): void {
  write_all([...read_download_sessions().filter((r) => r.id !== record.id), record]);
}

export function drop_download_session(id: string): void {
  left.delete(id);
  const records = read_download_sessions();
  if (records.some((r) => r.id === id)) write_all(records.filter((r) => r.id !== id));
}

export function find_download_session(id: string, size: number): DownloadSessionRecord | null {
  return read_download_sessions().find((r) => r.id === id && r.size === size) ?? null;
}

// Downloads stopped because their message left the screen (the conversation was left), for this
// page only: their record reads as paused, not failed. After a reload a record reads as failed.
const left = new Set<string>();

export function note_download_left(id: string): void {
  left.add(id);
}

export function forget_download_left(id: string): void {
  left.delete(id);
}

export const download_left = (id: string): boolean => left.has(id);
