// The selection mode of one conversation page as a plain model: the scope it belongs to, the
// anchor of ranges, the chosen messages, and one running task at a time. `use_message_selection`
// binds it to React; everything here runs in Node.
import { seq_compare, type MessageRecord } from "../model/records";
import { fetch_selection_range, type RangeGet } from "./selection-range";
import { is_selectable } from "./selection-rules";

export const RANGE_SELECT_FAILED = "选择消息范围失败，请重试";

export interface SelectionSnapshot {
  /** True while the mode is open. */
  current: boolean;
  /** The resolved, still selectable messages in `seq` order. */
  items: readonly MessageRecord[];
  ids: ReadonlySet<string>;
  busy: boolean;
  error: string | null;
  /** The message a range starts from. */
  anchorId: string | null;
}

export interface SelectionDeps {
  /** The chat core's form of a message, or null when it may no longer be selected. */
  resolve: (message: MessageRecord) => MessageRecord | null;
  /** The messages of the page's loaded window. */
  loaded: () => readonly MessageRecord[];
  get?: RangeGet;
}

const by_seq = (a: MessageRecord, b: MessageRecord) => seq_compare(a.seq, b.seq);

const EMPTY: SelectionSnapshot = { current: false, items: [], ids: new Set(), busy: false, error: null, anchorId: null };

export class SelectionModel {
  private scope: string | null = null;
  private open = false;
  private anchor: MessageRecord | null = null;
  private chosen = new Map<string, MessageRecord>();
  private busy = false;
  private error: string | null = null;
  private task: AbortController | null = null;
  private snapshot: SelectionSnapshot = EMPTY;
  // The loaded window by id, built again only when the window changes (a drag updates every frame).
  private loaded_index: { list: readonly MessageRecord[]; by_id: Map<string, MessageRecord> } | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: SelectionDeps) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get = (): SelectionSnapshot => this.snapshot;

  /** The JSON of [user, conversation, history start] while the page is ready, else null; a change ends the mode. */
  set_scope(scope: string | null): void {
    if (scope === this.scope) return;
    this.scope = scope;
    this.end();
  }

  /** Recomputes the exposed items (the loaded window or the overlay changed). */
  refresh(): void {
    this.emit();
  }

  start(message: MessageRecord): void {
    if (this.scope === null || this.open) return;
    const live = this.live(message);
    if (!live) return;
    this.open = true;
    this.anchor = live;
    this.chosen = new Map([[live.id, live]]);
    this.error = null;
    this.emit();
  }

  cancel(): void {
    this.end();
  }

  toggle(message: MessageRecord, on: boolean): void {
    if (!this.open || this.busy) return;
    if (!on) {
      if (this.chosen.delete(message.id)) this.emit();
      return;
    }
    const live = this.live(message);
    if (!live) return;
    this.chosen.set(live.id, live);
    this.anchor = live;
    this.emit();
  }

  /** Adds the loaded, selectable messages among `add` and drops those in `remove`. */
  update_quick_range(add: Iterable<string>, remove: Iterable<string>): void {
    if (!this.open || this.busy) return;
    const list = this.deps.loaded();
    if (this.loaded_index?.list !== list) this.loaded_index = { list, by_id: new Map(list.map((m) => [m.id, m])) };
    const loaded = this.loaded_index.by_id;
    for (const id of remove) this.chosen.delete(id);
    for (const id of add) {
      const m = loaded.get(id);
      const live = m ? this.live(m) : null;
      if (live) this.chosen.set(live.id, live);
    }
    this.emit();
  }

  remove(ids: Iterable<string>): void {
    for (const id of ids) this.chosen.delete(id);
    this.emit();
  }

  /** Runs one task at a time; a failure's message (or the fallback) becomes the error. False when refused. */
  async run(task: (signal: AbortSignal) => Promise<void>, fallback: string): Promise<boolean> {
    if (!this.open || this.busy) return false;
    const controller = new AbortController();
    this.task = controller;
    this.busy = true;
    this.error = null;
    this.emit();
    try {
      await task(controller.signal);
      return true;
    } catch (error) {
      if (!controller.signal.aborted && this.task === controller) {
        const text = error instanceof Error ? error.message : "";
        this.error = text || fallback;
      }
      return false;
    } finally {
      if (this.task === controller) {
        this.task = null;
        this.busy = false;
        this.emit();
      }
    }
  }

  /** Selects everything from the anchor to the target, fetching what is not loaded. */
  range(target: MessageRecord): Promise<boolean> {
    const anchor = this.anchor;
    if (!anchor) return Promise.resolve(false);
    return this.run(async (signal) => {
      const found = await fetch_selection_range(anchor, target, this.deps.loaded(), signal, this.deps.get);
      if (signal.aborted) return;
      for (const m of found) {
        const live = this.live(m);
        if (live) this.chosen.set(live.id, live);
      }
    }, RANGE_SELECT_FAILED);
  }

  private live(message: MessageRecord): MessageRecord | null {
    const live = this.deps.resolve(message);
    return live && is_selectable(live) ? live : null;
  }

  private end(): void {
    this.task?.abort(new DOMException("多选已结束", "AbortError"));
    this.task = null;
    this.open = false;
    this.anchor = null;
    this.chosen = new Map();
    this.busy = false;
    this.error = null;
    this.emit();
  }

  private emit(): void {
    if (!this.open) {
      this.snapshot = EMPTY;
    } else {
      const items: MessageRecord[] = [];
      for (const m of this.chosen.values()) {
        const live = this.live(m);
        if (live) items.push(live);
      }
      items.sort(by_seq);
      this.snapshot = { current: true, items, ids: new Set(items.map((m) => m.id)), busy: this.busy, error: this.error, anchorId: this.anchor?.id ?? null };
    }
    for (const l of this.listeners) l();
  }
}
