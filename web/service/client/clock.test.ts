import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api_request } from "./api";
import { on_server_clock_jump, record_server_time, reset_server_clock, server_now } from "./clock";
import { install_fake_fetch, json_reply } from "./test-fetch";

let mono = 0;
let wall = Date.UTC(2026, 0, 1);

beforeEach(() => {
  mono = 1000;
  wall = Date.UTC(2026, 0, 1);
  vi.spyOn(performance, "now").mockImplementation(() => mono);
  vi.spyOn(Date, "now").mockImplementation(() => wall);
  reset_server_clock();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("service clock", () => {
  it("follows the monotonic clock from the local wall clock at first", () => {
    expect(server_now()).toBe(wall);
    mono += 1500;
    expect(server_now()).toBe(wall + 1500);
  });

  it.each(["", "not a date", "2026-13-45T99:00:00Z", "   "])("ignores the unparsable header %j", (text) => {
    const listener = vi.fn();
    on_server_clock_jump(listener);
    record_server_time(text, mono);
    expect(server_now()).toBe(wall);
    expect(listener).not.toHaveBeenCalled();
  });

  it.each([
    { offset: 250, jumps: false },
    { offset: -250, jumps: false },
    { offset: 251, jumps: true },
    { offset: -251, jumps: true },
  ])("a sample $offset ms off: bases set, listeners called: $jumps", ({ offset, jumps }) => {
    const listener = vi.fn(() => expect(server_now()).toBe(wall + offset));
    const off = on_server_clock_jump(listener);
    record_server_time(new Date(wall + offset).toISOString(), mono);
    expect(server_now()).toBe(wall + offset);
    expect(listener).toHaveBeenCalledTimes(jumps ? 1 : 0);
    off();
  });

  it("adds half of the round trip, a negative one counting as zero", () => {
    const start = mono;
    mono += 400;
    record_server_time(new Date(wall + 10_000).toISOString(), start);
    expect(server_now()).toBe(wall + 10_000 + 200);
    record_server_time(new Date(wall + 20_000).toISOString(), mono + 50);
    expect(server_now()).toBe(wall + 20_000);
  });

  it("reads HTTP dates too", () => {
    record_server_time("Thu, 01 Jan 2026 00:01:00 GMT", mono);
    expect(server_now()).toBe(wall + 60_000);
  });

  it("calls listeners in order of registration and stops calling removed ones", () => {
    const order: string[] = [];
    const off_a = on_server_clock_jump(() => order.push("a"));
    on_server_clock_jump(() => order.push("b"));
    record_server_time(new Date(wall + 5000).toISOString(), mono);
    off_a();
    record_server_time(new Date(wall - 5000).toISOString(), mono);
    expect(order).toEqual(["a", "b", "b"]);
  });

  it("is sampled from X-Quorvin-Time with the start taken before sending", async () => {
    install_fake_fetch(() => {
      mono += 100;
      return json_reply(200, {}, { "X-Quorvin-Time": new Date(wall + 3000).toISOString() });
    });
    await api_request("/x");
    expect(server_now()).toBe(wall + 3000 + 50);
  });
});
