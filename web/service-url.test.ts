import { describe, expect, it } from "vitest";
import { resolve_service_url } from "./service-url";

describe("resolve_service_url", () => {
  it.each([
    [undefined, undefined, true, "http://127.0.0.1:8787"],
    ["https://chat.example/", "release", false, "https://chat.example"],
    ["https://localhost:9000/base//", "release", false, "https://localhost:9000/base"],
    ["http://127.0.0.1:9000", "development", true, "http://127.0.0.1:9000"],
    ["http://chat.example", "development", true, "http://chat.example"],
    ["https://chat.quorvin.invalid", "development", false, "https://chat.quorvin.invalid"],
  ])("%s in %s mode (test hooks %s) gives %s", (value, mode, hooks, expected) => {
    expect(resolve_service_url(value, mode, hooks)).toBe(expected);
  });

  it.each([
    ["http://chat.example", "release", false],
    ["http://127.0.0.1:8787", "release", false],
    ["http://localhost:9000", "release", false],
    ["http://[::1]:8787", "release", false],
    [undefined, "release", false],
    // Without the test hooks the build type does not matter.
    ["http://127.0.0.1:8787", "development", false],
    ["http://chat.example", undefined, false],
    [undefined, "development", false],
    ["ftp://chat.example", "development", true],
    ["not a url", "development", true],
  ])("refuses %s in %s mode (test hooks %s)", (value, mode, hooks) => {
    expect(() => resolve_service_url(value, mode, hooks)).toThrow();
  });
});
