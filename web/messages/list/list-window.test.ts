import { describe, expect, it } from "vitest";
import { list_window, visible_range, type ListPiece, type ListWindowInput } from "./list-window";

const base: ListWindowInput = { count: 1000, rowHeight: 72, offset: 0, height: 720, overscan: 6 };

describe("visible_range", () => {
  it.each<[string, Partial<ListWindowInput>, { start: number; end: number }]>([
    ["the top: ten rows and the overscan below", {}, { start: 0, end: 16 }],
    ["status rows above the entries (offset below zero) count as the top", { offset: -40 }, { start: 0, end: 16 }],
    ["a partly shown first row counts", { offset: 100 }, { start: 0, end: 18 }],
    ["the middle", { offset: 500 * 72 }, { start: 494, end: 516 }],
    ["a row boundary: the row below starts the range's overscan", { offset: 72 * 10 }, { start: 4, end: 26 }],
    ["the end: clamped to the list", { offset: 1000 * 72 - 720 }, { start: 984, end: 1000 }],
    ["the end with the dock's clearance below the entries", { offset: 1000 * 72 + 300 - 720 }, { start: 988, end: 1000 }],
    ["a short list is drawn whole", { count: 3 }, { start: 0, end: 3 }],
    ["an empty list", { count: 0 }, { start: 0, end: 0 }],
    ["no height: the overscan only", { height: 0 }, { start: 0, end: 6 }],
    ["no overscan", { offset: 144, overscan: 0 }, { start: 2, end: 12 }],
    ["a fractional scroll offset", { offset: 71.5, overscan: 0 }, { start: 0, end: 11 }],
  ])("%s", (_name, change, range) => {
    expect(visible_range({ ...base, ...change })).toEqual(range);
  });
});

describe("list_window", () => {
  const gap = (rows: number): ListPiece => ({ kind: "gap", height: rows * 72 });
  const rows = (start: number, end: number): ListPiece => ({ kind: "rows", start, end });

  it.each<[string, Partial<ListWindowInput>, ListPiece[]]>([
    ["the top: rows, then one gap for the rest", {}, [rows(0, 16), gap(984)]],
    ["the middle: a gap each side", { offset: 500 * 72 }, [gap(494), rows(494, 516), gap(484)]],
    ["the end: no gap after", { offset: 1000 * 72 - 720 }, [gap(984), rows(984, 1000)]],
    ["a short list: no gap at all", { count: 3 }, [rows(0, 3)]],
    ["an empty list: nothing", { count: 0 }, []],
    ["a kept entry above the range, with its neighbours", { offset: 500 * 72, keep: [10] }, [gap(9), rows(9, 12), gap(482), rows(494, 516), gap(484)]],
    ["a kept entry below the range", { keep: [700] }, [rows(0, 16), gap(683), rows(699, 702), gap(298)]],
    ["a kept first entry has no neighbour above", { offset: 500 * 72, keep: [0] }, [rows(0, 2), gap(492), rows(494, 516), gap(484)]],
    ["a kept last entry has no neighbour below", { keep: [999] }, [rows(0, 16), gap(982), rows(998, 1000)]],
    ["a kept entry beside the range joins it", { keep: [16] }, [rows(0, 18), gap(982)]],
    ["a kept entry inside the range changes nothing", { keep: [5] }, [rows(0, 16), gap(984)]],
    ["two kept entries in either order", { offset: 500 * 72, keep: [900, 100] }, [gap(99), rows(99, 102), gap(392), rows(494, 516), gap(383), rows(899, 902), gap(98)]],
    ["a kept index outside the list is ignored", { count: 3, keep: [-1, 3] }, [rows(0, 3)]],
  ])("%s", (_name, change, pieces) => {
    expect(list_window({ ...base, ...change })).toEqual(pieces);
  });

  it.each([0, 1, 35_999.5, 36_000, 71_280, 90_000])("keeps the full height at offset %s", (offset) => {
    const pieces = list_window({ ...base, offset, keep: [3, 997] });
    const height = pieces.reduce((sum, p) => sum + (p.kind === "gap" ? p.height : (p.end - p.start) * 72), 0);
    expect(height).toBe(1000 * 72);
    // Runs in order, apart, each non-empty.
    const runs = pieces.filter((p) => p.kind === "rows");
    for (let i = 0; i < runs.length; i++) {
      expect(runs[i]!.end).toBeGreaterThan(runs[i]!.start);
      if (i > 0) expect(runs[i]!.start).toBeGreaterThan(runs[i - 1]!.end);
    }
  });
});
