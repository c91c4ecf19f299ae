// The per-conversation drafts of the composer: text, attachments, files still being checked and
// one notice line. Draft texts survive an interface update through sessionStorage; attachments
// never do. Plain data: the hook (use-draft-store.ts) adapts it to React.
import { uuid_v4 } from "../../bridge/uuid";
import { is_duplicate_file, read_whole_file } from "../../files/intake/digest";
import { check_file_size } from "../../files/transfers/chunk-layout";
import { attachment_previews, make_image_preview, VIDEO_PLACEHOLDER, video_preview } from "../../files/intake/previews";
import { is_native_source, type FileSource } from "../../files/intake/sources";
import type { DraftAttachment } from "../model/chat-core-seams";
import { error_text } from "../model/error-text";

export type { DraftAttachment };

export type NoticeKind = "info" | "error";

export interface DraftState {
  readonly text: string;
  readonly attachments: readonly DraftAttachment[];
  readonly checking: number;
  readonly notice: string;
  readonly noticeVersion: number;
  readonly noticeKind: NoticeKind;
}

export interface DraftStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** What `add` needs of the page: previews and object URLs (tests pass their own). */
export interface DraftIntakeDeps {
  image_preview(source: FileSource, blob: Blob, url: string): Promise<void>;
  video_preview(source: FileSource, blob: Blob): Promise<void>;
  create_url(blob: Blob): string;
  revoke_url(url: string): void;
  new_id(): string;
}

export const browser_intake_deps: DraftIntakeDeps = {
  image_preview: (source, blob, url) => make_image_preview(source, blob, url),
  video_preview,
  create_url: (blob) => URL.createObjectURL(blob),
  revoke_url: (url) => URL.revokeObjectURL(url),
  new_id: uuid_v4,
};

export const DUPLICATE_NOTICE = "已添加该文件：";
export const ADD_FAILED = "无法添加文件，请重试";
/** Previews read at most this much of a page file, and of a file behind a shell handle. */
export const BROWSER_PREVIEW_LIMIT = 100 * 1024 * 1024;
export const HANDLE_PREVIEW_LIMIT = 20 * 1024 * 1024;

const source_of = (a: DraftAttachment) => a.source as FileSource;

export const ATTACHMENTS_BLOCK_UPDATE = "还有未发送的附件，请发送或移除后更新";
export const UPDATE_DRAFT_MAX_AGE_MS = 3_600_000;
export const update_drafts_key = (user_id: string) => `quorvin:update-drafts:${user_id}`;

export const EMPTY_DRAFT: DraftState = Object.freeze({ text: "", attachments: [], checking: 0, notice: "", noticeVersion: 0, noticeKind: "info" });

/** The texts of an update draft record younger than an hour, or none. */
export function parse_update_drafts(text: string | null, now: number): [string, string][] {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (typeof value !== "object" || value === null) return [];
  const { at, entries } = value as { at?: unknown; entries?: unknown };
  if (typeof at !== "number" || !Number.isFinite(at) || now - at >= UPDATE_DRAFT_MAX_AGE_MS || now < at) return [];
  if (!Array.isArray(entries)) return [];
  return entries.filter((e): e is [string, string] => Array.isArray(e) && e.length === 2 && typeof e[0] === "string" && typeof e[1] === "string");
}

export class DraftStore {
  private drafts = new Map<string, DraftState>();
  private readonly listeners = new Set<() => void>();
  private revision = 0;
  /** The identity of each conversation's draft: replaced when the draft is taken or forgotten. */
  private readonly epochs = new Map<string, object>();
  private readonly epoch_of = new WeakMap<DraftState, object>();
  /** The end of the last `add` of each conversation: the checks of one conversation run in turn. */
  private readonly queues = new Map<string, Promise<void>>();
  private mounted = true;

  constructor(
    readonly userId: string,
    private readonly storage: DraftStorage | null,
    private readonly now: () => number = Date.now,
    private readonly deps: DraftIntakeDeps = browser_intake_deps,
  ) {
    let texts: [string, string][] = [];
    try {
      texts = parse_update_drafts(storage?.getItem(update_drafts_key(userId)) ?? null, now());
    } catch {
      // An unreadable record restores nothing.
    }
    for (const [conversation, text] of texts) this.put(conversation, { ...EMPTY_DRAFT, text });
  }

  /** Removes the update draft record once the drafts it held are in the store. */
  forget_update_record(): void {
    try {
      this.storage?.removeItem(update_drafts_key(this.userId));
    } catch {
      // Nothing to do: a later save replaces it.
    }
  }

  get(conversation_id: string): DraftState {
    return this.drafts.get(conversation_id) ?? EMPTY_DRAFT;
  }

  set_text(conversation_id: string, text: string): void {
    const draft = this.get(conversation_id);
    if (draft.text === text && this.drafts.has(conversation_id)) return;
    this.set(conversation_id, { ...draft, text });
  }

  /** An info notice never replaces a shown error. */
  notice(conversation_id: string, text: string, kind: NoticeKind = "error"): void {
    const draft = this.get(conversation_id);
    if (kind === "info" && draft.notice !== "" && draft.noticeKind === "error") return;
    this.set(conversation_id, { ...draft, notice: text, noticeKind: kind, noticeVersion: draft.noticeVersion + 1 });
  }

  /** Clears the notice only when no newer one came. */
  dismiss_notice(conversation_id: string, version: number): void {
    const draft = this.get(conversation_id);
    if (draft.noticeVersion !== version || draft.notice === "") return;
    this.set(conversation_id, { ...draft, notice: "" });
  }

  /** The draft's trimmed text and attachments (their URLs revoked); the conversation starts a new, empty draft. */
  take(conversation_id: string): { text: string; attachments: readonly DraftAttachment[] } {
    const draft = this.get(conversation_id);
    for (const a of draft.attachments) this.revoke(a);
    this.epochs.set(conversation_id, {});
    this.set(conversation_id, { ...EMPTY_DRAFT, checking: draft.checking });
    return { text: draft.text.trim(), attachments: draft.attachments.map(({ url: _url, ...rest }) => rest) };
  }

  /**
   * Checks the sources and appends those that pass; the calls of one conversation run one after
   * another. Every source not kept is released, and every failure ends as a notice.
   */
  add(conversation_id: string, sources: readonly FileSource[]): Promise<void> {
    if (!this.mounted) {
      for (const s of sources) s.release?.();
      return Promise.resolve();
    }
    if (sources.length === 0) return this.queues.get(conversation_id) ?? Promise.resolve();
    this.change_checking(conversation_id, sources.length);
    const epoch = this.epoch(conversation_id);
    const previous = this.queues.get(conversation_id) ?? Promise.resolve();
    const run = previous.then(async () => {
      for (const source of sources) {
        try {
          await this.add_one(conversation_id, epoch, source);
        } finally {
          this.change_checking(conversation_id, -1);
        }
      }
    });
    this.queues.set(conversation_id, run);
    void run.finally(() => {
      if (this.queues.get(conversation_id) === run) this.queues.delete(conversation_id);
    });
    return run;
  }

  /** Drops an attachment of the conversation: its URL revoked, its source released. */
  remove(conversation_id: string, attachment_id: string): void {
    const draft = this.get(conversation_id);
    const gone = draft.attachments.find((a) => a.id === attachment_id);
    if (!gone) return;
    this.revoke(gone);
    source_of(gone).release?.();
    this.set(conversation_id, { ...draft, attachments: draft.attachments.filter((a) => a !== gone) });
  }

  /**
   * After a send was handed over: drops the sent attachments (revoking their URLs) and clears the
   * text when it still is the sent one, only while `draft` is still the conversation's draft.
   */
  commit_handoff(conversation_id: string, draft: DraftState, sent_text: string, sent: readonly DraftAttachment[]): boolean {
    if (!this.mounted || this.epoch_of.get(draft) !== this.epoch(conversation_id)) return false;
    const current = this.get(conversation_id);
    const ids = new Set(sent.map((a) => a.id));
    for (const a of current.attachments) if (ids.has(a.id)) this.revoke(a);
    this.set(conversation_id, {
      ...current,
      attachments: current.attachments.filter((a) => !ids.has(a.id)),
      text: current.text.trim() === sent_text.trim() ? "" : current.text,
    });
    return true;
  }

  /** The store is gone: every URL revoked, every source released, all drafts forgotten. */
  dispose(): void {
    if (!this.mounted) return;
    this.mounted = false;
    for (const draft of this.drafts.values())
      for (const a of draft.attachments) {
        this.revoke(a);
        source_of(a).release?.();
      }
    this.drafts.clear();
    this.epochs.clear();
    this.revision++;
    for (const listener of [...this.listeners]) listener();
  }

  private async add_one(conversation_id: string, epoch: object, source: FileSource): Promise<void> {
    const current = () => this.mounted && this.epochs.get(conversation_id) === epoch;
    if (!current()) return void source.release?.();
    let url: string | undefined;
    try {
      if (typeof source.error === "string" && source.error !== "") throw new Error(source.error);
      check_file_size(source.size);
      if (await this.is_duplicate(conversation_id, source)) {
        source.release?.();
        this.notice(conversation_id, DUPLICATE_NOTICE + source.name, "info");
        return;
      }
      const limit = is_native_source(source) ? HANDLE_PREVIEW_LIMIT : BROWSER_PREVIEW_LIMIT;
      if (source.type.startsWith("image/") && source.size <= limit) {
        const blob = await read_whole_file(source);
        url = this.deps.create_url(blob);
        await this.deps.image_preview(source, blob, url);
        if (!attachment_previews.has(source)) {
          this.deps.revoke_url(url);
          url = undefined;
        }
      } else if (source.type.startsWith("video/") && source.size <= BROWSER_PREVIEW_LIMIT) {
        attachment_previews.set(source, { ...VIDEO_PLACEHOLDER });
        if (source.size <= limit) {
          const blob = await read_whole_file(source);
          try {
            await this.deps.video_preview(source, blob);
          } catch {
            // The placeholder stays: the video is sent with its default size and no picture.
          }
        }
      }
      if (!current()) {
        if (url) this.deps.revoke_url(url);
        return void source.release?.();
      }
      const draft = this.get(conversation_id);
      const attachment: DraftAttachment = url ? { id: this.deps.new_id(), source, url } : { id: this.deps.new_id(), source };
      this.set(conversation_id, { ...draft, attachments: [...draft.attachments, attachment] });
    } catch (error) {
      if (url) this.deps.revoke_url(url);
      source.release?.();
      if (current()) this.notice(conversation_id, error_text(error, ADD_FAILED));
    }
  }

  /** The duplicate check, done again when attachments it compared were removed meanwhile. */
  private async is_duplicate(conversation_id: string, source: FileSource): Promise<boolean> {
    for (;;) {
      const compared = this.get(conversation_id).attachments.map(source_of);
      let duplicate = false;
      let failure: { error: unknown } | null = null;
      try {
        duplicate = await is_duplicate_file(source, compared);
      } catch (error) {
        failure = { error };
      }
      const now = this.get(conversation_id).attachments.map(source_of);
      const removed = compared.some((s) => !now.includes(s));
      if ((duplicate || failure) && removed) continue;
      if (failure) throw failure.error;
      return duplicate;
    }
  }

  private change_checking(conversation_id: string, by: number): void {
    if (!this.mounted) return;
    const draft = this.get(conversation_id);
    this.set(conversation_id, { ...draft, checking: Math.max(0, draft.checking + by) });
  }

  private revoke(a: DraftAttachment): void {
    if (a.url) this.deps.revoke_url(a.url);
  }

  private epoch(conversation_id: string): object {
    let epoch = this.epochs.get(conversation_id);
    if (!epoch) this.epochs.set(conversation_id, (epoch = {}));
    return epoch;
  }

  /** The update guard's check. */
  update_block_reason(): string | null {
    for (const draft of this.drafts.values()) if (draft.attachments.length > 0 || draft.checking > 0) return ATTACHMENTS_BLOCK_UPDATE;
    return null;
  }

  /** The update guard's save step: every draft's text, stamped now. */
  save_for_update(): void {
    const entries = [...this.drafts].filter(([, d]) => d.text !== "").map(([id, d]) => [id, d.text]);
    try {
      this.storage?.setItem(update_drafts_key(this.userId), JSON.stringify({ at: this.now(), entries }));
    } catch (error) {
      console.warn("保存草稿失败", error);
    }
  }

  version(): number {
    return this.revision;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private put(conversation_id: string, draft: DraftState): void {
    this.drafts.set(conversation_id, draft);
    this.epoch_of.set(draft, this.epoch(conversation_id));
  }

  private set(conversation_id: string, draft: DraftState): void {
    if (!this.mounted) return;
    this.put(conversation_id, draft);
    this.revision++;
    for (const listener of [...this.listeners]) listener();
  }
}
