// The arithmetic of the image viewer: the image is drawn centred in its box, moved by (x, y) px
// and scaled by `scale` around its centre. Points are given relative to the box's centre.
import { WHEEL_LINE_PX } from "../../ui/scrollbars/geometry";

export interface Size {
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}
export interface View {
  scale: number;
  x: number;
  y: number;
}

export const MAX_SCALE = 8;
export const WHEEL_LIMIT_PX = 100;
export const WHEEL_RATE = 0.002;
/** The image must exceed the box by more than this before a mouse drag pans it. */
export const PAN_SLACK_PX = 0.5;

const positive = (n: number) => (Number.isFinite(n) && n > 0 ? n : 0);

/** The scale at which the whole image fits the box, never above its natural size. */
export function fit_scale(natural: Size, box: Size): number {
  const nw = positive(natural.width);
  const nh = positive(natural.height);
  if (nw === 0 || nh === 0) return 1;
  return Math.min(1, positive(box.width) / nw, positive(box.height) / nh);
}

export function fit_view(natural: Size, box: Size): View {
  return { scale: fit_scale(natural, box), x: 0, y: 0 };
}

/** How far the image may move from the centre on each axis at `scale`. */
export function translation_limits(natural: Size, box: Size, scale: number): Point {
  return {
    x: Math.max(0, (natural.width * scale - box.width) / 2),
    y: Math.max(0, (natural.height * scale - box.height) / 2),
  };
}

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, n));

/** The view kept between the fit scale and 8× and within the translation limits. */
export function clamp_view(view: View, natural: Size, box: Size): View {
  const fit = fit_scale(natural, box);
  const scale = clamp(Number.isFinite(view.scale) ? view.scale : fit, fit, Math.max(fit, MAX_SCALE));
  const limit = translation_limits(natural, box, scale);
  return { scale, x: clamp(view.x || 0, -limit.x, limit.x), y: clamp(view.y || 0, -limit.y, limit.y) };
}

/** Zooms by `factor` keeping the image point under `at` where it is (as far as the limits allow). */
export function zoom_at(view: View, factor: number, at: Point, natural: Size, box: Size): View {
  const next = clamp_view({ ...view, scale: view.scale * factor }, natural, box);
  const ratio = next.scale / view.scale;
  return clamp_view({ scale: next.scale, x: at.x - (at.x - view.x) * ratio, y: at.y - (at.y - view.y) * ratio }, natural, box);
}

/** A wheel event's delta in px (line mode ×16, page mode × the box's height), clamped to ±100. */
export function wheel_pixels(delta: number, mode: number, box_height: number): number {
  const px = mode === 1 ? delta * WHEEL_LINE_PX : mode === 2 ? delta * box_height : delta;
  return clamp(Number.isFinite(px) ? px : 0, -WHEEL_LIMIT_PX, WHEEL_LIMIT_PX);
}

export function wheel_zoom(view: View, delta: number, mode: number, at: Point, natural: Size, box: Size): View {
  return zoom_at(view, Math.exp(-WHEEL_RATE * wheel_pixels(delta, mode, box.height)), at, natural, box);
}

export function pan(view: View, dx: number, dy: number, natural: Size, box: Size): View {
  return clamp_view({ scale: view.scale, x: view.x + dx, y: view.y + dy }, natural, box);
}

const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
const midpoint = (a: Point, b: Point): Point => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });

/** Two pointers moving from `before` to `after`: zoom by their distance around the former midpoint, then pan with the midpoint. */
export function pinch(view: View, before: [Point, Point], after: [Point, Point], natural: Size, box: Size): View {
  const d0 = distance(...before);
  const d1 = distance(...after);
  const m0 = midpoint(...before);
  const m1 = midpoint(...after);
  const zoomed = d0 > 0 && d1 > 0 ? zoom_at(view, d1 / d0, m0, natural, box) : view;
  return pan(zoomed, m1.x - m0.x, m1.y - m0.y, natural, box);
}

/** A mouse drag pans only while the image is larger than the box. */
export function can_pan(view: View, natural: Size, box: Size): boolean {
  return natural.width * view.scale > box.width + PAN_SLACK_PX || natural.height * view.scale > box.height + PAN_SLACK_PX;
}

/** A view at the old box's fit scale follows the new fit scale; a zoomed one keeps its scale within the new limits. */
export function resize_view(view: View, natural: Size, old_box: Size, new_box: Size): View {
  if (Math.abs(view.scale - fit_scale(natural, old_box)) < 1e-9) return fit_view(natural, new_box);
  return clamp_view(view, natural, new_box);
}
