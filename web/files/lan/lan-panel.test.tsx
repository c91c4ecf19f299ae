// @vitest-environment jsdom
// The LAN panel: which actions each record offers, the send line, and files offered one after
// another to the chosen device.
import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import type { LanTransfer } from "../lan-transfers";
import { LanPanelView, type LanPanelViewProps } from "./LanPanelView";

const sends: { name: string; device: string; done: () => void }[] = [];
vi.mock("./lan", () => ({
  lan_supported: async () => true,
  send_lan_file: (file: File, device: string) => new Promise<void>((resolve) => sends.push({ name: file.name, device, done: resolve })),
  cancel_lan_transfer: () => {},
  remove_lan_transfer: async () => {},
  sweep_lan_staging: async () => {},
  set_lan_visibility: () => {},
}));
vi.mock("../../service/client/api", () => ({
  api_request: async (path: string) => (path === "/lan/presence" ? { visible: true } : { devices: [{ deviceId: "d-b", name: "Linux (lan-b)", displayName: "林晓雨", platform: "LINUX" }] }),
}));

const view = use_test_root();
beforeAll(() => {
  polyfill_dialogs();
});
const nothing = () => {};

afterEach(() => {
  sends.length = 0;
});

const record = (extra: Partial<LanTransfer>): LanTransfer => ({
  id: "t1",
  deviceId: "d-b",
  filename: "a.bin",
  mime: "application/octet-stream",
  size: 2000,
  transferred: 1000,
  speed: 500,
  outgoing: true,
  status: "传输中",
  error: "",
  ...extra,
});

function show(props: Partial<LanPanelViewProps>) {
  const all: LanPanelViewProps = {
    online: true,
    supported: true,
    devices: [{ deviceId: "d-b", name: "Linux (lan-b)", displayName: "林晓雨", platform: "LINUX" }],
    devicesError: "",
    selected: null,
    onSelect: nothing,
    transfers: [],
    deviceName: (id) => (id === "d-b" ? "Linux (lan-b)" : undefined),
    sendError: "",
    onFiles: nothing,
    onCancel: nothing,
    onRemove: nothing,
    onClose: nothing,
    ...props,
  };
  act(() => view.root.render(<LanPanelView {...all} />));
}

const buttons = () => [...document.querySelectorAll(".lan-transfer-actions button")].map((b) => b.textContent);

describe("a transfer record", () => {
  it.each([
    ["sending", record({}), ["取消"], "传输中 · 1.00 KB / 2.00 KB · 0.50 KB/s", true],
    ["an offer waiting here", record({ outgoing: false, status: "等待接收", accept: nothing }), ["接收", "拒绝"], "等待接收 · 1.00 KB / 2.00 KB", true],
    ["an own offer waiting", record({ status: "等待接收" }), ["取消"], "等待接收 · 1.00 KB / 2.00 KB", true],
    ["a received file", record({ outgoing: false, status: "已完成", transferred: 2000, save: nothing }), ["保存到本机", "移除记录与临时文件"], "已完成 · 2.00 KB / 2.00 KB", false],
    ["a failed one", record({ status: "失败", error: "对方已断开连接" }), ["移除记录与临时文件"], "失败 · 1.00 KB / 2.00 KB", false],
  ])("%s", (_name, transfer, actions, line, progress) => {
    show({ transfers: [transfer] });
    expect(buttons()).toEqual(actions);
    expect(document.querySelector(".lan-transfer-line")?.textContent).toBe(line);
    expect(document.querySelector("[role=progressbar]") !== null).toBe(progress);
    expect(document.querySelector(".lan-transfer-direction")?.textContent).toBe(`${transfer.outgoing ? "发送" : "接收"} · Linux (lan-b)`);
    expect(document.querySelector(".lan-transfer-hint") !== null).toBe(transfer.save !== undefined);
  });

  it("names an unknown device as the other device and shows the error", () => {
    show({ transfers: [record({ deviceId: "gone", status: "失败", error: "等待超时，请检查设备是否在前台、网络隔离或防火墙设置" })] });
    expect(document.querySelector(".lan-transfer-direction")?.textContent).toBe("发送 · 对方设备");
    expect(document.querySelector(".lan-transfer-error")?.textContent).toBe("等待超时，请检查设备是否在前台、网络隔离或防火墙设置");
  });
});

describe("the send line and notices", () => {
  it.each([
    ["a chosen device", { selected: "d-b" }, "发送给 林晓雨 · LINUX", true],
    ["no device chosen", {}, "先选择一台设备", false],
    ["offline", { online: false, selected: "d-b", devices: [] }, "连接服务器后才能发送", false],
  ])("%s", (_name, props: Partial<LanPanelViewProps>, text, enabled) => {
    show(props);
    expect(document.querySelector(".lan-send-copy p")?.textContent).toBe(text);
    const choose = [...document.querySelectorAll(".lan-send button")][0] as HTMLButtonElement;
    expect(choose.disabled).toBe(!enabled);
  });

  it.each([
    ["online", true, "请在另一台设备打开局域网传输界面。", null],
    ["offline", false, "连接服务器后，这里会显示可互传的设备。", "等待服务器连接…"],
  ])("an empty device list %s", (_name, online, hint, notice) => {
    show({ online, devices: [] });
    expect(document.querySelector(".ui-empty-state")?.textContent).toBe(`暂无可见设备${hint}`);
    expect(document.querySelector(".ui-notice")?.textContent ?? null).toBe(notice);
  });
});

describe("the panel", () => {
  it("offers several chosen files one after another", async () => {
    const { LanPanel } = await import("./LanPanel");
    await act(async () => view.root.render(<LanPanel online sessionId="s1" onClose={nothing} />));
    await act(async () => (document.querySelector(".lan-devices button") as HTMLButtonElement).click());
    const input = document.querySelector("input[type=file]") as HTMLInputElement;
    const files = [new File(["1"], "one.txt"), new File(["2"], "two.txt")];
    Object.defineProperty(input, "files", { value: files, configurable: true });
    await act(async () => input.dispatchEvent(new Event("change", { bubbles: true })));
    expect(sends.map((s) => [s.name, s.device])).toEqual([["one.txt", "d-b"]]);
    await act(async () => sends[0]!.done());
    expect(sends.map((s) => s.name)).toEqual(["one.txt", "two.txt"]);
  });
});
