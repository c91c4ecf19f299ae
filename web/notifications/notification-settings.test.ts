import { afterEach, describe, expect, it } from "vitest";
import { notifications_suspend_event } from "../service/client/events";
import { notification_error_event, notification_ready_event } from "./notification-controller";
import {
  hide_content_key,
  hide_content_stored,
  NOTIFICATION_ERROR_TEXT,
  NotificationPrivacy,
  NotificationSwitch,
  notifications_enabled,
  push_privacy_change_event,
  push_switch_key,
  SAVE_FAILURE_TEXT,
  SWITCH_OFF_TEXT,
  SWITCH_ON_TEXT,
  switch_fallback,
  switch_status,
} from "./notification-settings";
import { PushReminder, push_reminder_key } from "./push-reminder";

const USER = "user-1";
const SESSION = "session-1";

/** A storage over a map that writes into `log` and fails its writes while `failing`. */
function memory_storage(log: string[] = [], entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return {
    failing: false,
    map,
    getItem: (key: string) => map.get(key) ?? null,
    setItem(key: string, value: string) {
      log.push(`write ${key}=${value}`);
      if (this.failing) throw new DOMException("full", "QuotaExceededError");
      map.set(key, value);
    },
  };
}

function page_events(log: string[] = []) {
  const events = new EventTarget();
  for (const name of [notifications_suspend_event, push_privacy_change_event]) events.addEventListener(name, () => log.push(name));
  return events;
}

const storage_event = (key: string | null) => Object.assign(new Event("storage"), { key });
const throwing = { getItem: () => { throw new DOMException("denied", "SecurityError"); }, setItem: () => {} };

afterEach(() => switch_fallback.clear());

describe("stored switches", () => {
  // stored value → notifications on, content hidden
  it.each([
    ["false", false, false],
    ["true", true, true],
    ["0", true, true],
    ["", true, true],
    [null, true, false],
  ])("%j reads notifications %s, content hidden %s", (value, enabled, hidden) => {
    const entries = value === null ? {} : { [push_switch_key(USER)]: value, [hide_content_key(USER)]: value };
    const storage = memory_storage([], entries);
    expect([notifications_enabled(USER, storage), hide_content_stored(USER, storage)]).toEqual([enabled, hidden]);
  });

  it("a read that throws counts as on for both", () => {
    expect([notifications_enabled(USER, throwing), hide_content_stored(USER, throwing)]).toEqual([true, true]);
  });
});

describe("NotificationSwitch", () => {
  const make = (storage = memory_storage(), log: string[] = []) => {
    const events = page_events(log);
    const model = new NotificationSwitch({ userId: USER, sessionId: SESSION, storage, events });
    const stop = model.start();
    return { model, storage, events, stop };
  };

  it("raises the suspend event before writing off, also when the write fails; the failed value stays for the page", () => {
    const log: string[] = [];
    const { model, storage } = make(memory_storage(log), log);
    model.set(false);
    expect(log).toEqual([notifications_suspend_event, `write ${push_switch_key(USER)}=false`]);
    storage.failing = true;
    model.set(true);
    model.set(false);
    expect(log.slice(2)).toEqual([`write ${push_switch_key(USER)}=true`, notifications_suspend_event, `write ${push_switch_key(USER)}=false`]);
    expect(model.snapshot()).toMatchObject({ enabled: false, saveError: SAVE_FAILURE_TEXT });
    // Storage still holds the first "false"; the fallback's "true" wins over it.
    model.set(true);
    expect(notifications_enabled(USER, storage)).toBe(true);
    expect(storage.map.get(push_switch_key(USER))).toBe("false");
    storage.failing = false;
    model.toggle();
    expect(model.snapshot()).toMatchObject({ enabled: false, saveError: "" });
    expect(switch_fallback.size).toBe(0);
  });

  it("another page turning the switch off raises the suspend event; other keys are ignored", () => {
    const log: string[] = [];
    const { model, storage, events } = make(memory_storage(log), log);
    storage.map.set(push_switch_key(USER), "false");
    events.dispatchEvent(storage_event("other-key"));
    expect(model.is_enabled()).toBe(true);
    events.dispatchEvent(storage_event(push_switch_key(USER)));
    expect([model.is_enabled(), log]).toEqual([false, [notifications_suspend_event]]);
    storage.map.delete(push_switch_key(USER));
    events.dispatchEvent(storage_event(null));
    expect([model.is_enabled(), log.length]).toEqual([true, 1]);
  });

  it("status: the save failure, then the controller's error of this session, then on or off", () => {
    const { model, storage, events } = make();
    expect(switch_status(model.snapshot())).toBe(SWITCH_ON_TEXT);
    expect(SWITCH_ON_TEXT).toBe("已开启，通过 Linux 系统通知提醒新消息；展示效果仍受系统权限和勿扰模式控制。");
    events.dispatchEvent(new CustomEvent(notification_error_event, { detail: { sessionId: "another-session" } }));
    expect(model.snapshot().error).toBe("");
    events.dispatchEvent(new CustomEvent(notification_error_event, { detail: { sessionId: SESSION } }));
    expect(switch_status(model.snapshot())).toBe(NOTIFICATION_ERROR_TEXT);
    storage.failing = true;
    model.set(false);
    expect(switch_status(model.snapshot())).toBe(SAVE_FAILURE_TEXT);
    storage.failing = false;
    model.set(false);
    expect(switch_status(model.snapshot())).toBe(NOTIFICATION_ERROR_TEXT);
    events.dispatchEvent(new CustomEvent(notification_ready_event, { detail: { sessionId: SESSION } }));
    expect(switch_status(model.snapshot())).toBe(SWITCH_OFF_TEXT);
  });
});

describe("NotificationPrivacy", () => {
  it("a failed save keeps the unsaved value and hides; retrying writes it again; storage events wait while it is pending", () => {
    const log: string[] = [];
    const storage = memory_storage(log);
    const events = page_events(log);
    const model = new NotificationPrivacy({ userId: USER, storage, events });
    model.start();
    expect(model.snapshot()).toEqual({ hideContent: false, unsaved: null });
    storage.failing = true;
    model.set(false);
    expect(model.snapshot()).toEqual({ hideContent: true, unsaved: false });
    expect(model.is_content_hidden()).toBe(true);
    storage.map.set(hide_content_key(USER), "false");
    events.dispatchEvent(storage_event(hide_content_key(USER)));
    expect(model.snapshot()).toEqual({ hideContent: true, unsaved: false });
    storage.failing = false;
    model.set(model.snapshot().unsaved!);
    expect(model.snapshot()).toEqual({ hideContent: false, unsaved: null });
    expect(log).toEqual([
      `write ${hide_content_key(USER)}=false`,
      push_privacy_change_event,
      `write ${hide_content_key(USER)}=false`,
      push_privacy_change_event,
    ]);
    storage.map.set(hide_content_key(USER), "true");
    events.dispatchEvent(storage_event(hide_content_key(USER)));
    expect([model.snapshot().hideContent, log.at(-1)]).toEqual([true, push_privacy_change_event]);
  });
});

describe("PushReminder", () => {
  it("opens once per login session while the switch is off, closes when it turns on, and the marker keeps it away", () => {
    let off = false;
    const storage = memory_storage();
    const reminder = new PushReminder({ sessionId: SESSION, storage, warranted: () => off });
    expect(reminder.request()).toBe(false);
    expect(reminder.open()).toBe(false);
    off = true;
    expect(reminder.request()).toBe(true);
    expect(reminder.open()).toBe(true);
    off = false;
    reminder.switch_changed();
    off = true;
    expect(reminder.open()).toBe(false);
    expect(reminder.request()).toBe(true);
    reminder.presented();
    reminder.dismiss();
    expect(reminder.request()).toBe(false);
    expect([reminder.open(), storage.map.get(push_reminder_key(SESSION))]).toEqual([false, "shown"]);
    // A reload of the page in the same session: only the marker remembers.
    const reloaded = new PushReminder({ sessionId: SESSION, storage, warranted: () => true });
    expect(reloaded.request()).toBe(false);
    expect(reloaded.open()).toBe(false);
    const next_session = new PushReminder({ sessionId: "session-2", storage: throwing, warranted: () => true });
    expect(next_session.request()).toBe(true);
    expect(next_session.open()).toBe(true);
  });
});

it("shows its user texts as written", () => {
  expect(NOTIFICATION_ERROR_TEXT).toBe("系统通知操作失败，请检查应用通知权限或重新开启开关后重试。");
  expect(SWITCH_OFF_TEXT).toBe("已关闭此设备的新消息推送，可随时重新开启。");
  expect(SAVE_FAILURE_TEXT).toBe("本次设置已生效，但未能保存到本机，重启后会恢复默认值。");
});
