// The overlay scrollbars' measures: thumb size and place, track lengths, and the scroll
// positions that pointer drags and wheel turns ask for. Plain numbers, no DOM.

export const TRACK_INSET = 4;
/** A track is this much shorter where the other track is present. */
export const CROSS_TRACK = 12;
export const MIN_THUMB = 32;
export const SCROLLING_MS = 650;
export const VISIBILITY_HINT_MS = 800;
export const WHEEL_LINE_PX = 16;
/** Overflow of up to this many pixels shows no bar. */
export const OVERFLOW_SLACK = 1;

export type Axis = "x" | "y";

const clamp01 = (value: number) => (value < 0 ? 0 : value > 1 ? 1 : value);

export interface ThumbGeometry {
  length: number;
  travel: number;
  offset: number;
}

/** The thumb of a track of `track` pixels over `content` pixels scrolled to `position`. */
export function thumb_geometry(track: number, content: number, position: number): ThumbGeometry {
  const range = Math.max(0, content - track);
  const length = Math.min(track, Math.max(MIN_THUMB, (track * track) / Math.max(1, content)));
  const travel = Math.max(0, track - length);
  const offset = travel * (range > 0 ? clamp01(position / range) : 0);
  return { length, travel, offset };
}

export interface AxisInput {
  /** Frame width (x) or height (y). */
  frame: number;
  scrollSize: number;
  clientSize: number;
  /** scrollLeft or scrollTop. */
  position: number;
  /** The other axis has a track. */
  otherTrack: boolean;
  /** y only: how far the track's far end stays above the frame's bottom (from the dock). */
  bottomInset?: number;
  /** x only: the element is right-to-left. */
  rtl?: boolean;
}

export interface AxisMeasures {
  farInset: number;
  track: number;
  thumb: number;
  travel: number;
  range: number;
  fraction: number;
  offset: number;
}

export function axis_measures(axis: Axis, input: AxisInput): AxisMeasures {
  const cross = input.otherTrack ? TRACK_INSET + CROSS_TRACK : TRACK_INSET;
  const farInset = axis === "x" ? cross : Math.max(cross, input.bottomInset ?? 0);
  const track = Math.max(0, input.frame - TRACK_INSET - farInset);
  const content = input.clientSize > 0 ? (track * input.scrollSize) / input.clientSize : track;
  const { length: thumb, travel } = thumb_geometry(track, content, 0);
  const range = Math.max(0, input.scrollSize - input.clientSize);
  const rtl = axis === "x" && input.rtl === true;
  const position = rtl ? -input.position : input.position;
  let fraction = range > 0 ? clamp01(position / range) : 0;
  if (rtl) fraction = 1 - fraction;
  return { farInset, track, thumb, travel, range, fraction, offset: fraction * travel };
}

/** The scroll position a drag asks for with the pointer `along` pixels into the track. */
export function drag_position(along: number, grab: number, measures: AxisMeasures, rtl = false): number {
  const fraction = measures.travel > 0 ? clamp01((along - grab) / measures.travel) : 0;
  return rtl ? -(1 - fraction) * measures.range : fraction * measures.range;
}

/** Where the pointer holds the thumb: its distance from the thumb's start on the thumb, else the thumb's middle. */
export function grab_offset(along: number, offset: number, thumb: number, on_thumb: boolean): number {
  return on_thumb ? along - offset : thumb / 2;
}

/** The pixels a wheel turn scrolls: line mode 16 px, page mode the client size, else pixels. */
export function wheel_pixels(delta: number, mode: number, clientSize: number): number {
  const unit = mode === 1 ? WHEEL_LINE_PX : mode === 2 ? clientSize : 1;
  return delta * unit;
}
