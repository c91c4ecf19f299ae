// The in-memory state that makes recalled, deleted and expired messages disappear from every
// list at once: retention entries by message id, the expired and fading sets, the locally
// deleted ids and the recall times. One per page, for one signed-in account at a time. Every
// time is judged by the service's clock.
import { on_server_clock_jump, server_now } from "../../service/client/clock";
import type { MessageOverlay as OverlaySeam } from "../model/chat-core-seams";
import { is_recalled, recalled_form, seq_compare, type MessageRecord } from "../model/records";

export interface OverlayRetention {
  id: string;
  conversationId: string;
  /** Null: never expires. */
  expiresAt: string | null;
  retentionVersion: string;
  /** Once true, stays true. */
  deleted: boolean;
}

export interface ExpiredEntry extends OverlayRetention {
  /** It expired while on screen: the list fades it out. */
  animate: boolean;
}

export interface OverlayDeps {
  /** The service's time in milliseconds. */
  now: () => number;
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  /** The page is visible. */
  visible: () => boolean;
  /** Calls `pass` on every page event that asks for one; returns the removal. */
  listen: (pass: () => void) => () => void;
}

/** A message that expired on screen less than this ago still fades. */
export const FADE_WINDOW_MS = 1_500;
/** Entries not held by any list and untouched for this long are dropped. */
export const PRUNE_AFTER_MS = 15 * 60_000;
// setTimeout fires at once for delays beyond a signed 32-bit number.
const MAX_DELAY_MS = 2_147_483_647;

const expiry_ms = (text: string | null | undefined): number => {
  if (typeof text !== "string") return Infinity;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? Infinity : ms;
};

const ID_SHARDS = 64;

/**
 * A set of message ids in 64 smaller sets chosen by the ids' last characters. A catch-up marks
 * hundreds of thousands of ids deleted; one set that large copies itself whole each time it
 * doubles (tens of milliseconds in one task), where the small sets grow at different moments.
 */
export class ShardedIdSet {
  private readonly shards = Array.from({ length: ID_SHARDS }, () => new Set<string>());

  private shard(id: string): Set<string> {
    const n = id.length;
    const code = n === 0 ? 0 : id.charCodeAt(n - 1) * 31 + (n > 1 ? id.charCodeAt(n - 2) : 0);
    return this.shards[code % ID_SHARDS]!;
  }

  has(id: string): boolean {
    return this.shard(id).has(id);
  }

  /** True when the id was not in the set. */
  add(id: string): boolean {
    const shard = this.shard(id);
    if (shard.has(id)) return false;
    shard.add(id);
    return true;
  }

  clear(): void {
    for (const shard of this.shards) shard.clear();
  }
}

export class MessageOverlayState {
  private readonly deps: OverlayDeps;
  private user_id: string | null = null;
  private readonly entries = new Map<string, OverlayRetention>();
  /** Each entry's expiry parsed once (entries are replaced, never changed): a pass over many
   * entries would otherwise spend most of its time parsing dates. */
  private readonly expiry = new WeakMap<OverlayRetention, number>();
  private readonly expired = new Set<string>();
  private readonly fading = new Set<string>();
  private readonly deleted_ids = new ShardedIdSet();
  private readonly recalls = new Map<string, string>();
  private readonly touched = new Map<string, number>();
  private held = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private timer: unknown = null;
  private stop_listening: (() => void) | null = null;
  /** Raised on every change. */
  version = 0;

  constructor(deps: OverlayDeps) {
    this.deps = deps;
  }

  private start(): void {
    if (!this.stop_listening) this.stop_listening = this.deps.listen(() => this.pass(false));
  }

  private touch(id: string): void {
    this.touched.set(id, this.deps.now());
  }

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private expiry_of(entry: OverlayRetention): number {
    let ms = this.expiry.get(entry);
    if (ms === undefined) {
      ms = expiry_ms(entry.expiresAt);
      this.expiry.set(entry, ms);
    }
    return ms;
  }

  private alive(entry: OverlayRetention, now: number): boolean {
    return !entry.deleted && !(this.expiry_of(entry) <= now);
  }

  apply_retention(list: readonly OverlayRetention[], allow_equal = true): void {
    this.start();
    const now = this.deps.now();
    let any = false;
    for (const incoming of list) {
      const known = this.entries.get(incoming.id);
      if (known) {
        const order = seq_compare(incoming.retentionVersion, known.retentionVersion);
        if (order < 0 || (order === 0 && !allow_equal)) continue;
      }
      const deleted = (known?.deleted ?? false) || incoming.deleted;
      if (known && known.expiresAt === incoming.expiresAt && known.deleted === deleted && known.retentionVersion === incoming.retentionVersion) continue;
      const next: OverlayRetention = { ...incoming, deleted };
      if (known && this.alive(known, now) && !this.alive(next, now) && this.deps.visible()) this.fading.add(next.id);
      this.entries.set(next.id, next);
      this.touch(next.id);
      any = true;
    }
    if (!any) return;
    this.run_pass(false);
    this.changed();
  }

  mark_deleted(ids: Iterable<string>): void {
    let any = false;
    for (const id of ids) {
      if (this.deleted_ids.add(id)) any = true;
    }
    if (any) this.changed();
  }

  mark_recalled(id: string, time?: string): void {
    const at = time ?? this.recalls.get(id) ?? new Date(this.deps.now()).toISOString();
    this.touch(id);
    if (this.recalls.get(id) === at) return;
    this.recalls.set(id, at);
    this.changed();
  }

  ingest(messages: readonly MessageRecord[]): void {
    const retention: OverlayRetention[] = [];
    let recalled = false;
    for (const m of messages) {
      if (is_recalled(m) && !this.recalls.has(m.id)) {
        this.recalls.set(m.id, m.recalledAt!);
        this.touch(m.id);
        recalled = true;
      }
      // A message without a known expiry only matters for an entry that already exists.
      if (typeof m.expiresAt === "string" || (m.expiresAt === null && this.entries.has(m.id))) {
        retention.push({ id: m.id, conversationId: m.conversationId, expiresAt: m.expiresAt, retentionVersion: m.retentionVersion ?? "0", deleted: false });
      }
    }
    if (retention.length > 0) this.apply_retention(retention, false);
    if (recalled) this.changed();
  }

  apply<M extends MessageRecord>(message: M): M {
    let out = message;
    const entry = this.entries.get(message.id);
    if (entry && (entry.expiresAt !== message.expiresAt || entry.retentionVersion !== message.retentionVersion)) {
      out = { ...out, expiresAt: entry.expiresAt, retentionVersion: entry.retentionVersion };
    }
    const recalled_at = this.recalls.get(message.id);
    if (recalled_at !== undefined && !is_recalled(out)) out = recalled_form(out, recalled_at);
    return out;
  }

  is_gone(message: Pick<MessageRecord, "id" | "expiresAt">): boolean {
    if (this.deleted_ids.has(message.id)) return true;
    const entry = this.entries.get(message.id);
    if (entry?.deleted) return true;
    return (entry ? this.expiry_of(entry) : expiry_ms(message.expiresAt)) <= this.deps.now();
  }

  should_fade(id: string): boolean {
    return !this.expired.has(id) || this.fading.has(id);
  }

  expired_entries(): ExpiredEntry[] {
    const out: ExpiredEntry[] = [];
    for (const id of this.expired) {
      const entry = this.entries.get(id);
      if (entry) out.push({ ...entry, animate: this.fading.has(id) });
    }
    return out;
  }

  retain(ids: Iterable<string>): void {
    this.held = new Set(ids);
    if (this.prune()) this.changed();
  }

  private prune(): boolean {
    const limit = this.deps.now() - PRUNE_AFTER_MS;
    let any = false;
    for (const [id, at] of this.touched) {
      if (at >= limit || this.held.has(id)) continue;
      this.touched.delete(id);
      this.entries.delete(id);
      this.expired.delete(id);
      this.fading.delete(id);
      this.recalls.delete(id);
      any = true;
    }
    return any;
  }

  /** Clears everything when the signed-in user changes. */
  reset(user_id: string | null): void {
    if (user_id === this.user_id) return;
    this.user_id = user_id;
    for (const set of [this.entries, this.expired, this.fading, this.deleted_ids, this.recalls, this.touched, this.held]) set.clear();
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
    this.changed();
  }

  /** Moves due entries into the expired set and sets the timer for the next one. */
  pass(from_timer: boolean): void {
    if (this.run_pass(from_timer)) this.changed();
  }

  private run_pass(from_timer: boolean): boolean {
    const now = this.deps.now();
    const visible = this.deps.visible();
    let next = Infinity;
    let any = false;
    const expired = this.expired;
    const fading = this.fading;
    for (const entry of this.entries.values()) {
      const due = entry.deleted ? now : this.expiry_of(entry);
      if (due <= now) {
        if (expired.has(entry.id)) continue;
        if (from_timer && now - due < FADE_WINDOW_MS && !entry.deleted && visible) fading.add(entry.id);
        expired.add(entry.id);
        any = true;
      } else {
        if (expired.size > 0 && expired.delete(entry.id)) any = true;
        if (fading.size > 0) fading.delete(entry.id);
        if (due < next) next = due;
      }
    }
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
    if (next !== Infinity) {
      const delay = Math.min(MAX_DELAY_MS, Math.max(1, next - now));
      this.timer = this.deps.setTimeout(() => {
        this.timer = null;
        this.pass(true);
      }, delay);
    }
    return any;
  }
}

function browser_listen(pass: () => void): () => void {
  if (typeof document === "undefined") return on_server_clock_jump(pass);
  document.addEventListener("visibilitychange", pass);
  window.addEventListener("pageshow", pass);
  const stop_clock = on_server_clock_jump(pass);
  return () => {
    document.removeEventListener("visibilitychange", pass);
    window.removeEventListener("pageshow", pass);
    stop_clock();
  };
}

const overlay = new MessageOverlayState({
  now: server_now,
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  visible: () => typeof document === "undefined" || document.visibilityState === "visible",
  listen: browser_listen,
});

// The page's overlay, by the operations' names.
export const overlay_apply_retention = (entries: readonly OverlayRetention[], allow_equal = true) => overlay.apply_retention(entries, allow_equal);
export const overlay_mark_deleted = (ids: Iterable<string>) => overlay.mark_deleted(ids);
export const overlay_mark_recalled = (id: string, time?: string) => overlay.mark_recalled(id, time);
export const overlay_ingest = (messages: readonly MessageRecord[]) => overlay.ingest(messages);
export const overlay_apply = <M extends MessageRecord>(message: M): M => overlay.apply(message);
export const message_is_gone = (message: Pick<MessageRecord, "id" | "expiresAt">) => overlay.is_gone(message);
export const overlay_should_fade = (id: string) => overlay.should_fade(id);
export const overlay_expired_entries = () => overlay.expired_entries();
export const overlay_retain = (ids: Iterable<string>) => overlay.retain(ids);
export const overlay_reset = (user_id: string | null) => overlay.reset(user_id);
export const overlay_subscribe = (listener: () => void) => overlay.subscribe(listener);
/** The change counter: raised on every change of the overlay. */
export const overlay_version = () => overlay.version;

/** The overlay as the chat core's seam. */
export const overlay_seam: OverlaySeam = {
  ingest: overlay_ingest,
  apply: overlay_apply,
  is_gone: message_is_gone,
  mark_deleted: overlay_mark_deleted,
  mark_recalled: overlay_mark_recalled,
  apply_retention: overlay_apply_retention,
};
