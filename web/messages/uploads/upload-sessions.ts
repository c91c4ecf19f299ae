// The stored upload sessions (localStorage `quorvin-file-upload-sessions`): what a resumed upload
// needs after a reload, at most one record per file. The file key is never stored in the clear:
// the record holds it sealed for its owner and file (upload-keys.ts).

export const UPLOAD_SESSIONS_KEY = "quorvin-file-upload-sessions";
/** A record untouched this long belongs to an upload the service has dropped already. */
export const UPLOAD_SESSION_IDLE_MS = 24 * 60 * 60 * 1000;

export interface StoredBatchMember {
  id: string;
  filename: string;
  size: number;
  mime: string;
  image?: { imageWidth: number; imageHeight: number; imagePreview: string };
  video?: boolean;
}

export interface StoredBatch {
  clientMessageId: string;
  text: string;
  members: StoredBatchMember[];
}

/** An upload session at the service: its chunk layout and how far the source was verified. */
export interface UploadSessionState {
  init: { id: string; chunkSize: number; chunkCount: number };
  plainChunkHashes: string[];
  verifiedChunks: number;
  prefixDigest: string;
  digest: string;
  completed: boolean;
  clientImageValidated: boolean;
  mime: string;
}

/** A stored session: its state, the key sealed, and the task it belongs to. */
export interface UploadSessionRecord extends UploadSessionState {
  /** `sealedKey`: the file key sealed for (owner, file); prefix base64url. */
  crypto: { sealedKey: string; noncePrefix: string; envelopes: never[] };
  batch: StoredBatch | null;
  progressId: string;
  placeholderMessageId: string;
  conversationId: string;
  clientMessageId: string;
  quoteMessageId: string | null;
  voiceDurationMs: number | null;
  soundKey: string;
  ownerId: string;
  filename: string;
  size: number;
  /** Milliseconds of the last write. */
  touchedAt: number;
}

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const is_record = (value: unknown): value is UploadSessionRecord => {
  if (!value || typeof value !== "object") return false;
  const r = value as Record<string, unknown>;
  const init = r.init as Record<string, unknown> | undefined;
  const crypto = r.crypto as Record<string, unknown> | undefined;
  return (
    typeof init?.id === "string" &&
    typeof init.chunkSize === "number" &&
    typeof init.chunkCount === "number" &&
    typeof crypto?.sealedKey === "string" &&
    typeof crypto.noncePrefix === "string" &&
    Array.isArray(r.plainChunkHashes) &&
    typeof r.ownerId === "string" &&
    typeof r.conversationId === "string" &&
    typeof r.progressId === "string"
  );
};

export class UploadSessionStore {
  constructor(private readonly storage: () => KeyValueStorage | null) {}

  /** Every well-formed record; unparsable content counts as empty. */
  all(): UploadSessionRecord[] {
    try {
      const text = this.storage()?.getItem(UPLOAD_SESSIONS_KEY);
      const parsed: unknown = text ? JSON.parse(text) : [];
      return Array.isArray(parsed) ? parsed.filter(is_record) : [];
    } catch {
      return [];
    }
  }

  /** The user's records only. */
  of(owner_id: string): UploadSessionRecord[] {
    return this.all().filter((r) => r.ownerId === owner_id);
  }

  /** Replaces the record of the same file (appended at the end); a failed write is ignored. */
  put(record: UploadSessionRecord): void {
    this.write([...this.all().filter((r) => r.init.id !== record.init.id), record]);
  }

  remove(file_id: string): void {
    const all = this.all();
    const rest = all.filter((r) => r.init.id !== file_id);
    if (rest.length !== all.length) this.write(rest);
  }

  private write(records: UploadSessionRecord[]): void {
    try {
      this.storage()?.setItem(UPLOAD_SESSIONS_KEY, JSON.stringify(records));
    } catch {
      // Quota or a storage switched off: the upload goes on without being resumable.
    }
  }
}

export const page_storage = (): KeyValueStorage | null => {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
};
