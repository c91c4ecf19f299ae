import { describe, expect, it } from "vitest";
import { format_file_size } from "./file-size";

describe("format_file_size", () => {
  it.each([
    [1_536, "1.54 KB"],
    [500, "0.50 KB"],
    [999_999, "1000 KB"],
    [1e12, "1.00 TB"],
    [-5, "0.00 KB"],
    [25_000_000, "25.0 MB"],
    [512e12, "512 TB"],
    ["1073741824", "1.07 GB"],
    ["not a size", "0.00 KB"],
  ])("%s bytes → %s", (bytes, text) => expect(format_file_size(bytes)).toBe(text));
});
