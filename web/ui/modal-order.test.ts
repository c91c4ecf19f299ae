import { describe, expect, it } from "vitest";
import { show_order } from "./modal-order";

// Items are paths: "a/b" is rendered inside "a".
const contains = (outer: string, inner: string) => inner.startsWith(`${outer}/`);
const queued = (...pairs: Array<[string, number]>) => pairs.map(([item, depth]) => ({ item, depth }));

describe("show_order", () => {
  it.each([
    ["nested effects run inner first", queued(["a/b", 1], ["a", 0]), ["a", "a/b"]],
    ["three levels in reverse", queued(["a/b/c", 2], ["a/b", 1], ["a", 0]), ["a", "a/b", "a/b/c"]],
    ["equal depth keeps queue order", queued(["x", 0], ["y", 0]), ["x", "y"]],
    ["equal depth, container first", queued(["p/q", 0], ["p", 0]), ["p", "p/q"]],
    ["depth wins over queue order for siblings", queued(["a/b", 1], ["x", 0], ["a", 0]), ["x", "a", "a/b"]],
    ["empty queue", queued(), []],
  ])("%s", (_name, input, expected) => {
    expect(show_order(input, contains)).toEqual(expected);
  });
});
