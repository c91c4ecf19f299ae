// @vitest-environment jsdom
import { act, createElement, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, isFocused, listen } from "../bridge/native-bridge";
import { install_fake_shell, type FakeShell } from "../bridge/native-bridge.fake";
import {
  NotificationCallQueue,
  NotificationController,
  notification_error_event,
  notification_ready_event,
  type ControllerInputs,
  type NotificationRequest,
} from "./notification-controller";
import { use_notification_controller } from "./use-notification-controller";
import { notifications_suspend_event } from "../service/client/events";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let shell: FakeShell;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(1_000_000);
  shell = install_fake_shell();
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

/** Lets every pending reply and queued step run (the fake shell answers without timers). */
async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) await new Promise((resolve) => setImmediate(resolve));
}

const request = (over: Partial<NotificationRequest> = {}): NotificationRequest => ({
  id: "m1",
  conversationId: "c1",
  title: "林晓",
  body: "你好",
  unreadCount: 2,
  messageSeq: "7",
  ...over,
});

/** The notification commands the shell received, without event and window operations. */
function commands(): [string, Record<string, unknown>][] {
  return shell.calls
    .filter((call) => !call.command.includes("."))
    .map((call) => [call.command, call.args as Record<string, unknown>]);
}
const named = (name: string) => commands().filter(([command]) => command === name).map(([, args]) => args);

function harness(over: Partial<ControllerInputs> = {}) {
  const inputs: ControllerInputs = {
    platform: "desktop",
    sessionId: "s1",
    hideContent: false,
    onOpen: vi.fn(),
    enabled: true,
    shouldShow: () => true,
    viewing: () => null,
    ...over,
  };
  const events = new EventTarget();
  const raised: [string, unknown][] = [];
  for (const name of [notification_ready_event, notification_error_event])
    events.addEventListener(name, (event) => raised.push([name, (event as CustomEvent).detail]));
  const log = { error: vi.fn(), warn: vi.fn() };
  const focus = { document: true };
  let uuids = 0;
  const controller = new NotificationController(
    {
      invoke: (command, args) => invoke(command, args),
      listen: (event, handler) => listen(event, handler),
      isFocused,
      documentHasFocus: () => focus.document,
      now: () => Date.now(),
      uuid: () => `u${++uuids}`,
      events,
      queue: new NotificationCallQueue(),
      log,
    },
    () => inputs,
  );
  return {
    controller,
    inputs,
    events,
    raised,
    log,
    focus,
    set(changes: Partial<ControllerInputs>) {
      Object.assign(inputs, changes);
      controller.update();
    },
  };
}

/** A command held until `release` is called. */
function hold(command: string) {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  shell.handle(command, async () => {
    await gate;
    return null;
  });
  return () => release();
}

describe("notification controller", () => {
  it("binds with a fresh token, sends privacy once ready, and ends the binding on unmount", async () => {
    const h = harness({ sessionId: "s1" });
    h.controller.start();
    await settle();
    expect(commands()).toEqual([
      ["set_notification_session", { sessionId: "s1:u1", hideContent: false }],
      ["set_notification_privacy", { sessionId: "s1:u1", hideContent: false }],
    ]);
    expect(shell.listening("open-notification-conversation")).toBe(1);
    expect(h.raised).toEqual([[notification_ready_event, { sessionId: "s1" }]]);
    h.controller.stop();
    await settle();
    expect(named("clear_notification_session")).toEqual([{ sessionId: "s1:u1" }]);
    expect(shell.listening("open-notification-conversation")).toBe(0);
  });

  it("switching off sends one clear_notification_session though the suspend event and the switch both end the binding", async () => {
    const h = harness();
    h.controller.start();
    await settle();
    h.events.dispatchEvent(new Event(notifications_suspend_event));
    h.set({ enabled: false });
    await settle();
    expect(named("clear_notification_session")).toEqual([{ sessionId: "s1:u1" }]);
    // Sign-out raises the suspend event alone: no new binding while the inputs stay the same.
    h.set({ enabled: true });
    await settle();
    h.events.dispatchEvent(new Event(notifications_suspend_event));
    h.controller.update();
    await settle();
    expect(named("set_notification_session").map((a) => a.sessionId)).toEqual(["s1:u1", "s1:u2"]);
    expect(named("clear_notification_session").map((a) => a.sessionId)).toEqual(["s1:u1", "s1:u2"]);
  });

  it("a new session id ends the old binding and starts a new one", async () => {
    const h = harness();
    h.controller.start();
    await settle();
    h.set({ sessionId: "s2" });
    await settle();
    expect(commands().map(([command, args]) => `${command} ${args.sessionId as string}`)).toEqual([
      "set_notification_session s1:u1",
      "set_notification_privacy s1:u1",
      "clear_notification_session s1:u1",
      "set_notification_session s2:u2",
      "set_notification_privacy s2:u2",
    ]);
  });

  it("of two sync_unread calls made while initialising, sends only the second", async () => {
    const release = hold("set_notification_session");
    const h = harness();
    h.controller.start();
    const first = h.controller.sync_unread([{ id: "c1", lastReadSeq: "1", unreadCount: 1 }], []);
    const second = h.controller.sync_unread([{ id: "c1", lastReadSeq: "2", unreadCount: 0 }], ["m9"]);
    release();
    await Promise.all([first, second]);
    await settle();
    expect(named("sync_notification_unread")).toEqual([
      { sessionId: "s1:u1", conversations: [{ id: "c1", lastReadSeq: "2", unreadCount: 0 }], invalidMessageIds: ["m9"] },
    ]);
  });

  it("after a failed set_notification_session drops a notify at +2 s and re-binds for one at +6 s", async () => {
    let fail = true;
    shell.handle("set_notification_session", () => {
      if (fail) throw "通知服务不可用";
      return null;
    });
    const h = harness();
    h.controller.start();
    await settle();
    expect(h.log.error).toHaveBeenCalledWith("桌面系统通知操作失败", "通知服务不可用");
    expect(h.raised[0]).toEqual([notification_error_event, { sessionId: "s1" }]);
    fail = false;
    vi.setSystemTime(1_002_000);
    await h.controller.notify(request());
    expect(named("set_notification_session")).toHaveLength(1);
    expect(named("show_message_notification")).toEqual([]);
    vi.setSystemTime(1_006_000);
    await h.controller.notify(request());
    await settle();
    expect(commands().map(([command]) => command)).toEqual([
      "set_notification_session",
      "set_notification_session",
      "show_message_notification",
    ]);
  });

  it("after off and on, opens only for the new token and ignores malformed payloads", async () => {
    const h = harness();
    h.controller.start();
    await settle();
    h.set({ enabled: false });
    h.set({ enabled: true });
    await settle();
    expect(shell.listening("open-notification-conversation")).toBe(1);
    for (const payload of [
      { conversationId: "c-old", sessionId: "s1:u1" },
      "c2",
      null,
      { conversationId: 5, sessionId: "s1:u2" },
      { conversationId: "c2", sessionId: ["s1:u2"] },
    ])
      shell.emit("open-notification-conversation", payload);
    expect(h.inputs.onOpen).not.toHaveBeenCalled();
    shell.emit("open-notification-conversation", { conversationId: "c2", sessionId: "s1:u2" });
    expect(h.inputs.onOpen).toHaveBeenCalledTimes(1);
    expect(h.inputs.onOpen).toHaveBeenCalledWith("c2");
  });

  it.each([
    ["snapshot count 3", [{ id: "c1", lastReadSeq: "1", unreadCount: 3 }], 2, "收到了3条消息", 3],
    ["snapshot count 0", [{ id: "c1", lastReadSeq: "1", unreadCount: 0 }], 2, "收到了1条消息", 1],
    ["no snapshot entry", [{ id: "c9", lastReadSeq: "1", unreadCount: 5 }], 4, "收到了4条消息", 4],
    ["no count anywhere", [], undefined, "收到了1条消息", 1],
  ])("hidden, %s → %s", async (_name, snapshot, request_count, body, count) => {
    const h = harness({ hideContent: true, viewing: () => "c7" });
    h.controller.start();
    await h.controller.sync_unread(snapshot, []);
    await h.controller.notify(request({ unreadCount: request_count }));
    expect(named("show_message_notification")).toEqual([
      {
        notification: { id: "m1", conversationId: "c1", sessionId: "s1:u1", title: "林晓", body, unreadCount: count, messageSeq: "7" },
        viewingConversationId: "c7",
      },
    ]);
  });

  it("sends the text as it is when shown, and nothing when shouldShow says no", async () => {
    const shown: string[] = [];
    const h = harness({ shouldShow: (r) => r.id !== "m2", viewing: () => shown.at(-1) ?? null });
    h.controller.start();
    shown.push("c3");
    await h.controller.notify(request({ messageSeq: undefined }));
    await h.controller.notify(request({ id: "m2" }));
    expect(named("show_message_notification")).toEqual([
      { notification: { id: "m1", conversationId: "c1", sessionId: "s1:u1", title: "林晓", body: "你好", unreadCount: 2 }, viewingConversationId: "c3" },
    ]);
  });

  it("locking and unlocking send privacy true and false", async () => {
    const h = harness();
    h.controller.start();
    await settle();
    h.set({ hideContent: true });
    await settle();
    h.set({ hideContent: true });
    h.set({ hideContent: false });
    await settle();
    expect(named("set_notification_privacy").map((a) => a.hideContent)).toEqual([false, true, false]);
  });

  it("a notify queued before switch-off never reaches the shell", async () => {
    const h = harness();
    h.controller.start();
    await settle();
    const release = hold("sync_notification_unread");
    const sync = h.controller.sync_unread([], []);
    await settle();
    const shown = h.controller.notify(request());
    await settle();
    h.set({ enabled: false });
    release();
    await Promise.all([sync, shown]);
    await settle();
    expect(commands().map(([command]) => command)).toEqual([
      "set_notification_session",
      "set_notification_privacy",
      "sync_notification_unread",
      "clear_notification_session",
    ]);
  });

  it.each([
    [true, true],
    [false, false],
  ])("a failing focus query falls back to the document's focus (%s)", async (document_focus, expected) => {
    shell.handle("window.is_focused", () => {
      throw "窗口不可用";
    });
    const seen: boolean[] = [];
    const h = harness({ shouldShow: (_r, focused) => (seen.push(focused), true) });
    h.focus.document = document_focus;
    h.controller.start();
    await h.controller.notify(request());
    expect(seen).toEqual([expected]);
    expect(named("show_message_notification")).toHaveLength(1);
  });

  it("a failed toast is logged and reported with the login session id, never reaching the caller", async () => {
    shell.handle("show_message_notification", () => {
      throw "通知被系统拒绝";
    });
    shell.handle("sync_notification_unread", () => {
      throw "不同步";
    });
    const h = harness({ sessionId: "a:b" });
    h.controller.start();
    await expect(h.controller.notify(request())).resolves.toBeUndefined();
    await expect(h.controller.sync_unread([], [])).resolves.toBeUndefined();
    expect(h.log.error).toHaveBeenCalledWith("显示新消息通知失败", "通知被系统拒绝");
    expect(h.log.warn).toHaveBeenCalledWith("同步桌面通知未读状态失败", "不同步");
    // The login session id holds ":"; the events carry it whole, and the unread sync raises none.
    expect(h.raised).toEqual([
      [notification_ready_event, { sessionId: "a:b" }],
      [notification_error_event, { sessionId: "a:b" }],
    ]);
    expect(named("set_notification_session")[0]!.sessionId).toBe("a:b:u1");
  });

  it("stays inactive off the desktop and with the switch off", async () => {
    for (const over of [{ platform: "web" as const }, { enabled: false }]) {
      const h = harness(over);
      h.controller.start();
      await h.controller.notify(request());
      await h.controller.sync_unread([], []);
      h.controller.stop();
    }
    await settle();
    expect(shell.calls).toEqual([]);
  });
});

describe("use_notification_controller", () => {
  it("a StrictMode mount leaves one live session in the shell", async () => {
    const inputs: ControllerInputs = {
      platform: "desktop",
      sessionId: "s1",
      hideContent: false,
      onOpen: () => {},
      enabled: true,
      shouldShow: () => true,
      viewing: () => null,
    };
    let api: ReturnType<typeof use_notification_controller> | null = null;
    function Probe() {
      api = use_notification_controller(inputs);
      return null;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(createElement(StrictMode, null, createElement(Probe))));
    await act(settle);
    const set = named("set_notification_session").map((a) => a.sessionId as string);
    const cleared = new Set(named("clear_notification_session").map((a) => a.sessionId as string));
    const live = set.filter((token) => !cleared.has(token));
    expect(live).toHaveLength(1);
    expect(live[0]).toMatch(/^s1:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(shell.listening("open-notification-conversation")).toBe(1);
    await act(async () => api!.notify(request()));
    expect(named("show_message_notification").map((a) => (a.notification as { sessionId: string }).sessionId)).toEqual(live);
    await act(async () => root.unmount());
    await settle();
    expect(named("clear_notification_session").map((a) => a.sessionId)).toContain(live[0]);
    expect(shell.listening("open-notification-conversation")).toBe(0);
  });
});
