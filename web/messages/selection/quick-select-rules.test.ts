import { describe, expect, it } from "vitest";
import { auto_scroll_step, range_button_place, range_ids, row_at_pointer, visible_range, type RowBox, type RowList } from "./quick-select-rules";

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

  it("finds the row under the pointer and the visible rows as a scan of every row would, reading a few of 300", () => {
    // Rows of uneven heights with gaps, as a conversation lays them out.
    const tall: RowBox[] = [];
    for (let i = 0, y = 0; i < 300; i += 1) {
      const height = 20 + ((i * 37) % 90);
      tall.push({ id: `r${i}`, top: y, bottom: y + height });
      y += height + (i % 4 === 0 ? 16 : 4);
    }
    let reads = 0;
    const counted: RowList = { length: tall.length, box: (i) => (reads++, tall[i]!) };
    const scan_row = (y: number) => {
      const at = tall.findIndex((r) => r.bottom + 7 >= y);
      return at < 0 ? tall.length - 1 : at;
    };
    const scan_visible = (top: number, bottom: number) => {
      const seen = tall.map((r, i) => (r.bottom <= top || r.top >= bottom ? -1 : i)).filter((i) => i >= 0);
      return seen.length === 0 ? null : { first: seen[0], last: seen[seen.length - 1] };
    };
    const end = tall[tall.length - 1]!.bottom;
    for (const y of [-10, 0, 13, tall[7]!.bottom + 7, tall[7]!.bottom + 8, end / 3, end / 2 + 0.5, end, end + 100]) {
      reads = 0;
      expect(row_at_pointer(counted, y)).toBe(scan_row(y));
      expect(reads).toBeLessThanOrEqual(10);
      reads = 0;
      expect(visible_range(counted, y, y + 600)).toEqual(scan_visible(y, y + 600));
      expect(reads).toBeLessThanOrEqual(21);
    }
    expect(visible_range(counted, end, end + 600)).toBeNull();
    expect(row_at_pointer({ length: 0, box: () => ({ top: 0, bottom: 0 }) }, 10)).toBe(-1);
  });

  it("a range runs from the start row to the pointer's row either way", () => {
    expect(range_ids(rows.map((r) => r.id), 3, 1)).toEqual(["m1", "m2", "m3"]);
    expect(range_ids(rows.map((r) => r.id), 2, 2)).toEqual(["m2"]);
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
