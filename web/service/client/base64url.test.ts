import { randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { from_base64url, to_base64url } from "./base64url";

const bytes = (...values: number[]) => new Uint8Array(values);

describe("base64url", () => {
  it.each([
    ["empty", bytes(), ""],
    ["one byte", bytes(0xfb), "-w"],
    ["two bytes", bytes(0xff, 0xff), "__8"],
    ["three bytes", bytes(0xfb, 0xff, 0xbf), "-_-_"],
    ["text", new TextEncoder().encode("讯岚"), "6K6v5bKa"],
  ])("%s", (_name, value, text) => {
    expect(to_base64url(value)).toBe(text);
    expect(from_base64url(text)).toEqual(value);
  });

  it("32 bytes are 43 characters without '=', '+' or '/', and read back with or without padding", () => {
    for (let round = 0; round < 50; round++) {
      const value = crypto.getRandomValues(new Uint8Array(32));
      const text = to_base64url(value);
      expect(text).toHaveLength(43);
      expect(text).not.toMatch(/[=+/]/);
      expect(from_base64url(text)).toEqual(value);
      expect(from_base64url(`${text}=`)).toEqual(value);
    }
  });

  it("handles values larger than one conversion slice", () => {
    const value = new Uint8Array(randomBytes(100_000));
    const text = to_base64url(value);
    expect(text === Buffer.from(value).toString("base64url")).toBe(true);
    expect(Buffer.from(from_base64url(text)).equals(value)).toBe(true);
  });

  it.each([
    ["a character outside the alphabet", "ab$d"],
    ["a length that no padding can mend", "abcde"],
    ["padding in the middle", "ab=cd"],
  ])("refuses %s", (_name, text) => {
    expect(() => from_base64url(text)).toThrow();
  });
});
