// The remembered login and the store that keeps it (the credential store on the desktop).

export interface RememberedLogin {
  refreshToken: string;
  sessionId: string;
  rememberedUntil: string;
}

export interface SessionStore {
  load(): Promise<RememberedLogin | null>;
  /** A record writes it; null clears it. */
  save(record: RememberedLogin | null): Promise<void>;
}

export function is_remembered_login(value: unknown): value is RememberedLogin {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  return typeof v.refreshToken === "string" && typeof v.sessionId === "string" && typeof v.rememberedUntil === "string";
}

/** What a store failure is reported as: a fixed text and the failing operation, never the record. */
export interface StoreFailure {
  operation: "load" | "save" | "clear";
  message: string;
}

type StoreFailureListener = (failure: StoreFailure) => void;
const failure_listeners = new Set<StoreFailureListener>();

export function on_session_store_failure(listener: StoreFailureListener): () => void {
  failure_listeners.add(listener);
  return () => {
    failure_listeners.delete(listener);
  };
}

const failure_messages: Record<StoreFailure["operation"], string> = {
  load: "读取记住的登录失败",
  save: "保存记住的登录失败，将在下次刷新时重试",
  clear: "清除记住的登录失败",
};

export function report_store_failure(operation: StoreFailure["operation"]): void {
  const failure = { operation, message: failure_messages[operation] };
  // The store's own error text is not passed on: it could echo what was being written.
  console.warn(`讯岚：${failure.message}`);
  for (const listener of [...failure_listeners]) listener(failure);
}

/** What the user is told when the system's credential store (the keyring) cannot be used. */
export const CREDENTIAL_STORE_UNREADABLE = "无法读取系统凭据存储中保存的登录，请解锁后重试。";

/**
 * A failure of the session store (on the desktop the system's credential store): told apart from
 * network failures. It keeps the store's own text and never anything of the record.
 */
export class CredentialStoreError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CredentialStoreError";
  }
}

export function is_credential_store_error(error: unknown): error is CredentialStoreError {
  return error instanceof CredentialStoreError;
}

/** The store's failure as a `CredentialStoreError`; the shell rejects with its text as a string. */
export function credential_store_error(error: unknown): CredentialStoreError {
  if (is_credential_store_error(error)) return error;
  if (typeof error === "string") return new CredentialStoreError(error);
  if (error instanceof Error && error.message) return new CredentialStoreError(error.message);
  return new CredentialStoreError(String(error));
}
