import { describe, expect, it } from "vitest";
import { place_menu, type MenuPlacementInput } from "./placement";

const safe = { left: 0, top: 20, width: 320, height: 600 };
const menu = { width: 240, height: 200 };

describe("place_menu", () => {
  it.each<[string, Omit<MenuPlacementInput, "safe" | "menu">, [number, number]]>([
    ["at the point", { point: { x: 30, y: 100 } }, [30, 100]],
    ["raised by the strip + 5 px", { point: { x: 30, y: 100 }, stripHeight: 40 }, [30, 55]],
    ["pushed in from the right and bottom edges", { point: { x: 300, y: 610 } }, [72, 412]],
    ["above an anchor", { anchor: { left: 10, top: 400, width: 50, height: 30 } }, [10, 192]],
    ["below an anchor without room above", { anchor: { left: 10, top: 60, width: 50, height: 30 } }, [10, 98]],
    ["above, pushed down, when there is room on neither side", { anchor: { left: 10, top: 220, width: 50, height: 250 } }, [10, 28]],
  ])("%s", (_, input, [left, top]) => {
    expect(place_menu({ safe, menu, ...input })).toEqual({ left, top, maxWidth: 304, maxHeight: 584 });
  });

  it("a menu larger than the safe viewport is limited to it less the margins", () => {
    expect(place_menu({ safe, menu: { width: 400, height: 900 }, point: { x: 50, y: 50 } })).toEqual({ left: 8, top: 28, maxWidth: 304, maxHeight: 584 });
  });
});
