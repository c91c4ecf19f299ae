import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEVICES_FAILED, LanDevicePoller, type LanDeviceState } from "./lan-devices";

const device = { deviceId: "d-b", name: "Linux (lan-b)", displayName: "林晓雨", platform: "LINUX" };

function poller(options: { post?: () => Promise<unknown>; get?: () => Promise<unknown> } = {}) {
  const calls: string[] = [];
  const states: LanDeviceState[] = [];
  const p = new LanDevicePoller({
    setVisible: (visible) => void calls.push(visible ? "visible" : "hidden"),
    postPresence: () => {
      calls.push("post");
      return options.post ? options.post() : Promise.resolve({ visible: true });
    },
    getDevices: () => {
      calls.push("get");
      return options.get ? options.get() : Promise.resolve({ devices: [device, { name: "no id" }] });
    },
    timers: { setTimeout: (callback, ms) => setTimeout(callback, ms), clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
    onChange: (state) => void states.push(state),
  });
  return { p, calls, states };
}

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe("the LAN panel's device rounds", () => {
  it("runs at once and every 5 s: visible, presence, devices", async () => {
    const { p, calls, states } = poller();
    p.start(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["visible", "post", "get"]);
    expect(states.at(-1)).toEqual({ devices: [device], error: "" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls.filter((c) => c === "post").length).toBe(3);
    p.stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls.filter((c) => c === "post").length).toBe(3);
  });

  it("never runs two rounds at once", async () => {
    const { p, calls } = poller({ post: () => new Promise((resolve) => setTimeout(() => resolve({ visible: true }), 12_000)) });
    p.start(true);
    await vi.advanceTimersByTimeAsync(11_000);
    expect(calls.filter((c) => c === "post").length).toBe(1);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(calls.filter((c) => c === "post").length).toBe(2);
  });

  it.each([
    ["a presence reply without visible true", { post: () => Promise.resolve({ visible: false }) }],
    ["a failed presence post", { post: () => Promise.reject(new Error("503")) }],
    ["a devices reply without a list", { get: () => Promise.resolve({}) }],
  ])("%s shows the failure", async (_name, options) => {
    const { p, states } = poller(options);
    p.start(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)?.error).toBe(DEVICES_FAILED);
  });

  it("offline: hidden and an empty list, no requests; back online it asks again", async () => {
    const { p, calls, states } = poller();
    p.start(true);
    await vi.advanceTimersByTimeAsync(0);
    p.set_online(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.slice(3)).toEqual(["hidden"]);
    expect(states.at(-1)).toEqual({ devices: [], error: "" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls.slice(3)).toEqual(["hidden", "hidden"]);
    p.set_online(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.slice(5)).toEqual(["visible", "post", "get"]);
  });
});

it("shows its user texts as written", () => {
  expect(DEVICES_FAILED).toBe("获取设备失败，请检查服务器连接");
});
