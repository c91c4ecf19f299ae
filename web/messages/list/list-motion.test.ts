import { describe, expect, it } from "vitest";
import { merge_exiting } from "./list-motion";

describe("merge_exiting", () => {
  const key = (x: string) => x;
  it("puts fading rows back after their old predecessor, first rows first, unknown ones last", () => {
    expect(merge_exiting(["a", "c"], [{ key: "b", item: "b", after: "a" }], key)).toEqual(["a", "b", "c"]);
    expect(merge_exiting(["b"], [{ key: "a", item: "a", after: null }], key)).toEqual(["a", "b"]);
    expect(merge_exiting(["a"], [{ key: "z", item: "z", after: "gone" }], key)).toEqual(["a", "z"]);
    const same = ["a"];
    expect(merge_exiting(same, [], key)).toBe(same);
  });
});
