import { describe, expect, it } from "vitest";
import { backoff_delay_ms, hidden_long_enough, is_session_revoked_close, realtime_socket_url } from "./realtime-policy";

describe("real-time back-off", () => {
  it("doubles from 500 ms and stays at 30 s", () => {
    const waits = Array.from({ length: 10 }, (_, retry) => backoff_delay_ms(retry, () => 0));
    expect(waits).toEqual([500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000]);
    expect(backoff_delay_ms(5000, () => 0)).toBe(30000);
  });

  it("adds a random delay of 0 to 300 ms", () => {
    expect(backoff_delay_ms(0, () => 0.5)).toBe(650);
    expect(backoff_delay_ms(6, () => 0.999999)).toBe(30300);
  });
});

describe("real-time address and triggers", () => {
  it.each([
    ["http://127.0.0.1:8787/api", undefined, "ws://127.0.0.1:8787/api/ws"],
    ["https://chat.example.com/api", undefined, "wss://chat.example.com/api/ws"],
    ["/api", "https://app.example.com/index.html", "wss://app.example.com/api/ws"],
    ["/api", "http://localhost:5173/", "ws://localhost:5173/api/ws"],
    ["https://chat.example.com/api", "http://localhost:5173/", "wss://chat.example.com/api/ws"],
  ])("%s from page %s → %s", (base, page, expected) => {
    expect(realtime_socket_url(base, page)).toBe(expected);
  });

  it("forces a reconnection only after at least 60 s hidden", () => {
    expect(hidden_long_enough(null, 1_000_000)).toBe(false);
    expect(hidden_long_enough(0, 59_999)).toBe(false);
    expect(hidden_long_enough(0, 60_000)).toBe(true);
  });

  it.each([
    [4001, "session_revoked", true],
    [4001, "other", false],
    [4401, "session_revoked", false],
    [1006, "", false],
  ])("close %i %j is final: %s", (code, reason, final) => {
    expect(is_session_revoked_close(code, reason)).toBe(final);
  });
});
