// The two stored notification switches of a user on this device: their reading, and the models
// that the settings rows change them through (`NotificationSwitch`, `NotificationPrivacy`). A
// switch value whose save failed lives in the fallback map for the rest of the page's life.
import { notifications_suspend_event } from "../service/client/events";
import { notification_error_event, notification_ready_event } from "./notification-controller";

export const push_switch_prefix = "quorvin-desktop-message-push:";
export const hide_content_prefix = "quorvin-hide-notification-content:";

export const push_switch_key = (user_id: string): string => push_switch_prefix + user_id;
export const hide_content_key = (user_id: string): string => hide_content_prefix + user_id;

/** Storage key → switch value whose save failed; wins over storage while it exists. */
export const switch_fallback = new Map<string, string>();

type Reader = Pick<Storage, "getItem">;

function local_storage(): Reader | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The desktop notifications switch: on unless stored as "false"; on when storage cannot be read. */
export function notifications_enabled(user_id: string, storage: Reader | null = local_storage()): boolean {
  const key = push_switch_key(user_id);
  const fallback = switch_fallback.get(key);
  if (fallback !== undefined) return fallback !== "false";
  try {
    return storage?.getItem(key) !== "false";
  } catch {
    return true;
  }
}

/** The stored hide-content value: on unless missing or "false"; on when storage cannot be read. */
export function hide_content_stored(user_id: string, storage: Reader | null = local_storage()): boolean {
  try {
    if (!storage) return true;
    const value = storage.getItem(hide_content_key(user_id));
    return value !== null && value !== "false";
  } catch {
    return true;
  }
}

/** The controller's hide flag: content hidden by the setting, or the app locked. */
export function notification_hide_flag(hide_content: boolean, locked: boolean): boolean {
  return hide_content || locked;
}

type SettingsStorage = Pick<Storage, "getItem" | "setItem">;

export const push_privacy_change_event = "quorvin-push-privacy-change";
/** The name the interface gives the shell's notification facility. */
export const NOTIFICATION_FACILITY = "Linux";
export const SAVE_FAILURE_TEXT = "本次设置已生效，但未能保存到本机，重启后会恢复默认值。";
export const NOTIFICATION_ERROR_TEXT = "系统通知操作失败，请检查应用通知权限或重新开启开关后重试。";
export const SWITCH_ON_TEXT = `已开启，通过 ${NOTIFICATION_FACILITY} 系统通知提醒新消息；展示效果仍受系统权限和勿扰模式控制。`;
export const SWITCH_OFF_TEXT = "已关闭此设备的新消息推送，可随时重新开启。";

/** The switch's status: a failed save first, then a failed notification command, then on or off. */
export function switch_status(state: { saveError: string; error: string; enabled: boolean }): string {
  return state.saveError || state.error || (state.enabled ? SWITCH_ON_TEXT : SWITCH_OFF_TEXT);
}

/** A storage event about `key`, or the whole storage cleared. */
function concerns(event: Event, key: string): boolean {
  const changed = (event as StorageEvent).key;
  return changed === null || changed === undefined || changed === key;
}

function write(storage: SettingsStorage | null, key: string, value: boolean): boolean {
  try {
    if (!storage) return false;
    storage.setItem(key, value ? "true" : "false");
    return true;
  } catch {
    return false;
  }
}

class Published<T> {
  #listeners = new Set<() => void>();
  protected state: T;

  constructor(initial: T) {
    this.state = initial;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  snapshot = (): T => this.state;

  protected publish(patch: Partial<T>): void {
    const next = { ...this.state, ...patch };
    if (Object.keys(patch).every((key) => Object.is(next[key as keyof T], this.state[key as keyof T]))) return;
    this.state = next;
    for (const listener of this.#listeners) listener();
  }
}

export interface SettingsDeps {
  userId: string;
  /** The current login session: the controller's events of other sessions are ignored. */
  sessionId: string;
  storage: SettingsStorage | null;
  /** The page's global object: storage events, the controller's events, the suspend event. */
  events: EventTarget;
}

export interface NotificationSwitchState {
  enabled: boolean;
  saveError: string;
  error: string;
}

/** The desktop notifications switch of one user in one login session. */
export class NotificationSwitch extends Published<NotificationSwitchState> {
  #deps: SettingsDeps;
  #key: string;

  constructor(deps: SettingsDeps) {
    super({ enabled: notifications_enabled(deps.userId, deps.storage), saveError: "", error: "" });
    this.#deps = deps;
    this.#key = push_switch_key(deps.userId);
  }

  /** Listens to storage and to the controller; answers the function that stops listening. */
  start = (): (() => void) => {
    const { events } = this.#deps;
    const on_storage = (event: Event) => {
      if (concerns(event, this.#key)) this.#reread();
    };
    const on_controller = (event: Event) => {
      if ((event as CustomEvent<{ sessionId?: unknown }>).detail?.sessionId !== this.#deps.sessionId) return;
      this.publish({ error: event.type === notification_error_event ? NOTIFICATION_ERROR_TEXT : "" });
    };
    events.addEventListener("storage", on_storage);
    events.addEventListener(notification_error_event, on_controller);
    events.addEventListener(notification_ready_event, on_controller);
    this.#reread();
    return () => {
      events.removeEventListener("storage", on_storage);
      events.removeEventListener(notification_error_event, on_controller);
      events.removeEventListener(notification_ready_event, on_controller);
    };
  };

  /** Turns the switch on or off; off ends the shell's binding before anything is stored. */
  set = (enabled: boolean): void => {
    if (!enabled) this.#suspend();
    const saved = write(this.#deps.storage, this.#key, enabled);
    if (saved) switch_fallback.delete(this.#key);
    else switch_fallback.set(this.#key, enabled ? "true" : "false");
    this.publish({ enabled, saveError: saved ? "" : SAVE_FAILURE_TEXT });
  };

  toggle = (): void => this.set(!this.state.enabled);

  enable = (): boolean => {
    this.set(true);
    return true;
  };

  is_enabled = (): boolean => this.state.enabled;

  #reread(): void {
    const enabled = notifications_enabled(this.#deps.userId, this.#deps.storage);
    if (this.state.enabled && !enabled) this.#suspend();
    this.publish({ enabled });
  }

  #suspend(): void {
    this.#deps.events.dispatchEvent(new Event(notifications_suspend_event));
  }
}

export interface NotificationPrivacyState {
  /** The effective value: hidden while a chosen value could not be saved. */
  hideContent: boolean;
  /** The value whose save failed, or null. */
  unsaved: boolean | null;
}

/** The hide-content setting of one user. */
export class NotificationPrivacy extends Published<NotificationPrivacyState> {
  #deps: Omit<SettingsDeps, "sessionId">;
  #key: string;

  constructor(deps: Omit<SettingsDeps, "sessionId">) {
    super({ hideContent: hide_content_stored(deps.userId, deps.storage), unsaved: null });
    this.#deps = deps;
    this.#key = hide_content_key(deps.userId);
  }

  start = (): (() => void) => {
    const on_storage = (event: Event) => {
      // Another page's value never replaces one that is waiting to be saved.
      if (!concerns(event, this.#key) || this.state.unsaved !== null) return;
      this.publish({ hideContent: hide_content_stored(this.#deps.userId, this.#deps.storage) });
      this.#announce();
    };
    this.#deps.events.addEventListener("storage", on_storage);
    return () => this.#deps.events.removeEventListener("storage", on_storage);
  };

  set = (hide: boolean): void => {
    const saved = write(this.#deps.storage, this.#key, hide);
    this.publish(saved ? { hideContent: hide, unsaved: null } : { hideContent: true, unsaved: hide });
    this.#announce();
  };

  /** True when the effective or the stored value hides the content. */
  is_content_hidden = (): boolean => this.state.hideContent || hide_content_stored(this.#deps.userId, this.#deps.storage);

  #announce(): void {
    this.#deps.events.dispatchEvent(new CustomEvent(push_privacy_change_event, { detail: { hideContent: this.state.hideContent } }));
  }
}
