// The overlay scrollbars' controller: finds the served scrollers, keeps one overlay per
// scroller in step with the page (all measuring, then all writing, once per animation frame),
// and turns drags and wheel turns on the tracks into scrolling of the scroller.
import {
  axis_measures,
  drag_position,
  grab_offset,
  OVERFLOW_SLACK,
  SCROLLING_MS,
  TRACK_INSET,
  VISIBILITY_HINT_MS,
  wheel_pixels,
  type Axis,
  type AxisMeasures,
} from "./geometry";

/** Served always, beside the selector the start-up gives. */
export const BASE_SELECTOR = ".ui-modal-body, .ui-confirm .ui-modal-header, textarea";
export const SCROLL_INTENT_EVENT = "ui-scroll-intent";
export const SUSPENDED_ATTRIBUTE = "data-ui-scrollbar-suspended";
const OVERLAY_CLASS = "ui-scrollbar-overlay";

export interface ScrollIntentDetail {
  deltaX: number;
  deltaY: number;
}

export interface OverlayScrollbarOptions {
  selector?: string;
  autoHideSelector?: string;
  touchAutoHideSelector?: string;
  /** The viewport position at which the element's vertical track must end, or nothing. */
  verticalTrackEnd?: (element: Element) => number | null | undefined;
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

interface Track {
  track: HTMLDivElement;
  thumb: HTMLDivElement;
}

interface Drag {
  axis: Axis;
  pointer: number;
  grab: number;
  track: HTMLDivElement;
}

/** What one update measured; applied after every instance was measured. */
type Plan =
  | { visible: false }
  | {
      visible: true;
      frame: Box;
      clip: string;
      color: string;
      offset_parent: HTMLElement | null;
      parent_shift: { left: number; top: number };
      axes: { x: AxisMeasures | null; y: AxisMeasures | null };
      hint: boolean;
    };

/** The computed values an update needs; read again after structural or style changes only. */
interface StyleSnapshot {
  visibility_hidden: boolean;
  scroll_x: boolean;
  scroll_y: boolean;
  root_locked: boolean;
  rtl: boolean;
  color: string;
  clippers: { element: Element; x: boolean; y: boolean }[];
}

const CLIPPING = new Set(["auto", "scroll", "hidden", "clip"]);
const SCROLLING = new Set(["auto", "scroll"]);

function natively_focusable(element: Element): boolean {
  if (element === element.ownerDocument.documentElement || element === element.ownerDocument.body) return true;
  if (element.matches("textarea, input, select, button")) return true;
  return element.matches("a[href]");
}

function media(query: string): boolean {
  return typeof matchMedia === "function" && matchMedia(query).matches;
}

function is_modal(dialog: HTMLDialogElement): boolean {
  if (!dialog.open) return false;
  if (dialog.classList.contains("ui-modal")) return true;
  try {
    return dialog.matches(":modal");
  } catch {
    return false;
  }
}

/** The open modal dialog holding the focus, else the last one opened; null without one. */
export function top_dialog(doc: Document): HTMLDialogElement | null {
  const open = Array.from(doc.querySelectorAll<HTMLDialogElement>("dialog[open]")).filter(is_modal);
  if (open.length === 0) return null;
  const active = doc.activeElement;
  const focused = open.filter((dialog) => active !== null && dialog.contains(active));
  return focused.at(-1) ?? open.at(-1)!;
}

class Instance {
  readonly overlay: HTMLDivElement;
  private readonly tracks: Record<Axis, Track>;
  private readonly added_tab_index: boolean;
  readonly auto_hide: boolean;
  readonly touch_auto_hide: boolean;
  private readonly is_root: boolean;
  private measures: Record<Axis, AxisMeasures | null> = { x: null, y: null };
  private drag: Drag | null = null;
  private scrolling_timer: ReturnType<typeof setTimeout> | null = null;
  private hint_timer: ReturnType<typeof setTimeout> | null = null;
  private hint_armed = false;
  private shown = false;
  private styles: StyleSnapshot | null = null;
  /** Last written style values, so that an unchanged frame writes nothing. */
  private written = new Map<object, Map<string, string>>();
  private readonly cleanups: (() => void)[] = [];

  constructor(
    readonly element: HTMLElement,
    private readonly controller: ScrollbarController,
  ) {
    const doc = element.ownerDocument;
    const options = controller.options;
    this.is_root = element === doc.scrollingElement;
    this.auto_hide = !!options.autoHideSelector && element.matches(options.autoHideSelector);
    this.touch_auto_hide = !!options.touchAutoHideSelector && element.matches(options.touchAutoHideSelector);

    this.overlay = doc.createElement("div");
    this.overlay.className = OVERLAY_CLASS;
    this.overlay.setAttribute("aria-hidden", "true");
    this.overlay.hidden = true;
    if (element.id) this.overlay.dataset.scrollbarFor = element.id;
    if (this.auto_hide) this.overlay.dataset.autoHide = "";
    if (this.touch_auto_hide) this.overlay.dataset.touchAutoHide = "";
    this.tracks = { x: this.make_track("x"), y: this.make_track("y") };
    (element.closest("dialog") ?? doc.body).appendChild(this.overlay);

    element.setAttribute("data-ui-scrollbars", "");
    this.added_tab_index = !element.hasAttribute("tabindex") && !natively_focusable(element);
    if (this.added_tab_index) element.tabIndex = 0;

    this.listen(this.overlay, "pointerdown", (event) => this.on_pointer_down(event as PointerEvent));
    this.listen(this.overlay, "pointermove", (event) => this.on_pointer_move(event as PointerEvent));
    for (const type of ["pointerup", "pointercancel", "lostpointercapture"]) {
      this.listen(this.overlay, type, (event) => {
        if (this.drag && (event as PointerEvent).pointerId === this.drag.pointer) this.end_drag();
      });
    }
    this.listen(this.overlay, "wheel", (event) => this.on_wheel(event as WheelEvent), { passive: false });
    if (this.auto_hide) {
      const hover_target = this.is_root ? doc.documentElement : element;
      this.listen(hover_target, "mouseenter", () => this.set_hovered(true));
      this.listen(hover_target, "mouseleave", (event) => {
        if (!this.overlay.contains((event as MouseEvent).relatedTarget as Node | null)) this.set_hovered(false);
      });
      this.listen(this.overlay, "mouseover", () => this.set_hovered(true));
      this.listen(this.overlay, "mouseout", (event) => {
        const to = (event as MouseEvent).relatedTarget as Node | null;
        if (!this.overlay.contains(to) && !element.contains(to)) this.set_hovered(false);
      });
    }
    controller.observe_sizes(this);
  }

  private make_track(axis: Axis): Track {
    const doc = this.element.ownerDocument;
    const track = doc.createElement("div");
    track.className = `ui-scrollbar-track ui-scrollbar-${axis}`;
    track.hidden = true;
    const thumb = doc.createElement("div");
    thumb.className = "ui-scrollbar-thumb";
    track.appendChild(thumb);
    this.overlay.appendChild(track);
    return { track, thumb };
  }

  private listen(target: EventTarget, type: string, handler: (event: Event) => void, options?: AddEventListenerOptions): void {
    target.addEventListener(type, handler, options);
    this.cleanups.push(() => target.removeEventListener(type, handler, options));
  }

  /** A scroll of the element: the scrolling mark where the overlay shows only while scrolling. */
  on_scroll(): void {
    const coarse = this.controller.coarse_pointer();
    if ((this.auto_hide && !this.controller.hover_device()) || (this.touch_auto_hide && coarse)) this.mark_scrolling();
  }

  private mark_scrolling(): void {
    this.overlay.dataset.scrolling = "";
    if (this.scrolling_timer !== null) clearTimeout(this.scrolling_timer);
    this.scrolling_timer = setTimeout(() => {
      this.scrolling_timer = null;
      if (!this.drag) delete this.overlay.dataset.scrolling;
    }, SCROLLING_MS);
  }

  private set_hovered(on: boolean): void {
    if (on) this.overlay.dataset.hovered = "";
    else delete this.overlay.dataset.hovered;
  }

  private axis_of(target: EventTarget | null): Axis | null {
    if (!(target instanceof Element)) return null;
    const track = target.closest(".ui-scrollbar-track");
    if (!track || !this.overlay.contains(track)) return null;
    return track.classList.contains("ui-scrollbar-x") ? "x" : "y";
  }

  private along(axis: Axis, event: PointerEvent): number {
    const rect = this.tracks[axis].track.getBoundingClientRect();
    return axis === "x" ? event.clientX - rect.left : event.clientY - rect.top;
  }

  private rtl(): boolean {
    return this.styles?.rtl ?? getComputedStyle(this.element).direction === "rtl";
  }

  private on_pointer_down(event: PointerEvent): void {
    if (!event.isPrimary || event.button !== 0) return;
    const axis = this.axis_of(event.target);
    const measures = axis ? this.measures[axis] : null;
    if (!axis || !measures) return;
    event.preventDefault();
    event.stopPropagation();
    const { track, thumb } = this.tracks[axis];
    const along = this.along(axis, event);
    const on_thumb = event.target instanceof Node && thumb.contains(event.target);
    this.drag = { axis, pointer: event.pointerId, grab: grab_offset(along, measures.offset, measures.thumb, on_thumb), track };
    try {
      track.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone: the drag ends with its release.
    }
    track.dataset.dragging = "true";
    this.element.focus({ preventScroll: true });
    this.apply_drag(event);
  }

  private on_pointer_move(event: PointerEvent): void {
    if (this.drag && event.pointerId === this.drag.pointer) this.apply_drag(event);
  }

  private apply_drag(event: PointerEvent): void {
    const drag = this.drag!;
    const measures = this.measures[drag.axis];
    if (!measures) return;
    const rtl = drag.axis === "x" && this.rtl();
    this.scroll_to(drag.axis, drag_position(this.along(drag.axis, event), drag.grab, measures, rtl));
  }

  end_drag(): void {
    const drag = this.drag;
    if (!drag) return;
    this.drag = null;
    delete drag.track.dataset.dragging;
    try {
      if (drag.track.hasPointerCapture(drag.pointer)) drag.track.releasePointerCapture(drag.pointer);
    } catch {
      // Released already.
    }
    if (this.touch_auto_hide && this.overlay.dataset.scrolling !== undefined) this.mark_scrolling();
    else if (this.scrolling_timer === null) delete this.overlay.dataset.scrolling;
  }

  private on_wheel(event: WheelEvent): void {
    if (event.ctrlKey) return;
    event.preventDefault();
    const axis: Axis = this.axis_of(event.target) === "x" ? "x" : "y";
    const delta = axis === "x" && event.deltaX !== 0 ? event.deltaX : event.deltaY;
    const client = axis === "x" ? this.element.clientWidth : this.element.clientHeight;
    this.scroll_to(axis, this.position(axis) + wheel_pixels(delta, event.deltaMode, client));
  }

  private position(axis: Axis): number {
    return axis === "x" ? this.element.scrollLeft : this.element.scrollTop;
  }

  /** Scrolls the element on one axis, announcing the distance first. */
  scroll_to(axis: Axis, value: number): void {
    const delta = value - this.position(axis);
    const detail: ScrollIntentDetail = { deltaX: axis === "x" ? delta : 0, deltaY: axis === "y" ? delta : 0 };
    this.element.dispatchEvent(new CustomEvent(SCROLL_INTENT_EVENT, { detail }));
    if (axis === "x") this.element.scrollLeft = value;
    else this.element.scrollTop = value;
    this.controller.request(false, [this]);
  }

  /** Reads the computed styles the updates rely on; the controller calls it after every rescan. */
  refresh_styles(): void {
    const element = this.element;
    const doc = element.ownerDocument;
    const view = doc.defaultView!;
    const style = view.getComputedStyle(element);
    const clippers: StyleSnapshot["clippers"] = [];
    if (!this.is_root) {
      for (let ancestor = element.parentElement; ancestor && ancestor !== doc.body && ancestor !== doc.documentElement; ancestor = ancestor.parentElement) {
        const s = view.getComputedStyle(ancestor);
        const x = CLIPPING.has(s.overflowX);
        const y = CLIPPING.has(s.overflowY);
        if (x || y) clippers.push({ element: ancestor, x, y });
      }
    }
    this.styles = {
      visibility_hidden: style.visibility === "hidden",
      scroll_x: this.is_root || SCROLLING.has(style.overflowX),
      scroll_y: this.is_root || SCROLLING.has(style.overflowY),
      root_locked:
        this.is_root &&
        (view.getComputedStyle(doc.documentElement).overflowY === "hidden" ||
          (doc.body !== null && view.getComputedStyle(doc.body).overflowY === "hidden")),
      rtl: style.direction === "rtl",
      color: style.getPropertyValue("--muted").trim() || style.color,
      clippers,
    };
  }

  /** Reads the layout; writes nothing. */
  measure(top: HTMLDialogElement | null): Plan {
    const element = this.element;
    const doc = element.ownerDocument;
    if (!this.styles) this.refresh_styles();
    const styles = this.styles!;
    const hidden = element.getClientRects().length === 0 || styles.visibility_hidden;
    const inactive = hidden || element.closest("[inert], [hidden]") !== null || (top !== null && !top.contains(element));
    if (hidden && this.auto_hide) this.hint_armed = true;
    if (inactive) return { visible: false };

    let overflow_x = false;
    let overflow_y = false;
    if (!styles.root_locked) {
      overflow_x = styles.scroll_x && element.scrollWidth - element.clientWidth > OVERFLOW_SLACK;
      overflow_y = styles.scroll_y && element.scrollHeight - element.clientHeight > OVERFLOW_SLACK;
    }
    if (!overflow_x && !overflow_y) return { visible: false };

    const viewport: Box = { left: 0, top: 0, right: doc.documentElement.clientWidth, bottom: doc.documentElement.clientHeight };
    let frame: Box;
    if (this.is_root) frame = { ...viewport };
    else {
      const rect = element.getBoundingClientRect();
      const left = rect.left + element.clientLeft;
      const top_edge = rect.top + element.clientTop;
      frame = { left, top: top_edge, right: left + element.clientWidth, bottom: top_edge + element.clientHeight };
    }
    const frame_height = frame.bottom - frame.top;

    let bottom_inset = 0;
    if (overflow_y) {
      const end = this.controller.options.verticalTrackEnd?.(element);
      if (typeof end === "number" && Number.isFinite(end)) {
        bottom_inset = frame.bottom - end + TRACK_INSET;
        if (bottom_inset >= frame_height - TRACK_INSET) {
          overflow_y = false;
          if (!overflow_x) return { visible: false };
        }
      }
    }

    // The visible part: the frame cut by the viewport and every clipping ancestor.
    const visible: Box = {
      left: Math.max(frame.left, viewport.left),
      top: Math.max(frame.top, viewport.top),
      right: Math.min(frame.right, viewport.right),
      bottom: Math.min(frame.bottom, viewport.bottom),
    };
    for (const { element: ancestor, x, y } of styles.clippers) {
      const rect = ancestor.getBoundingClientRect();
      const left = rect.left + ancestor.clientLeft;
      const top_edge = rect.top + ancestor.clientTop;
      if (x) {
        visible.left = Math.max(visible.left, left);
        visible.right = Math.min(visible.right, left + ancestor.clientWidth);
      }
      if (y) {
        visible.top = Math.max(visible.top, top_edge);
        visible.bottom = Math.min(visible.bottom, top_edge + ancestor.clientHeight);
      }
    }
    if (visible.right <= visible.left || visible.bottom <= visible.top) return { visible: false };

    const dialog = this.overlay.parentElement instanceof HTMLDialogElement ? this.overlay.parentElement : null;
    let parent_shift = { left: 0, top: 0 };
    if (dialog) {
      const rect = dialog.getBoundingClientRect();
      parent_shift = {
        left: rect.left + dialog.clientLeft - dialog.scrollLeft,
        top: rect.top + dialog.clientTop - dialog.scrollTop,
      };
    }
    const clip = `inset(${visible.top - frame.top}px ${frame.right - visible.right}px ${frame.bottom - visible.bottom}px ${visible.left - frame.left}px)`;
    const { color, rtl } = styles;
    const x = overflow_x
      ? axis_measures("x", {
          frame: frame.right - frame.left,
          scrollSize: element.scrollWidth,
          clientSize: element.clientWidth,
          position: element.scrollLeft,
          otherTrack: overflow_y,
          rtl,
        })
      : null;
    const y = overflow_y
      ? axis_measures("y", {
          frame: frame_height,
          scrollSize: element.scrollHeight,
          clientSize: element.clientHeight,
          position: element.scrollTop,
          otherTrack: overflow_x,
          bottomInset: bottom_inset,
        })
      : null;
    return { visible: true, frame, clip, color, offset_parent: dialog, parent_shift, axes: { x, y }, hint: this.hint_armed };
  }

  /** Writes what `measure` found. */
  apply(plan: Plan): void {
    if (!plan.visible) {
      this.measures = { x: null, y: null };
      this.end_drag();
      this.hide();
      return;
    }
    this.measures = plan.axes;
    const { frame, parent_shift } = plan;
    this.write(this.overlay, {
      position: plan.offset_parent ? "absolute" : "fixed",
      left: `${frame.left - parent_shift.left}px`,
      top: `${frame.top - parent_shift.top}px`,
      width: `${frame.right - frame.left}px`,
      height: `${frame.bottom - frame.top}px`,
      clipPath: plan.clip,
      color: plan.color,
    });
    for (const axis of ["x", "y"] as const) {
      const measures = plan.axes[axis];
      const { track, thumb } = this.tracks[axis];
      if (!measures) {
        if (!track.hidden) track.hidden = true;
        continue;
      }
      if (track.hidden) track.hidden = false;
      if (axis === "x") {
        this.write(track, { right: `${measures.farInset}px` });
        this.write(thumb, { width: `${measures.thumb}px`, transform: `translateX(${measures.offset}px)` });
      } else {
        this.write(track, { bottom: `${measures.farInset}px` });
        this.write(thumb, { height: `${measures.thumb}px`, transform: `translateY(${measures.offset}px)` });
      }
    }
    if (!this.shown) {
      this.shown = true;
      this.overlay.hidden = false;
    }
    if (plan.hint) {
      this.hint_armed = false;
      this.overlay.dataset.visibilityHint = "";
      if (this.hint_timer !== null) clearTimeout(this.hint_timer);
      this.hint_timer = setTimeout(() => {
        this.hint_timer = null;
        delete this.overlay.dataset.visibilityHint;
      }, VISIBILITY_HINT_MS);
    }
  }

  private hide(): void {
    if (!this.shown) return;
    this.shown = false;
    this.overlay.hidden = true;
  }

  private write(target: HTMLElement, values: Record<string, string>): void {
    let last = this.written.get(target);
    if (!last) this.written.set(target, (last = new Map()));
    for (const [key, value] of Object.entries(values)) {
      if (last.get(key) === value) continue;
      last.set(key, value);
      (target.style as unknown as Record<string, string>)[key] = value;
    }
  }

  destroy(): void {
    this.end_drag();
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    if (this.scrolling_timer !== null) clearTimeout(this.scrolling_timer);
    if (this.hint_timer !== null) clearTimeout(this.hint_timer);
    this.controller.unobserve_sizes(this);
    this.element.removeAttribute("data-ui-scrollbars");
    if (this.added_tab_index && this.element.getAttribute("tabindex") === "0") this.element.removeAttribute("tabindex");
    this.overlay.remove();
  }
}

const BODY_ATTRIBUTES = ["class", "style", "open", "hidden", "inert", "dir", SUSPENDED_ATTRIBUTE];
const ROOT_ATTRIBUTES = ["class", "style", "data-theme", "dir"];

export class ScrollbarController {
  readonly options: OverlayScrollbarOptions;
  private readonly selector: string;
  private instances = new Map<Element, Instance>();
  private frame: number | null = null;
  private wants_rescan = false;
  /** Instances to update in the next frame (every one when `all_dirty`). */
  private dirty = new Set<Instance>();
  private all_dirty = false;
  private last_top: HTMLDialogElement | null = null;
  private started = false;
  private readonly cleanups: (() => void)[] = [];
  private resize_observer: ResizeObserver | null = null;
  private observed = new Map<Instance, Element[]>();
  private readonly hover_query: MediaQueryList | null;
  private readonly coarse_query: MediaQueryList | null;
  /** Counts for tests and the benchmark: update passes, rescans, and time spent in them. */
  readonly stats = { updates: 0, rescans: 0, busyMs: 0 };

  constructor(
    private readonly doc: Document,
    options: OverlayScrollbarOptions = {},
  ) {
    this.options = options;
    this.selector = options.selector ? `${BASE_SELECTOR}, ${options.selector}` : BASE_SELECTOR;
    const view = doc.defaultView;
    this.hover_query = view?.matchMedia ? view.matchMedia("(hover: hover)") : null;
    this.coarse_query = view?.matchMedia ? view.matchMedia("(pointer: coarse)") : null;
  }

  hover_device(): boolean {
    return this.hover_query?.matches ?? media("(hover: hover)");
  }

  coarse_pointer(): boolean {
    return this.coarse_query?.matches ?? media("(pointer: coarse)");
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    const doc = this.doc;
    const view = doc.defaultView!;
    const listen = (target: EventTarget, type: string, handler: (event: Event) => void, options?: AddEventListenerOptions) => {
      target.addEventListener(type, handler, options);
      this.cleanups.push(() => target.removeEventListener(type, handler, options));
    };

    const body_observer = new MutationObserver((records) => {
      if (records.some((record) => !this.is_own_change(record))) this.request(true);
    });
    body_observer.observe(doc.body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: BODY_ATTRIBUTES });
    const root_observer = new MutationObserver(() => this.request(true));
    root_observer.observe(doc.documentElement, { attributes: true, attributeFilter: ROOT_ATTRIBUTES });
    this.cleanups.push(() => body_observer.disconnect(), () => root_observer.disconnect());

    for (const type of ["input", "load", "animationend"]) listen(doc, type, () => this.request(true), { capture: true });
    listen(view, "resize", () => this.request(true));
    listen(doc, "scroll", (event) => this.on_scroll(event), { capture: true, passive: true });
    const visual = view.visualViewport;
    if (visual) {
      listen(visual, "resize", () => this.request(true));
      listen(visual, "scroll", () => this.request(false));
    }
    listen(view, "blur", () => {
      for (const instance of this.instances.values()) instance.end_drag();
    });
    if (typeof ResizeObserver !== "undefined") {
      this.resize_observer = new ResizeObserver(() => this.request(false));
    }
    this.request(true);
  }

  private is_own_change(record: MutationRecord): boolean {
    const inside = (node: Node) =>
      node instanceof Element ? node.closest(`.${OVERLAY_CLASS}`) !== null : node.parentElement?.closest(`.${OVERLAY_CLASS}`) != null;
    if (record.type !== "childList") return inside(record.target);
    if (inside(record.target)) return true;
    const nodes = [...Array.from(record.addedNodes), ...Array.from(record.removedNodes)];
    return nodes.length > 0 && nodes.every((node) => node instanceof Element && node.classList.contains(OVERLAY_CLASS));
  }

  private on_scroll(event: Event): void {
    const target = event.target;
    const element = target === this.doc || target === this.doc.defaultView ? this.doc.scrollingElement : target;
    if (element instanceof Element && element.hasAttribute(SUSPENDED_ATTRIBUTE)) return;
    const own = element instanceof Element ? this.instances.get(element) : undefined;
    own?.on_scroll();
    // A served scroller moves only what lies inside it; any other scroll may move everything.
    if (!own || !(element instanceof Element) || element === this.doc.scrollingElement) {
      this.request(false);
      return;
    }
    this.request(false, Array.from(this.instances.values()).filter((instance) => element.contains(instance.element)));
  }

  /**
   * Asks for an update in the next animation frame, of `only` when given, else of every
   * instance; with a rescan when `rescan` is set.
   */
  request(rescan: boolean, only?: readonly Instance[]): void {
    if (!this.started) return;
    if (rescan) this.wants_rescan = true;
    if (only === undefined || rescan) this.all_dirty = true;
    else for (const instance of only) this.dirty.add(instance);
    if (this.frame !== null) return;
    this.frame = this.doc.defaultView!.requestAnimationFrame(() => this.run());
  }

  /** Runs a pending update now (tests and the benchmark). */
  flush(): void {
    if (this.frame !== null) this.doc.defaultView!.cancelAnimationFrame(this.frame);
    this.run();
  }

  private run(): void {
    this.frame = null;
    const started = performance.now();
    let all = this.all_dirty;
    const dirty = this.dirty;
    this.all_dirty = false;
    this.dirty = new Set();
    if (this.wants_rescan) {
      this.wants_rescan = false;
      this.rescan();
      all = true;
    }
    const top = top_dialog(this.doc);
    if (top !== this.last_top) all = true;
    this.last_top = top;
    const instances = all
      ? Array.from(this.instances.values())
      : Array.from(dirty).filter((instance) => this.instances.get(instance.element) === instance);
    const plans = instances.map((instance) => instance.measure(top));
    instances.forEach((instance, i) => instance.apply(plans[i]!));
    this.stats.updates += 1;
    this.stats.busyMs += performance.now() - started;
  }

  private rescan(): void {
    this.stats.rescans += 1;
    const served = new Set<Element>(Array.from(this.doc.querySelectorAll(this.selector)));
    const root = this.doc.scrollingElement;
    if (root) served.add(root);
    for (const [element, instance] of this.instances) {
      if (!element.isConnected || !served.has(element)) {
        instance.destroy();
        this.instances.delete(element);
      }
    }
    for (const element of served) {
      if (this.instances.has(element) || !(element instanceof HTMLElement)) continue;
      if (element.closest(`.${OVERLAY_CLASS}`)) continue;
      this.instances.set(element, new Instance(element, this));
    }
    for (const instance of this.instances.values()) instance.refresh_styles();
  }

  observe_sizes(instance: Instance): void {
    const observer = this.resize_observer;
    if (!observer) return;
    const targets = [instance.element, ...Array.from(instance.element.children)];
    for (const target of targets) observer.observe(target);
    this.observed.set(instance, targets);
  }

  unobserve_sizes(instance: Instance): void {
    for (const target of this.observed.get(instance) ?? []) this.resize_observer?.unobserve(target);
    this.observed.delete(instance);
  }

  /** The served elements (tests). */
  served(): Element[] {
    return Array.from(this.instances.keys());
  }

  /** Destroys every instance and stops listening. */
  destroy(): void {
    if (this.frame !== null) this.doc.defaultView?.cancelAnimationFrame(this.frame);
    this.frame = null;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    for (const instance of this.instances.values()) instance.destroy();
    this.instances.clear();
    this.resize_observer?.disconnect();
    this.resize_observer = null;
    this.started = false;
  }
}
