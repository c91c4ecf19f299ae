// The page's transfer status records (downloads and uploads, read by the conversation view and
// the update guard) and the busy tokens that mark an operation in progress.

export type TransferStatusWord = "等待发送" | "上传中" | "已暂停" | "下载中" | "已完成" | "已取消" | "失败" | (string & {});

export interface TransferStatus {
  id: string;
  conversationId: string;
  filename: string;
  size: number;
  transferred: number;
  speed: number;
  status: TransferStatusWord;
  outgoing: boolean;
  background?: boolean;
  persistent?: boolean;
  [field: string]: unknown;
}

/** A finished record (other than a persistent failure) is removed this long after it finished. */
export const FINISHED_RECORD_MS = 5_000;

const ACTIVE_STATUSES: ReadonlySet<string> = new Set(["上传中", "下载中", "等待发送", "已暂停", "连接中", "传输中"]);

/** A job still under way (paused included): it holds back an update and, unless in the background, the app lock. */
export function transfer_status_active(record: Pick<TransferStatus, "status">): boolean {
  return ACTIVE_STATUSES.has(record.status);
}

export interface StatusTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const page_timers: StatusTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class TransferStatusStore {
  private readonly records = new Map<string, TransferStatus>();
  private readonly removals = new Map<string, unknown>();
  private readonly listeners = new Set<() => void>();
  private current: readonly TransferStatus[] = [];

  constructor(private readonly timers: StatusTimers = page_timers) {}

  put(record: TransferStatus): void {
    this.cancel_removal(record.id);
    this.records.set(record.id, record);
    this.changed();
  }

  merge(partial: Partial<TransferStatus> & { id: string }): void {
    const held = this.records.get(partial.id);
    this.put((held ? { ...held, ...partial } : partial) as TransferStatus);
  }

  finish(id: string, status: TransferStatusWord, extra: Partial<TransferStatus> = {}): void {
    const held = this.records.get(id);
    if (!held) return;
    const record = { ...held, ...extra, id, status } as TransferStatus;
    this.put(record);
    if (status === "失败" && record.persistent === true) return;
    this.removals.set(
      id,
      this.timers.setTimeout(() => {
        this.removals.delete(id);
        this.remove(id);
      }, FINISHED_RECORD_MS),
    );
  }

  remove(id: string): void {
    this.cancel_removal(id);
    if (this.records.delete(id)) this.changed();
  }

  /** A new array after every change, in insertion order. */
  list(): readonly TransferStatus[] {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private cancel_removal(id: string): void {
    const timer = this.removals.get(id);
    if (timer === undefined) return;
    this.timers.clearTimeout(timer);
    this.removals.delete(id);
  }

  private changed(): void {
    this.current = [...this.records.values()];
    for (const listener of [...this.listeners]) listener();
  }
}

export class BusyTokens {
  private readonly tokens = new Set<symbol>();
  private readonly listeners = new Set<() => void>();

  /** Holds a fresh token; the returned release may be called any number of times. */
  acquire(): () => void {
    const token = Symbol("busy");
    this.tokens.add(token);
    this.notify();
    return () => {
      if (this.tokens.delete(token)) this.notify();
    };
  }

  held(): boolean {
    return this.tokens.size > 0;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

const statuses = new TransferStatusStore();
const busy = new BusyTokens();

// The page's store and tokens, by the operations' names.
export const transfer_status_put = (record: TransferStatus) => statuses.put(record);
export const transfer_status_merge = (partial: Partial<TransferStatus> & { id: string }) => statuses.merge(partial);
export const transfer_status_finish = (id: string, status: TransferStatusWord, extra?: Partial<TransferStatus>) => statuses.finish(id, status, extra);
export const transfer_status_remove = (id: string) => statuses.remove(id);
export const transfer_status_list = () => statuses.list();
export const transfer_status_subscribe = (listener: () => void) => statuses.subscribe(listener);
export const acquire_busy_token = () => busy.acquire();
export const has_busy_operation = () => busy.held();
export const subscribe_busy = (listener: () => void) => busy.subscribe(listener);
