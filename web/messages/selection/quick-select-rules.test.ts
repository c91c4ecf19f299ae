import { describe, expect, it } from "vitest";
import { auto_scroll_step, range_button_place, range_ids, row_at_pointer, visible_range, type RowBox } from "./quick-select-rules";

const rows: RowBox[] = Array.from({ length: 5 }, (_, i) => ({ id: `m${i}`, top: i * 40, bottom: i * 40 + 36 }));

describe("quick-select geometry", () => {
  it.each([
    [0, 0],
    [43, 0],
    [44, 1],
    [123, 2],
    [124, 3],
    [1_000, 4],
  ])("pointer at %i is over row %i", (y, index) => expect(row_at_pointer(rows, y)).toBe(index));

  it("a range runs from the start row to the pointer's row either way", () => {
    expect(range_ids(rows, 3, 1)).toEqual(["m1", "m2", "m3"]);
    expect(range_ids(rows, 2, 2)).toEqual(["m2"]);
  });

  it("scrolls only inside the edge zone, faster with depth, frames capped at 32 ms, fractions carried", () => {
    expect(auto_scroll_step(300, 0, 600, 16, 0)).toEqual({ delta: 0, carry: 0 });
    const edge = auto_scroll_step(600, 0, 600, 100, 0);
    expect(edge.delta + edge.carry).toBeCloseTo((1430 * 32) / 1000);
    const top = auto_scroll_step(-50, 0, 600, 16, 0);
    expect(top.delta + top.carry).toBeCloseTo((-1430 * 16) / 1000);
    // Zone start: 220 px/s; at 4 ms a frame that is 0.88 px, paid out once the fractions add up.
    let carry = 0;
    let moved = 0;
    for (let i = 0; i < 5; i += 1) {
      const step = auto_scroll_step(450.0001, 0, 600, 4, carry);
      moved += step.delta;
      carry = step.carry;
    }
    expect(moved).toBe(4);
    // A small list: the zone is a third of its height.
    expect(auto_scroll_step(61, 0, 150, 16, 0).delta).toBe(0);
    expect(auto_scroll_step(149, 0, 150, 16, 0).delta).toBeGreaterThan(0);
  });
});

describe("range button", () => {
  it.each([
    ["rows above the anchor after scrolling up", 2, 8, 5, true, "top"],
    ["rows on both sides while scrolling down", 2, 8, 5, false, "bottom"],
    ["only rows above the anchor", 2, 5, 5, false, "top"],
    ["only rows below the anchor", 6, 9, 5, true, "bottom"],
    ["the anchor alone on screen", 5, 5, 5, true, null],
  ] as const)("%s", (_, first, last, anchor, up, at) => expect(range_button_place(first, last, anchor, up)?.at ?? null).toBe(at));

  it("titles name the row it selects to; visible rows start below the pinned bar", () => {
    expect(range_button_place(1, 2, 3, true)).toEqual({ at: "top", label: "选择到这里", title: "选择到这里：屏幕内第一条消息" });
    expect(range_button_place(4, 6, 3, false)?.title).toBe("选择到这里：屏幕内最后一条消息");
    expect(visible_range(rows, 40, 130)).toEqual({ first: 1, last: 3 });
    expect(visible_range(rows, 36, 40)).toBeNull();
  });
});
