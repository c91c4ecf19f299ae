import { describe, expect, it } from "vitest";
import { resolve_service_url } from "./service-url";

describe("resolve_service_url", () => {
  it.each([
    [undefined, undefined, "http://127.0.0.1:8787"],
    ["https://chat.example/", "release", "https://chat.example"],
    ["https://localhost:9000/base//", "release", "https://localhost:9000/base"],
    ["http://127.0.0.1:9000", "development", "http://127.0.0.1:9000"],
    ["http://chat.example", "development", "http://chat.example"],
  ])("%s in %s mode gives %s", (value, mode, expected) => {
    expect(resolve_service_url(value, mode)).toBe(expected);
  });

  it.each([
    ["http://chat.example", "release"],
    ["http://127.0.0.1:8787", "release"],
    ["http://localhost:9000", "release"],
    ["http://[::1]:8787", "release"],
    [undefined, "release"],
    ["ftp://chat.example", "development"],
    ["not a url", "development"],
  ])("refuses %s in %s mode", (value, mode) => {
    expect(() => resolve_service_url(value, mode)).toThrow();
  });
});
