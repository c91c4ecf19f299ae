// The image viewer's arithmetic: fit scale, limits, wheel zoom, pinch and resizing.
import { describe, expect, it } from "vitest";
import { can_pan, clamp_view, fit_scale, MAX_SCALE, pinch, resize_view, translation_limits, wheel_pixels, wheel_zoom, zoom_at, type Point, type Size, type View } from "./view-math";

const box: Size = { width: 800, height: 600 };

/** Where an image point (relative to the image's centre, in natural px) is drawn, relative to the box's centre. */
const drawn = (v: View, p: Point): Point => ({ x: v.x + p.x * v.scale, y: v.y + p.y * v.scale });
const under = (v: View, at: Point): Point => ({ x: (at.x - v.x) / v.scale, y: (at.y - v.y) / v.scale });

describe("image viewer arithmetic", () => {
  it.each([
    [{ width: 400, height: 300 }, 1],
    [{ width: 800, height: 600 }, 1],
    [{ width: 1600, height: 600 }, 0.5],
    [{ width: 800, height: 2400 }, 0.25],
    [{ width: 0, height: 100 }, 1],
  ])("fits %o at %d", (natural, scale) => {
    expect(fit_scale(natural, box)).toBeCloseTo(scale, 9);
  });

  it("keeps the scale between the fit scale and 8 and the translation within its limits", () => {
    const natural = { width: 1600, height: 1200 };
    expect(clamp_view({ scale: 0.1, x: 0, y: 0 }, natural, box).scale).toBe(0.5);
    expect(clamp_view({ scale: 50, x: 0, y: 0 }, natural, box).scale).toBe(MAX_SCALE);
    // At 2×: 3200 × 2400 in 800 × 600 may move ±1200 and ±900.
    expect(translation_limits(natural, box, 2)).toEqual({ x: 1200, y: 900 });
    expect(clamp_view({ scale: 2, x: 5000, y: -5000 }, natural, box)).toEqual({ scale: 2, x: 1200, y: -900 });
    // A small image at its natural size cannot move and cannot be panned until zoomed in.
    const small = { width: 400, height: 300 };
    expect(clamp_view({ scale: 1, x: 50, y: 50 }, small, box)).toEqual({ scale: 1, x: 0, y: 0 });
    expect(can_pan({ scale: 1, x: 0, y: 0 }, small, box)).toBe(false);
    expect(can_pan({ scale: 2.01, x: 0, y: 0 }, small, box)).toBe(true);
    // Larger than the box by no more than half a pixel is not panning.
    expect(can_pan({ scale: 1, x: 0, y: 0 }, { width: 800.5, height: 600 }, box)).toBe(false);
    expect(can_pan({ scale: 1, x: 0, y: 0 }, { width: 800.6, height: 600 }, box)).toBe(true);
  });

  it("never zooms beyond 8× however far the wheel turns", () => {
    let v: View = { scale: 1, x: 0, y: 0 };
    for (let i = 0; i < 200; i++) v = wheel_zoom(v, -100, 0, { x: 100, y: 50 }, { width: 400, height: 300 }, box);
    expect(v.scale).toBe(MAX_SCALE);
  });

  it.each([
    [10, 0, 10],
    [3, 1, 48],
    [10, 1, 100],
    [-0.1, 2, -60],
    [1, 2, 100],
    [-250, 0, -100],
    [Number.NaN, 0, 0],
  ])("a wheel delta of %d in mode %d is %d px", (delta, mode, px) => {
    expect(wheel_pixels(delta, mode, 600)).toBeCloseTo(px, 9);
  });

  it("zooms by e^(-0.002 × delta) and keeps the pixel under the pointer within 0.5 px", () => {
    const natural = { width: 1600, height: 1200 };
    let v: View = { scale: 0.5, x: 0, y: 0 };
    const at = { x: 130, y: -70 };
    const target = under(v, at);
    v = wheel_zoom(v, -100, 0, at, natural, box);
    expect(v.scale).toBeCloseTo(0.5 * Math.exp(0.2), 9);
    for (let i = 0; i < 5; i++) v = wheel_zoom(v, -3, 1, at, natural, box);
    const p = drawn(v, target);
    expect(Math.abs(p.x - at.x)).toBeLessThan(0.5);
    expect(Math.abs(p.y - at.y)).toBeLessThan(0.5);
    // Zooming out again from a zoomed view keeps the same pixel until the limits take over.
    const back = zoom_at(v, 0.8, at, natural, box);
    const q = drawn(back, target);
    expect(Math.abs(q.x - at.x)).toBeLessThan(0.5);
  });

  it("pinches around the former midpoint and pans with its movement", () => {
    const natural = { width: 1600, height: 1200 };
    const v: View = { scale: 1, x: 0, y: 0 };
    const before: [Point, Point] = [{ x: -100, y: 0 }, { x: 100, y: 0 }];
    const target = under(v, { x: 0, y: 0 });
    const zoomed = pinch(v, before, [{ x: -200, y: 0 }, { x: 200, y: 0 }], natural, box);
    expect(zoomed.scale).toBeCloseTo(2, 9);
    expect(drawn(zoomed, target).x).toBeCloseTo(0, 6);
    const moved = pinch(zoomed, [{ x: -200, y: 0 }, { x: 200, y: 0 }], [{ x: -170, y: 40 }, { x: 230, y: 40 }], natural, box);
    expect(moved).toEqual({ scale: 2, x: zoomed.x + 30, y: zoomed.y + 40 });
  });

  it("follows the fit scale on resize unless zoomed, then keeps the scale within the new limits", () => {
    const natural = { width: 1600, height: 1200 };
    const at_fit = { scale: 0.5, x: 0, y: 0 };
    expect(resize_view(at_fit, natural, box, { width: 400, height: 300 })).toEqual({ scale: 0.25, x: 0, y: 0 });
    expect(resize_view(at_fit, natural, box, { width: 3200, height: 2400 })).toEqual({ scale: 1, x: 0, y: 0 });
    const zoomed = { scale: 2, x: 1200, y: 900 };
    // A larger box narrows the translation limits; the scale stays.
    expect(resize_view(zoomed, natural, box, { width: 1600, height: 1200 })).toEqual({ scale: 2, x: 800, y: 600 });
    // A zoomed view below the new fit scale is raised to it.
    expect(resize_view({ scale: 0.6, x: 0, y: 0 }, natural, box, { width: 1600, height: 1200 }).scale).toBe(1);
  });
});
