// The message list's scroll controller: one per open conversation and entry. It places the list,
// follows the bottom, saves the anchor, asks for pages at the edges, runs programmatic scrolls and
// reports read marks. The rules live in scroll-rules.ts; this file only measures and schedules.

import { SCROLL_INTENT_EVENT, type ScrollIntentDetail } from "../../../ui/scrollbars/controller";
import {
  anchor_from_rows,
  at_bottom,
  at_top,
  away_from_bottom,
  classify_intent,
  content_fits,
  first_unread_id,
  focus_offset,
  follow_after_user_scroll,
  HISTORY_HINT_MS,
  initial_placement,
  INTENT_WINDOW_MS,
  load_decision,
  near_bottom,
  READ_PASS_MS,
  read_marking_allowed,
  ReadMarker,
  scroll_duration,
  scroll_position_at,
  SETTLE_MS,
  UNREAD_CLEAR_MS,
  type IntentEvent,
  type MessageAnchor,
  type PlacementMessage,
  type ReadRow,
  type RowBox,
  type ScrollMetrics,
} from "./scroll-rules";
import { seq_compare } from "../../model/records";
import { WINDOW_FOCUS_EVENT, window_focused } from "../../model/window-focus";

export interface ScrollInputs {
  messages: readonly PlacementMessage[];
  ready: boolean;
  hasOlder: boolean;
  hasNewer: boolean;
  pageBusy: boolean;
  pageError: boolean;
  suspended: boolean;
  readSeq: string;
  nextSeq: string;
}

export interface ScrollResults {
  awayFromBottom: boolean;
  unreadStartId: string | null;
  showHistoryStart: boolean;
}

export interface ScrollEnvironment {
  now(): number;
  frame(callback: () => void): number;
  cancelFrame(handle: number): void;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
  reducedMotion(): boolean;
  pageVisible(): boolean;
  /** The window's focus (the shell's native focus where present). */
  pageFocused(): boolean;
}

export interface ScrollControllerOptions {
  conversationId: string;
  ownUserId: string;
  positions: Map<string, MessageAnchor>;
  /** A notification entry: its read state stands for the current one and the saved anchor is ignored. */
  entry: { readSeq: string; nextSeq: string } | null;
  onRead(conversation_id: string, seq: string): void;
  onLoadOlder(): void;
  onLoadNewer(): void;
  onResults(results: ScrollResults): void;
  env?: Partial<ScrollEnvironment>;
}

const browser_env = (): ScrollEnvironment => ({
  now: () => performance.now(),
  frame: (cb) => requestAnimationFrame(cb),
  cancelFrame: (h) => cancelAnimationFrame(h),
  setTimer: (cb, ms) => window.setTimeout(cb, ms),
  clearTimer: (h) => window.clearTimeout(h),
  reducedMotion: () => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false,
  pageVisible: () => document.visibilityState === "visible",
  pageFocused: window_focused,
});

const ROW_SELECTOR = "[data-message-id], [data-pin-event-id]";
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

function in_field(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName ?? ""));
}

export class MessageScrollController {
  private readonly env: ScrollEnvironment;
  private list: HTMLElement | null = null;
  private content: HTMLElement | null = null;
  private inputs: ScrollInputs = { messages: [], ready: false, hasOlder: false, hasNewer: false, pageBusy: false, pageError: false, suspended: false, readSeq: "0", nextSeq: "" };
  private placed = false;
  private placed_ready = false;
  private past_initial = false;
  private following = true;
  private settling = false;
  private last_intent = -Infinity;
  private last_top = 0;
  private layout_frame = 0;
  private scroll_frame = 0;
  private settle_timer = 0;
  private read_timer = 0;
  private hint_timer = 0;
  private unread_timer = 0;
  private pending_focus: { id: string; seq: string; highlight: boolean } | null = null;
  /** The row the opening placed, kept at its offset while rows above it render (the unread divider, late images) until the user scrolls. */
  private hold: { id: string; offset: number } | null = null;
  private results: ScrollResults = { awayFromBottom: false, unreadStartId: null, showHistoryStart: false };
  private marker: ReadMarker;
  private first_read_pass = false;
  private intersecting = new Set<Element>();
  private observer: IntersectionObserver | null = null;
  private resize: ResizeObserver | null = null;
  private mutations: MutationObserver | null = null;
  private readonly cleanups: (() => void)[] = [];
  private disposed = false;

  constructor(private readonly options: ScrollControllerOptions) {
    this.env = { ...browser_env(), ...options.env };
    this.marker = new ReadMarker(options.entry?.readSeq ?? "0");
  }

  get state(): ScrollResults {
    return this.results;
  }

  attach(list: HTMLElement, content: HTMLElement): void {
    this.list = list;
    this.content = content;
    // The controller keeps rows in place itself; the browser's own scroll anchoring would fight it.
    list.style.overflowAnchor = "none";
    const on = <K extends keyof HTMLElementEventMap>(target: HTMLElement | Document | Window, type: K | string, fn: (e: Event) => void, opts?: AddEventListenerOptions) => {
      target.addEventListener(type, fn, opts);
      this.cleanups.push(() => target.removeEventListener(type, fn, opts));
    };
    on(list, "scroll", () => this.scrolled(), { passive: true });
    on(list, "wheel", (e) => this.intent({ type: "wheel", deltaY: (e as WheelEvent).deltaY }), { passive: true });
    on(list, SCROLL_INTENT_EVENT, (e) => this.intent({ type: "ui-scroll-intent", deltaY: ((e as CustomEvent<ScrollIntentDetail>).detail?.deltaY ?? 0) }));
    let touch_y: number | null = null;
    on(list, "touchstart", (e) => (touch_y = (e as TouchEvent).touches[0]?.clientY ?? null), { passive: true });
    on(list, "touchmove", (e) => {
      const y = (e as TouchEvent).touches[0]?.clientY;
      if (y === undefined) return;
      this.intent({ type: "touchmove", touchDeltaY: touch_y === null ? 0 : y - touch_y });
      touch_y = y;
    }, { passive: true });
    on(list, "pointerdown", (e) => {
      if (e.target === list) this.intent({ type: "pointerdown" });
    });
    on(list, "keydown", (e) => {
      const key = (e as KeyboardEvent).key;
      if (SCROLL_KEYS.has(key)) this.intent({ type: "keydown", key, inField: in_field(e.target) });
    });
    const restart = () => this.marker.restart();
    on(document, "visibilitychange", restart);
    on(window, "focus", restart);
    on(window, "blur", restart);
    on(window, WINDOW_FOCUS_EVENT, restart);
    if (typeof ResizeObserver !== "undefined") {
      this.resize = new ResizeObserver(() => this.run_layout());
      this.resize.observe(list);
      this.resize.observe(content);
    }
    if (typeof MutationObserver !== "undefined") {
      this.mutations = new MutationObserver((records) => {
        this.observe_added(records);
        this.schedule_layout();
      });
      this.mutations.observe(content, { childList: true, subtree: true });
    }
    if (typeof IntersectionObserver !== "undefined") {
      this.observer = new IntersectionObserver(
        (entries) => {
          for (const e of entries) e.isIntersecting ? this.intersecting.add(e.target) : this.intersecting.delete(e.target);
        },
        { root: list, threshold: [0, 0.5, 1] },
      );
    }
    this.read_timer = window.setInterval(() => this.read_pass(false), READ_PASS_MS);
    this.cleanups.push(() => window.clearInterval(this.read_timer));
    this.schedule_layout();
  }

  /** New inputs from the render; the view's layout pass follows through the mutation observer. */
  update(inputs: ScrollInputs): void {
    const was_suspended = this.inputs.suspended;
    this.inputs = inputs;
    this.marker.raise(inputs.readSeq);
    if (was_suspended && !inputs.suspended) this.marker.restart();
    this.schedule_layout();
  }

  private metrics(): ScrollMetrics | null {
    const l = this.list;
    return l ? { scrollTop: l.scrollTop, scrollHeight: l.scrollHeight, clientHeight: l.clientHeight } : null;
  }

  private rows(): (RowBox & { el: HTMLElement })[] {
    if (!this.content) return [];
    const out: (RowBox & { el: HTMLElement })[] = [];
    for (const el of this.content.querySelectorAll<HTMLElement>(ROW_SELECTOR)) {
      const r = el.getBoundingClientRect();
      out.push({ el, id: el.dataset.messageId ?? `pin:${el.dataset.pinEventId}`, seq: el.dataset.messageSeq ?? "", top: r.top, bottom: r.bottom });
    }
    return out;
  }

  private row_element(id: string): HTMLElement | null {
    return this.content?.querySelector<HTMLElement>(`[data-message-id="${id.replace(/["\\]/g, "\\$&")}"]`) ?? null;
  }

  private schedule_layout(): void {
    if (this.layout_frame || this.disposed) return;
    this.layout_frame = this.env.frame(() => {
      this.layout_frame = 0;
      this.run_layout();
    });
  }

  private jump(top: number): void {
    if (!this.list) return;
    this.list.scrollTop = top;
    this.last_top = this.list.scrollTop;
  }

  private bottom_top(): number {
    const m = this.metrics();
    return m ? Math.max(0, m.scrollHeight - m.clientHeight) : 0;
  }

  /** Puts a row `offset` px below the list's top edge. */
  private place_row(id: string, offset: number): boolean {
    const el = this.row_element(id);
    if (!el || !this.list) return false;
    const delta = el.getBoundingClientRect().top - this.list.getBoundingClientRect().top - offset;
    this.jump(this.list.scrollTop + delta);
    return true;
  }

  private run_layout(): void {
    if (this.disposed || !this.list || this.inputs.suspended) return;
    const i = this.inputs;
    const entry = this.options.entry;
    const read = entry ? entry.readSeq : i.readSeq;
    const next = entry ? entry.nextSeq : i.nextSeq;
    if (!this.placed || (i.ready && !this.placed_ready)) {
      if (i.messages.length === 0 && !i.ready) return;
      const placement = initial_placement({
        messages: i.messages,
        anchor: this.options.positions.get(this.options.conversationId) ?? null,
        readSeq: read,
        nextSeq: next,
        ownUserId: this.options.ownUserId,
        ready: i.ready,
        entry: entry !== null,
      });
      if (placement.kind === "bottom" || !this.place_row(placement.id, placement.offset)) {
        this.following = true;
        this.hold = null;
        this.jump(this.bottom_top());
      } else {
        this.following = false;
        this.hold = { id: placement.id, offset: placement.offset };
      }
      this.placed = true;
      if (i.ready) {
        this.placed_ready = true;
        const m = this.metrics()!;
        if (!i.hasNewer && near_bottom(m)) this.following = true;
        this.set_results({ unreadStartId: first_unread_id(i.messages, read, next, this.options.ownUserId) });
        this.first_read_pass = true;
        this.env.frame(() => this.read_pass(true));
      }
    } else if (this.following && !this.scroll_frame) {
      this.jump(this.bottom_top());
    } else if (this.hold && !this.scroll_frame && !this.place_row(this.hold.id, this.hold.offset)) {
      this.hold = null;
    }
    if (this.pending_focus && this.row_element(this.pending_focus.id)) this.run_focus();
    this.check_loads("layout");
    this.refresh_away();
  }

  private set_results(patch: Partial<ScrollResults>): void {
    const next = { ...this.results, ...patch };
    if (next.awayFromBottom === this.results.awayFromBottom && next.unreadStartId === this.results.unreadStartId && next.showHistoryStart === this.results.showHistoryStart) return;
    this.results = next;
    this.options.onResults(next);
  }

  private refresh_away(): void {
    const m = this.metrics();
    if (!m) return;
    const i = this.inputs;
    this.set_results({
      awayFromBottom: away_from_bottom({ placed: this.placed, pastInitial: this.past_initial, ready: i.ready, empty: i.messages.length === 0, following: this.following, hasNewer: i.hasNewer, metrics: m }),
    });
  }

  private check_loads(cause: "user" | "layout"): void {
    const m = this.metrics();
    if (!m) return;
    const i = this.inputs;
    const decision = load_decision({ placed: this.placed_ready, pageBusy: i.pageBusy, pageError: i.pageError, settling: this.settling, hasOlder: i.hasOlder, hasNewer: i.hasNewer, following: this.following, metrics: m }, cause);
    if (!decision) return;
    if (decision.load === "older" && decision.stopFollowing) this.following = false;
    this.save_anchor();
    // The page loader's own busy flag arrives with the next render; mark it now so one scroll asks once.
    this.inputs = { ...i, pageBusy: true };
    decision.load === "older" ? this.options.onLoadOlder() : this.options.onLoadNewer();
  }

  private own_ids: { of: readonly PlacementMessage[]; ids: Set<string> } | null = null;

  save_anchor(): void {
    if (!this.list || !this.placed) return;
    // Only rows of this conversation: when the controller ends, the list may already show the next one.
    const messages = this.inputs.messages;
    if (this.own_ids?.of !== messages) this.own_ids = { of: messages, ids: new Set(messages.map((m) => m.id)) };
    const own = this.own_ids.ids;
    const rows = this.rows().filter((r) => r.el.dataset.messageId !== undefined && own.has(r.el.dataset.messageId));
    const anchor = anchor_from_rows(rows, this.list.getBoundingClientRect().top, this.following);
    if (anchor) this.options.positions.set(this.options.conversationId, anchor);
  }

  private intent(e: IntentEvent): void {
    if (this.inputs.suspended) return;
    const { intent, direction } = classify_intent(e);
    if (!intent) return;
    this.last_intent = this.env.now();
    this.past_initial = true;
    this.hold = null;
    this.cancel_scroll();
    this.pending_focus = null;
    const m = this.metrics();
    if (!m) return;
    if (direction === "up") {
      if (!content_fits(m)) this.following = false;
      if ((e.type === "wheel" || e.type === "ui-scroll-intent") && m.scrollTop <= 48) this.check_loads("user");
    }
  }

  private scrolled(): void {
    if (!this.list || this.inputs.suspended) return;
    const m = this.metrics()!;
    const moved = m.scrollTop - this.last_top;
    this.last_top = m.scrollTop;
    // A move the controller did not make (the scrollbar, the browser) ends the hold.
    if (moved !== 0) this.hold = null;
    const user = this.env.now() - this.last_intent <= INTENT_WINDOW_MS;
    if (user) {
      if (!this.pending_focus) this.following = follow_after_user_scroll(moved, m, this.inputs.hasNewer) || (content_fits(m) && !this.inputs.hasNewer);
      this.save_anchor();
      this.check_loads("user");
      this.history_hint(m);
    } else if (moved !== 0 && this.placed_ready) {
      // A move that reached us too late to count as the user's (a busy page) or that the browser
      // made: at the bottom the list follows again, and the place is kept for the return, since the
      // save when the controller ends may find the next conversation's rows already in the list.
      if (!this.pending_focus && !this.inputs.hasNewer && (at_bottom(m) || content_fits(m))) this.following = true;
      if (!this.settling) this.save_anchor();
    }
    if (!at_top(m) && this.results.showHistoryStart) this.set_results({ showHistoryStart: false });
    this.refresh_away();
  }

  private history_hint(m: ScrollMetrics): void {
    const i = this.inputs;
    if (!at_top(m) || !i.ready || i.hasOlder || i.pageBusy || i.messages.length === 0) return;
    this.set_results({ showHistoryStart: true });
    this.env.clearTimer(this.hint_timer);
    this.hint_timer = this.env.setTimer(() => this.set_results({ showHistoryStart: false }), HISTORY_HINT_MS);
  }

  private cancel_scroll(): void {
    if (this.scroll_frame) this.env.cancelFrame(this.scroll_frame);
    this.scroll_frame = 0;
  }

  /** A programmatic scroll to `target`, eased unless motion is reduced, ending in a settle. */
  private glide(target: number, animate: boolean): void {
    this.cancel_scroll();
    if (!this.list) return;
    const from = this.list.scrollTop;
    const duration = animate ? scroll_duration(target - from, this.env.reducedMotion() || !this.env.pageVisible()) : 0;
    this.settling = true;
    const settle = () => {
      this.env.clearTimer(this.settle_timer);
      this.settle_timer = this.env.setTimer(() => {
        this.settling = false;
        if (this.following) this.jump(this.bottom_top());
        this.past_initial = true;
        this.refresh_away();
        this.save_anchor();
        this.check_loads("layout");
      }, SETTLE_MS);
    };
    if (duration === 0) {
      this.jump(target);
      settle();
      return;
    }
    const start = this.env.now();
    const step = () => {
      const elapsed = this.env.now() - start;
      const goal = this.following ? this.bottom_top() : target;
      this.jump(scroll_position_at(from, goal, elapsed, duration));
      if (elapsed < duration) this.scroll_frame = this.env.frame(step);
      else {
        this.scroll_frame = 0;
        settle();
      }
    };
    this.scroll_frame = this.env.frame(step);
  }

  scroll_to_latest(animate: boolean): void {
    if (this.inputs.suspended || !this.list) return;
    if (!this.inputs.ready) {
      this.jump(this.bottom_top());
      return;
    }
    this.pending_focus = null;
    this.hold = null;
    this.set_results({ showHistoryStart: false });
    this.following = true;
    const m = this.metrics()!;
    this.glide(this.bottom_top(), animate && !at_bottom(m));
  }

  focus_message(id: string, seq: string, highlight: boolean): void {
    if (!this.inputs.ready || this.inputs.suspended) return;
    this.following = false;
    this.hold = null;
    this.pending_focus = { id, seq, highlight };
    if (this.row_element(id)) this.run_focus();
    else {
      const messages = this.inputs.messages.filter((m) => m.sendState === undefined);
      const first = messages[0];
      if (first && seq_compare(seq, first.seq) < 0) this.jump(0);
      else if (messages.length > 0 && seq_compare(seq, messages[messages.length - 1].seq) > 0) this.jump(this.bottom_top());
    }
  }

  private run_focus(): void {
    const focus = this.pending_focus;
    const list = this.list;
    if (!focus || !list) return;
    this.pending_focus = null;
    const row = this.row_element(focus.id)!;
    const target = (focus.highlight && row.querySelector("mark")) || row;
    const delta = target.getBoundingClientRect().top - list.getBoundingClientRect().top - focus_offset(list.clientHeight);
    this.glide(list.scrollTop + delta, true);
  }

  private read_pass(immediate: boolean): void {
    const list = this.list;
    const i = this.inputs;
    if (!list || this.disposed) return;
    const allowed = read_marking_allowed({
      placed: this.placed_ready, ready: i.ready, pageBusy: i.pageBusy, pageError: i.pageError, settling: this.settling,
      visible: this.env.pageVisible(), focused: this.env.pageFocused(), suspended: i.suspended,
    });
    if (!allowed) {
      this.marker.restart();
      return;
    }
    const box = list.getBoundingClientRect();
    if (box.height <= 0) return;
    const all = immediate || this.first_read_pass || !this.observer;
    this.first_read_pass = false;
    const candidates: ReadRow[] = [];
    const source = all ? (this.content?.querySelectorAll<HTMLElement>("[data-message-id]") ?? []) : [...this.intersecting];
    for (const el of source as Iterable<HTMLElement>) {
      this.observer?.observe(el);
      const r = el.getBoundingClientRect();
      candidates.push({ id: el.dataset.messageId ?? "", seq: el.dataset.messageSeq ?? "", top: r.top, bottom: r.bottom, left: r.left, right: r.right });
    }
    const seq = this.marker.pass(candidates, box, this.env.now(), immediate);
    if (seq === null) return;
    this.options.onRead(this.options.conversationId, seq);
    const entry_next = this.options.entry?.nextSeq ?? i.nextSeq;
    if (this.results.unreadStartId && entry_next && seq_compare(seq, entry_next) >= 0) {
      this.env.clearTimer(this.unread_timer);
      this.unread_timer = this.env.setTimer(() => this.set_results({ unreadStartId: null }), UNREAD_CLEAR_MS);
    }
  }

  /** New rows join the read marking's intersection observer as they are added. */
  private observe_added(records: readonly MutationRecord[]): void {
    if (!this.observer) return;
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (!(node instanceof Element)) continue;
        if (node.matches("[data-message-id]")) this.observer.observe(node);
        for (const el of node.querySelectorAll("[data-message-id]")) this.observer.observe(el);
      }
    }
  }

  /** Observes every row for read marking (after a change the mutation records may not show). */
  observe_rows(): void {
    if (!this.observer || !this.content) return;
    for (const el of this.content.querySelectorAll("[data-message-id]")) this.observer.observe(el);
  }

  dispose(): void {
    if (this.disposed) return;
    this.save_anchor();
    this.disposed = true;
    this.cancel_scroll();
    if (this.layout_frame) this.env.cancelFrame(this.layout_frame);
    for (const t of [this.settle_timer, this.hint_timer, this.unread_timer]) this.env.clearTimer(t);
    this.resize?.disconnect();
    this.mutations?.disconnect();
    this.observer?.disconnect();
    for (const c of this.cleanups.splice(0)) c();
  }
}

