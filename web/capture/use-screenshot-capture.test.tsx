// @vitest-environment jsdom
// The composer's capture action and shortcut receiver over the fake shell.
import { act, useRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_shell, type FakeShell } from "../bridge/native-bridge.fake";
import { has_busy_operation } from "../files/transfer-status";
import { use_test_root } from "../testing/test-root";
import { RECEIVER_FAILED, use_screenshot_capture, type ScreenshotDrafts } from "./use-screenshot-capture";

const view = use_test_root();
let shell: FakeShell;
let added: [string, string, string, number][];
let notices: [string, string][];
const drafts: ScreenshotDrafts = {
  add: (conversation, files) => void files.forEach((file) => added.push([conversation, file.name, file.type, file.size])),
  notice: (conversation, text) => void notices.push([conversation, text]),
};
const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 4]);

beforeEach(() => {
  added = [];
  notices = [];
  shell = install_fake_shell({ handled_only: true });
  shell.handle("set_screenshot_inbox", () => null);
});
afterEach(() => shell.uninstall());

function Composer({ conversation, disabled = false }: { conversation: string; disabled?: boolean }) {
  const field = useRef<HTMLTextAreaElement>(null);
  const { capture, capturing } = use_screenshot_capture(conversation, disabled, drafts, field);
  return (
    <>
      <textarea ref={field} data-conversation={conversation} />
      <button data-capturing={String(capturing)} onClick={() => void capture()}>
        截取屏幕
      </button>
    </>
  );
}
const render = (conversation: string, disabled = false) => act(() => view.root.render(<Composer conversation={conversation} disabled={disabled} />));
const settle = (ms = 20) => act(() => new Promise((resolve) => setTimeout(resolve, ms)));
const capture_button = () => view.host.querySelector("button")!;
const field = () => view.host.querySelector("textarea")!;
const calls = (command: string) => shell.calls.filter((call) => call.command === command).map((call) => call.args);
const screenshot_name = /^截图-\d{13}\.png$/;

describe("the capture action", () => {
  it("adds the capture to the draft as a PNG and gives the field the focus", async () => {
    shell.handle("capture_screenshot", () => png);
    render("c1");
    await settle();
    act(() => capture_button().click());
    expect([capture_button().dataset.capturing, has_busy_operation()]).toEqual(["true", true]);
    await settle(250);
    expect(added).toEqual([["c1", expect.stringMatching(screenshot_name), "image/png", png.length]]);
    expect(notices).toEqual([]);
    expect([capture_button().dataset.capturing, has_busy_operation()]).toEqual(["false", false]);
    await settle(50);
    expect(document.activeElement).toBe(field());
  });

  it.each([
    ["an empty reply (cancelled)", () => new Uint8Array(), []],
    ["the shell's refusal", () => {
      throw "截屏权限已失效";
    }, [["c1", "截屏权限已失效"]]],
  ])("%s adds nothing", async (_name, reply, expected) => {
    shell.handle("capture_screenshot", reply);
    render("c1");
    await settle();
    act(() => capture_button().click());
    await settle(250);
    expect(added).toEqual([]);
    expect(notices).toEqual(expected);
  });

  it("captures nothing when the composer is disabled during the wait, and runs once at a time", async () => {
    shell.handle("capture_screenshot", () => png);
    render("c1");
    await settle();
    act(() => capture_button().click());
    act(() => capture_button().click());
    render("c1", true);
    await settle(250);
    expect(calls("capture_screenshot")).toEqual([]);
    render("c1");
    await settle();
    act(() => capture_button().click());
    act(() => capture_button().click());
    await settle(250);
    expect(calls("capture_screenshot")).toHaveLength(1);
  });

  it("leaves the focus where it is when the field belongs to another conversation by then", async () => {
    shell.handle("capture_screenshot", () => png);
    render("c1");
    await settle();
    act(() => capture_button().click());
    field().dataset.conversation = "c2";
    await settle(300);
    expect(added).toHaveLength(1);
    expect(document.activeElement).not.toBe(field());
  });
});

describe("the shortcut receiver", () => {
  const inbox = () => calls("set_screenshot_inbox") as { token: string; conversationId: string | null }[];
  const event = (over: Record<string, unknown>) => ({ id: "cap-1", token: inbox()[0]!.token, conversationId: "c1", hasImage: true, error: null, ...over });

  it("names the inbox only once both listeners are attached", async () => {
    const listening: number[][] = [];
    shell.handle("set_screenshot_inbox", () => void listening.push([shell.listening("screenshot-started"), shell.listening("screenshot-finished")]));
    render("c1");
    await settle();
    expect(inbox()).toEqual([{ token: expect.any(String), conversationId: "c1" }]);
    expect(listening).toEqual([[1, 1]]);
  });

  it("takes a capture meant for this composer and adds it; ignores another token or conversation", async () => {
    shell.handle("take_pending_screenshot", () => png);
    render("c1");
    await settle();
    for (const foreign of [{ token: "another" }, { conversationId: "c2" }]) {
      shell.emit("screenshot-started", event(foreign));
      shell.emit("screenshot-finished", event(foreign));
    }
    await settle();
    expect(calls("take_pending_screenshot")).toEqual([]);

    shell.emit("screenshot-started", event({}));
    await settle();
    expect(capture_button().dataset.capturing).toBe("true");
    shell.emit("screenshot-finished", event({ id: "cap-other" }));
    await settle();
    expect(capture_button().dataset.capturing).toBe("true");
    shell.emit("screenshot-finished", event({}));
    await settle();
    expect(calls("take_pending_screenshot")).toEqual([{ id: "cap-1", token: inbox()[0]!.token }]);
    expect(added).toEqual([["c1", expect.stringMatching(screenshot_name), "image/png", png.length]]);
    expect(capture_button().dataset.capturing).toBe("false");
  });

  it.each([
    ["a capture that failed in the shell", { hasImage: false, error: "截屏程序异常退出" }, () => png, [["c1", "截屏程序异常退出"]]],
    ["a refused take", {}, () => {
      throw "截图已过期";
    }, [["c1", "截图已过期"]]],
  ])("shows %s as the draft notice", async (_name, over, take, expected) => {
    shell.handle("take_pending_screenshot", take);
    render("c1");
    await settle();
    shell.emit("screenshot-started", event(over));
    shell.emit("screenshot-finished", event(over));
    await settle();
    expect(added).toEqual([]);
    expect(notices).toEqual(expected);
  });

  it("clears the inbox on a conversation switch and registers a new token for the new one", async () => {
    render("c1");
    await settle();
    render("c2");
    await settle();
    const [first, cleared, second] = inbox();
    expect(cleared).toEqual({ token: first!.token, conversationId: null });
    expect(second).toEqual({ token: expect.any(String), conversationId: "c2" });
    expect(second!.token).not.toBe(first!.token);
    render("c2", true);
    await settle();
    expect(inbox()[3]).toEqual({ token: second!.token, conversationId: null });
    expect([shell.listening("screenshot-started"), shell.listening("screenshot-finished")]).toEqual([0, 0]);
  });

  it("removes its listeners and logs when the shell refuses the inbox", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.handle("set_screenshot_inbox", (call) => {
      if ((call.args as { conversationId: string | null }).conversationId !== null) throw "截屏状态异常，请重启桌面端";
      return null;
    });
    render("c1");
    await settle();
    expect(errors.mock.calls.map((args) => args[0])).toEqual([RECEIVER_FAILED]);
    expect([shell.listening("screenshot-started"), shell.listening("screenshot-finished")]).toEqual([0, 0]);
    expect(inbox().at(-1)).toEqual({ token: inbox()[0]!.token, conversationId: null });
    errors.mockRestore();
  });
});

it("does nothing outside the desktop shell", async () => {
  shell.uninstall();
  const errors = vi.spyOn(console, "error").mockImplementation(() => {});
  render("c1");
  await settle();
  act(() => capture_button().click());
  await settle(250);
  // A call tried without the shell would have failed into a notice or the console.
  expect([capture_button().dataset.capturing, notices, errors.mock.calls]).toEqual(["false", [], []]);
  errors.mockRestore();
  shell = install_fake_shell();
});

it("shows its user texts as written", () => {
  expect(RECEIVER_FAILED).toBe("连接全局截屏接收器失败，截图仅保留在剪贴板");
});
