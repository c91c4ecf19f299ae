// Press-and-drag selection over the message list as a plain controller: the 420 ms press, its
// cancels, the range between the start row and the row under the pointer each frame, edge
// auto-scroll and the swallowed click afterwards. `use_quick_select` binds it to the list.
import { auto_scroll_step, QUICK_SELECT_DELAY_MS, QUICK_SELECT_SLOP_PX, RANGE_RECOMPUTE_MS, range_ids, row_at_pointer, SCROLL_INTENT_MS, type RowList } from "./quick-select-rules";

export const ROW_SELECTOR = "[data-quick-select-id]";
const CONTROLS =
  'button, a, input, label, textarea, select, summary, audio, video, [contenteditable=""], [contenteditable="true"], [role="button"], [role="link"], [role="slider"], dialog, [role="dialog"]';
const TOUCH_EXCLUDED = ".message-recall-notice, .message-image-card, .message-transfer-indicator";

/**
 * The rows among `elements`, each box measured when first asked for and moved by `offset()`
 * (read then), so that a lookup lays out and reads a few rows rather than all of them.
 */
export function measured_rows(elements: readonly Element[], offset: () => number): RowList {
  const boxes: ({ top: number; bottom: number } | undefined)[] = [];
  return {
    length: elements.length,
    box(index) {
      let box = boxes[index];
      if (!box) {
        const r = elements[index]!.getBoundingClientRect();
        const by = offset();
        box = boxes[index] = { top: r.top - by, bottom: r.bottom - by };
      }
      return box;
    },
  };
}

const NO_ROWS: RowList = { length: 0, box: () => ({ top: 0, bottom: 0 }) };

export interface QuickSelectDeps {
  list: HTMLElement;
  /** Whether a task runs (no gesture starts). */
  busy: () => boolean;
  /** Selects the row's message, opening the mode when needed; false when it cannot be selected. */
  begin: (id: string) => boolean;
  /** The ids selected now. */
  selected: () => ReadonlySet<string>;
  update: (add: string[], remove: string[], low_priority: boolean) => void;
  /** The list is marked as drag-selecting (and, for touch, scroll-locked). */
  setDragging: (on: boolean, touch: boolean) => void;
  /** Touch-only devices outside the desktop shell leave bubbles to scrolling. */
  touchOnly?: () => boolean;
}

/** Whether a press on `target` may start a gesture. */
export function may_start(target: Element | null, list: HTMLElement, touch: boolean, touch_only: boolean): Element | null {
  if (!target || !list.contains(target)) return null;
  const row = target.closest(ROW_SELECTOR);
  if (!row || !list.contains(row)) return null;
  if (target.closest(CONTROLS)) return null;
  if (touch && (target.closest(TOUCH_EXCLUDED) || (touch_only && target.closest(".message-bubble")))) return null;
  return row;
}

export class QuickSelectGesture {
  private timer = 0;
  private frame = 0;
  private pointer: { id: number; touch: boolean; x: number; y: number; sx: number; sy: number } | null = null;
  private active = false;
  private start_id = "";
  private before = new Set<string>();
  private in_range = new Set<string>();
  // The rows in content coordinates (scrolling leaves them valid), measured again on a turn and every 64 ms.
  private rows: RowList = NO_ROWS;
  private row_ids: string[] = [];
  private rows_at = 0;
  private last_frame = 0;
  private carry = 0;
  private direction = 0;
  private intent_at = 0;
  private intent_delta = 0;
  private auto_scrolling = false;
  private swallow = false;
  private readonly off: (() => void)[] = [];

  constructor(private readonly deps: QuickSelectDeps) {
    const { list } = deps;
    const on = <K extends keyof HTMLElementEventMap>(target: HTMLElement | Window | Document, type: K | string, handler: (e: Event) => void, options?: AddEventListenerOptions) => {
      target.addEventListener(type, handler, options);
      this.off.push(() => target.removeEventListener(type, handler, options));
    };
    on(list, "pointerdown", (e) => this.down(e as PointerEvent));
    on(window, "pointermove", (e) => this.move(e as PointerEvent), { passive: true });
    on(window, "pointerup", (e) => this.up(e as PointerEvent));
    on(window, "pointercancel", () => this.end(false));
    on(list, "scroll", () => {
      if (!this.active && this.pointer?.touch && this.timer) this.cancel();
    }, { passive: true });
    on(list, "touchmove", (e) => {
      if (this.active) e.preventDefault();
      else if (this.timer && e.defaultPrevented) this.cancel();
    }, { passive: false });
    const suppress = (e: Event) => {
      if (this.active) {
        e.preventDefault();
        e.stopPropagation();
      } else if (this.swallow && (e.type === "click" || e.type === "contextmenu")) {
        this.swallow = false;
        e.preventDefault();
        e.stopPropagation();
      }
    };
    for (const type of ["click", "contextmenu", "selectstart", "dragstart"]) on(list, type, suppress, { capture: true });
    on(window, "blur", () => this.end(false));
    on(document, "visibilitychange", () => {
      if (document.hidden) this.end(false);
    });
  }

  dispose(): void {
    this.end(false);
    for (const off of this.off) off();
  }

  get dragging(): boolean {
    return this.active;
  }

  private down(e: PointerEvent): void {
    this.swallow = false;
    const touch = e.pointerType === "touch";
    if (this.pointer || this.active) {
      // A second finger: no gesture.
      if (touch) this.cancel();
      return;
    }
    if ((!touch && e.button !== 0) || this.deps.busy()) return;
    const row = may_start(e.target instanceof Element ? e.target : null, this.deps.list, touch, touch && (this.deps.touchOnly?.() ?? false));
    if (!row) return;
    const id = row.getAttribute("data-quick-select-id") ?? "";
    this.pointer = { id: e.pointerId, touch, x: e.clientX, y: e.clientY, sx: e.clientX, sy: e.clientY };
    this.timer = window.setTimeout(() => this.fire(id), QUICK_SELECT_DELAY_MS);
  }

  private move(e: PointerEvent): void {
    const p = this.pointer;
    if (!p || e.pointerId !== p.id) return;
    p.x = e.clientX;
    p.y = e.clientY;
    if (!this.active && Math.hypot(p.x - p.sx, p.y - p.sy) > QUICK_SELECT_SLOP_PX) this.cancel();
  }

  private up(e: PointerEvent): void {
    const p = this.pointer;
    if (!p || e.pointerId !== p.id) return;
    if (!this.active) {
      this.cancel();
      return;
    }
    p.x = e.clientX;
    p.y = e.clientY;
    const box = this.deps.list.getBoundingClientRect();
    if (p.x >= box.left && p.x <= box.right) {
      this.measure();
      this.apply(false);
    }
    this.end(true);
  }

  private cancel(): void {
    window.clearTimeout(this.timer);
    this.timer = 0;
    this.pointer = null;
  }

  private fire(id: string): void {
    this.timer = 0;
    const p = this.pointer;
    if (!p) return;
    if (!this.deps.begin(id)) {
      this.pointer = null;
      return;
    }
    this.active = true;
    this.start_id = id;
    this.before = new Set(this.deps.selected());
    this.in_range = new Set([id]);
    this.before.delete(id);
    this.carry = 0;
    this.direction = 0;
    this.rows_at = 0;
    this.last_frame = performance.now();
    window.getSelection()?.removeAllRanges();
    this.deps.setDragging(true, p.touch);
    this.frame = requestAnimationFrame((t) => this.tick(t));
  }

  private measure(): void {
    const list = this.deps.list;
    const elements = [...list.querySelectorAll<HTMLElement>(ROW_SELECTOR)];
    this.row_ids = elements.map((el) => el.getAttribute("data-quick-select-id") ?? "");
    this.rows = measured_rows(elements, () => list.getBoundingClientRect().top - list.scrollTop);
    this.rows_at = performance.now();
  }

  private tick(now: number): void {
    if (!this.active || !this.pointer) return;
    const list = this.deps.list;
    const frame_ms = now - this.last_frame;
    this.last_frame = now;
    const box = list.getBoundingClientRect();
    const step = auto_scroll_step(this.pointer.y, box.top, box.height, frame_ms, this.carry);
    this.carry = step.carry;
    this.auto_scrolling = step.delta !== 0;
    const direction = Math.sign(step.delta);
    if (step.delta !== 0) {
      const before = list.scrollTop;
      list.scrollTop = before + step.delta;
      const moved = list.scrollTop - before;
      this.intent_delta += moved;
      if ((direction !== 0 && direction !== this.direction) || now - this.intent_at >= SCROLL_INTENT_MS) {
        list.dispatchEvent(new CustomEvent("ui-scroll-intent", { detail: { deltaY: this.intent_delta || step.delta } }));
        this.intent_at = now;
        this.intent_delta = 0;
      }
    }
    const turned = direction !== 0 && direction !== this.direction;
    if (direction !== 0) this.direction = direction;
    if (turned || now - this.rows_at >= RANGE_RECOMPUTE_MS || this.rows.length === 0) this.measure();
    this.apply(this.pointer.touch && this.auto_scrolling);
    this.frame = requestAnimationFrame((t) => this.tick(t));
  }

  /** The range from the start row to the row under the (clamped) pointer, applied as a diff. */
  private apply(low_priority: boolean): void {
    if (!this.pointer) return;
    if (this.rows.length === 0) this.measure();
    const list = this.deps.list;
    const box = list.getBoundingClientRect();
    const y = Math.min(Math.max(this.pointer.y, box.top), box.bottom) - box.top + list.scrollTop;
    const start = this.row_ids.indexOf(this.start_id);
    if (start < 0) return;
    const range = new Set(range_ids(this.row_ids, start, row_at_pointer(this.rows, y)));
    const add: string[] = [];
    const remove: string[] = [];
    for (const id of range) if (!this.in_range.has(id) && !this.before.has(id)) add.push(id);
    for (const id of this.in_range) if (!range.has(id) && !this.before.has(id) && id !== this.start_id) remove.push(id);
    this.in_range = range;
    if (add.length > 0 || remove.length > 0) this.deps.update(add, remove, low_priority);
  }

  private end(released: boolean): void {
    window.clearTimeout(this.timer);
    this.timer = 0;
    cancelAnimationFrame(this.frame);
    const was = this.active;
    const touch = this.pointer?.touch ?? false;
    this.pointer = null;
    if (!was) return;
    this.active = false;
    // Low-priority updates made while auto-scrolling are reconciled once more with the whole range.
    const ids = [...this.in_range].filter((id) => !this.before.has(id));
    if (ids.length > 0) this.deps.update(ids, [], false);
    this.swallow = released;
    this.deps.setDragging(false, touch);
  }
}
