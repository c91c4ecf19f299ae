// The per-conversation drafts of the composer: text, attachments, files still being checked and
// one notice line. Draft texts survive an interface update through sessionStorage. Plain data:
// the hook (use-draft-store.ts) adapts it to React.


import type { DraftAttachment } from "../model/chat-core-seams";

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

  constructor(
    readonly userId: string,
    private readonly storage: DraftStorage | null,
    private readonly now: () => number = Date.now,
  ) {
    let texts: [string, string][] = [];
    try {
      texts = parse_update_drafts(storage?.getItem(update_drafts_key(userId)) ?? null, now());
    } catch {
      // An unreadable record restores nothing.
    }
    for (const [conversation, text] of texts) this.drafts.set(conversation, { ...EMPTY_DRAFT, text });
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

  setText(conversation_id: string, text: string): void {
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
  dismissNotice(conversation_id: string, version: number): void {
    const draft = this.get(conversation_id);
    if (draft.noticeVersion !== version || draft.notice === "") return;
    this.set(conversation_id, { ...draft, notice: "" });
  }

  /** The draft's trimmed text and attachments; the conversation starts a new, empty draft. */
  take(conversation_id: string): { text: string; attachments: readonly DraftAttachment[] } {
    const draft = this.get(conversation_id);
    this.set(conversation_id, { ...EMPTY_DRAFT });
    return { text: draft.text.trim(), attachments: draft.attachments };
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

  private set(conversation_id: string, draft: DraftState): void {
    this.drafts.set(conversation_id, draft);
    this.revision++;
    for (const listener of [...this.listeners]) listener();
  }
}
