import { describe, expect, it } from "vitest";
import { dominant_colour } from "./dominant-colour";

/** A pixel block: each entry [r, g, b, a] repeated `count` times. */
const pixels = (...runs: [number, number, number, number, number][]) => ({
  data: Uint8ClampedArray.from(runs.flatMap(([r, g, b, a, count]) => Array.from({ length: count }, () => [r, g, b, a]).flat())),
});

describe("dominant_colour", () => {
  it.each([
    ["one colour", pixels([200, 40, 40, 255, 10]), "rgb(200, 40, 40)"],
    ["the mean of the heaviest bucket", pixels([200, 40, 40, 255, 2], [210, 50, 60, 255, 2], [0, 0, 255, 255, 3]), "rgb(205, 45, 50)"],
    ["grey pixels weighed at 0.35 (10 grey lose to 4 red)", pixels([128, 128, 128, 255, 10], [220, 30, 30, 255, 4]), "rgb(220, 30, 30)"],
    ["grey pixels that still outweigh (10 grey beat 3 red)", pixels([128, 128, 128, 255, 10], [220, 30, 30, 255, 3]), "rgb(128, 128, 128)"],
    ["transparent pixels skipped", pixels([0, 200, 0, 127, 50], [10, 20, 200, 128, 1]), "rgb(10, 20, 200)"],
    ["nothing opaque", pixels([0, 200, 0, 0, 20]), null],
    ["no pixels", pixels(), null],
  ])("%s", (_name, data, colour) => {
    expect(dominant_colour(data)).toBe(colour);
  });
});
