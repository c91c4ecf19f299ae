// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { layout_composite_images } from "./composite-images";

/** A bubble with fixed boxes: jsdom lays nothing out. */
function bubble(tiles: { box: [number, number, number, number]; size: [number, number] }[]) {
  const element = document.createElement("div");
  element.style.cssText = "padding: 8px; border: 0 solid; border-top-left-radius: 16px; border-top-right-radius: 4px; border-bottom-right-radius: 16px; border-bottom-left-radius: 16px";
  const rect = (left: number, top: number, right: number, bottom: number) => () => ({ left, top, right, bottom, width: right - left, height: bottom - top, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
  element.getBoundingClientRect = rect(0, 0, 216, 316);
  for (const { box, size } of tiles) {
    const tile = document.createElement("div");
    tile.className = "message-attachment";
    const image = document.createElement("img");
    image.className = "message-attachment-preview";
    image.setAttribute("width", String(size[0]));
    image.setAttribute("height", String(size[1]));
    tile.append(image);
    tile.getBoundingClientRect = rect(...box);
    element.append(tile);
  }
  document.body.append(element);
  return Array.from(element.children) as HTMLElement[];
}

describe("layout_composite_images", () => {
  it("keeps each tile's ratio within 0.8-1.5 and rounds only corners on the bubble's inner edges", () => {
    // Two tiles side by side along the top, a third across the bottom; the bubble's inner box is 8..208 × 8..308.
    const tiles = bubble([
      { box: [8, 8, 104, 100], size: [1200, 900] },
      { box: [112, 8, 208.5, 100], size: [300, 900] },
      { box: [8, 120, 208, 308], size: [2000, 500] },
    ]);
    layout_composite_images(tiles[0]!.parentElement!);
    expect(tiles.map((t) => t.style.getPropertyValue("--tile-ratio"))).toEqual(["1.3333333333333333", "0.8", "1.5"]);
    // Radius less padding: 16 − 8 at three corners, 4 − 8 → 0 at the top right.
    expect(tiles.map((t) => t.style.borderRadius)).toEqual(["8px 0px 0px 0px", "0px 0px 0px 0px", "0px 0px 8px 8px"]);
  });
});
