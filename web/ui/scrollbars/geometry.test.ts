import { describe, expect, it } from "vitest";
import { axis_measures, drag_position, grab_offset, thumb_geometry, wheel_pixels } from "./geometry";

describe("thumb geometry", () => {
  it.each([
    // track, content, position -> length, travel, offset
    [400, 10_000, 0, 32, 368, 0],
    [400, 10_000, 4_800, 32, 368, 184],
    [400, 10_000, 9_600, 32, 368, 368],
    [400, 10_000, 20_000, 32, 368, 368],
    [400, 10_000, -50, 32, 368, 0],
    [400, 800, 200, 200, 200, 100],
    [400, 400, 0, 400, 0, 0],
    [400, 120, 30, 400, 0, 0],
    [0, 0, 0, 0, 0, 0],
  ])("track %s, content %s at %s: thumb %s, travel %s, offset %s", (track, content, position, length, travel, offset) => {
    expect(thumb_geometry(track, content, position)).toEqual({ length, travel, offset });
  });
});

describe("axis measures", () => {
  const base = { frame: 408, scrollSize: 10_000, clientSize: 408, position: 0, otherTrack: false };

  it("a 400-pixel track over 10,000 pixels, at the start, middle and end", () => {
    const range = 10_000 - 408;
    expect(axis_measures("y", base)).toMatchObject({ track: 400, thumb: 32, travel: 368, range, offset: 0 });
    expect(axis_measures("y", { ...base, position: range / 2 }).offset).toBe(184);
    expect(axis_measures("y", { ...base, position: range }).offset).toBe(368);
  });

  it("the other track and the dock's inset shorten the track", () => {
    expect(axis_measures("x", { ...base, otherTrack: true })).toMatchObject({ farInset: 16, track: 388 });
    expect(axis_measures("y", { ...base, otherTrack: true, bottomInset: 10 })).toMatchObject({ farInset: 16, track: 388 });
    expect(axis_measures("y", { ...base, bottomInset: 100 })).toMatchObject({ farInset: 100, track: 304 });
  });

  it("right to left: the start puts the thumb at the right end, and drags map back", () => {
    const rtl = { ...base, rtl: true };
    const range = 10_000 - 408;
    expect(axis_measures("x", rtl).offset).toBe(368);
    expect(axis_measures("x", { ...rtl, position: -range }).offset).toBe(0);
    expect(axis_measures("y", rtl).offset).toBe(0);
    const m = axis_measures("x", rtl);
    expect(drag_position(368 + 16, 16, m, true)).toBeCloseTo(0);
    expect(drag_position(16, 16, m, true)).toBe(-range);
  });

  it("a zero-size client gives a full-length thumb and no NaN", () => {
    const m = axis_measures("y", { frame: 200, scrollSize: 0, clientSize: 0, position: 0, otherTrack: false });
    expect(m).toEqual({ farInset: 4, track: 192, thumb: 192, travel: 0, range: 0, fraction: 0, offset: 0 });
    expect(drag_position(50, 10, m)).toBe(0);
  });

  it("a click away from the thumb grabs its middle; a press on it keeps the distance", () => {
    expect(grab_offset(300, 0, 32, false)).toBe(16);
    expect(grab_offset(10, 4, 32, true)).toBe(6);
    const m = axis_measures("y", base);
    // The thumb's middle under the pointer at 200 px: the thumb starts at 184, half the travel.
    expect(drag_position(200, 16, m)).toBeCloseTo(m.range / 2);
  });

  it.each([
    [3, 1, 500, 48],
    [1, 2, 500, 500],
    [-40, 0, 500, -40],
  ])("wheel delta %s in mode %s over a client of %s scrolls %s px", (delta, mode, client, px) => {
    expect(wheel_pixels(delta, mode, client)).toBe(px);
  });
});
