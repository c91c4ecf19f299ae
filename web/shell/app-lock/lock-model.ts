// The app lock of one signed-in layout: settings, the locked flag, the idle check and its
// triggers, the lock shortcut and the failed-unlock record. A plain class over injected storage,
// clocks, timers, crypto, page and busy sources; React reads it through `subscribe`/`snapshot`.
import { has_busy_operation, subscribe_busy, transfer_status_active, transfer_status_list, transfer_status_subscribe } from "../../files/transfer-status";
import { lan_transfer_active, lan_transfer_list, lan_transfer_subscribe } from "../../files/lan-transfers";
import { IdleTracker, type Clocks } from "./idle";
import { app_lock_state_key } from "../../login/lock-state";
import {
  derive_pin_hash,
  is_valid_pin,
  lock_settings_key,
  lock_shortcut_available,
  new_salt,
  read_lock_settings,
  serialize_lock_settings,
  type AppLockSettings,
} from "./lock-settings";
import { Lockout } from "./lockout";
import { matches_shortcut } from "../../ui/shortcut-keys";

export const push_privacy_event = "quorvin-push-privacy-change";
const TICK_MS = 500;
const ACTIVITY_EVENTS = [
  "pointerdown",
  "pointermove",
  "pointerup",
  "keydown",
  "wheel",
  "touchstart",
  "touchmove",
  "beforeinput",
  "input",
  "compositionstart",
  "compositionupdate",
  "compositionend",
  "paste",
  "cut",
  "drop",
] as const;
const TYPING_EVENTS = new Set(["input", "beforeinput", "keydown", "pointerdown", "touchstart", "paste", "cut", "compositionstart"]);
const TEXT_INPUT_TYPES = new Set(["text", "search", "password", "email", "url", "tel", "number"]);
export interface BusySources {
  active: () => boolean;
  subscribe: (listener: () => void) => () => void;
}

/** The three page-wide busy sources: busy tokens, attachment jobs and direct transfers. */
export const page_busy_sources: BusySources = {
  active: () =>
    has_busy_operation() ||
    transfer_status_list().some((job) => !job.background && transfer_status_active(job)) ||
    lan_transfer_list().some(lan_transfer_active),
  subscribe: (listener) => {
    const drops = [subscribe_busy(listener), transfer_status_subscribe(listener), lan_transfer_subscribe(listener)];
    return () => drops.forEach((drop) => drop());
  },
};

export interface FocusBridge {
  isFocused: () => Promise<boolean>;
  onFocusChanged: (handler: (focused: boolean) => void) => Promise<() => void>;
}

export interface LockDeps {
  userId: string;
  sessionId: string;
  local: Storage | null;
  session: Storage | null;
  clocks: Clocks;
  setInterval: (run: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  subtle: SubtleCrypto | undefined;
  random?: (bytes: Uint8Array) => void;
  window: Window;
  document: Document;
  busy: BusySources;
  /** The desktop window's focus; null off the desktop. */
  focus: FocusBridge | null;
  mac?: boolean;
  log?: (text: string, error: unknown) => void;
  /** Whether an event came from the user (tests stand in for the browser's flag). */
  trusted?: (event: Event) => boolean;
}

export interface LockSnapshot {
  settings: AppLockSettings;
  locked: boolean;
}

const fail = (message: string): never => {
  throw new Error(message);
};

export class AppLockModel {
  #deps: LockDeps;
  #settings: AppLockSettings;
  #version = 0;
  #locked: boolean;
  #idle: IdleTracker;
  #lockout: Lockout;
  #last_typed: Element | null = null;
  #composing: Element | null = null;
  #window_focused: boolean | null = null;
  #snapshot: LockSnapshot;
  #listeners = new Set<() => void>();

  constructor(deps: LockDeps) {
    this.#deps = deps;
    this.#settings = read_lock_settings(deps.local, deps.userId, deps.mac);
    this.#idle = new IdleTracker(deps.clocks);
    this.#lockout = new Lockout(deps.local, deps.userId, deps.sessionId, deps.clocks.wall);
    // A fresh start (no state), an unreadable state or "locked" all start locked: only an
    // explicit "unlocked" of this page's session opens an enabled lock.
    let state: string | null = null;
    try {
      state = deps.session?.getItem(app_lock_state_key(deps.userId)) ?? null;
    } catch {
      state = null;
    }
    this.#locked = this.#settings.enabled && state !== "unlocked";
    this.#snapshot = { settings: this.#settings, locked: this.#locked };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  snapshot = (): LockSnapshot => this.#snapshot;

  is_locked = (): boolean => this.#locked;

  notification_privacy = (): { enabled: boolean; locked: boolean } => {
    try {
      this.#deps.local?.getItem(lock_settings_key(this.#deps.userId));
    } catch {
      return { enabled: true, locked: true };
    }
    return { enabled: this.#settings.enabled, locked: this.#locked };
  };

  #emit(): void {
    this.#snapshot = { settings: this.#settings, locked: this.#locked };
    for (const listener of [...this.#listeners]) listener();
    this.#deps.window.dispatchEvent(new Event(push_privacy_event));
  }

  #write_state(value: "locked" | "unlocked"): void {
    const key = app_lock_state_key(this.#deps.userId);
    try {
      // Removed first: a failed write of "locked" still comes back locked.
      this.#deps.session?.removeItem(key);
      this.#deps.session?.setItem(key, value);
    } catch {
      // Without session storage the state does not survive a reload.
    }
  }

  #open(): void {
    this.#locked = false;
    this.#write_state("unlocked");
  }

  lock = (): void => {
    if (!this.#settings.enabled) return;
    this.#locked = true;
    this.#write_state("locked");
    this.#emit();
  };

  unlock = async (pin: string): Promise<void> => {
    if (this.#lockout.refused()) fail("尝试次数过多，请稍后再试");
    const settings = this.#settings;
    const version = this.#version;
    const right = is_valid_pin(pin) && (await derive_pin_hash(pin, settings.salt, this.#deps.subtle ?? null)) === settings.hash;
    if (!right) {
      this.#lockout.fail();
      fail("PIN 不正确，请重新输入");
    }
    if (version !== this.#version) fail("设置已变更，请重新输入 PIN");
    this.#lockout.reset();
    this.#idle.touch();
    this.#open();
    this.#emit();
  };

  save = async (next: AppLockSettings, pin?: string): Promise<void> => {
    let record: AppLockSettings = { ...next, shortcut: { ...next.shortcut } };
    if (pin !== undefined && pin !== "") {
      if (!is_valid_pin(pin)) fail("请输入 4 位或 6 位数字 PIN");
      const salt = new_salt(this.#deps.random);
      const hash = await derive_pin_hash(pin, salt, this.#deps.subtle ?? null);
      record = { ...record, salt, hash, digits: pin.length === 6 ? 6 : 4 };
    }
    if (record.enabled && record.hash === "") fail("请先设置解锁 PIN");
    try {
      if (!this.#deps.local) throw new Error("no storage");
      this.#deps.local.setItem(lock_settings_key(this.#deps.userId), serialize_lock_settings(record));
    } catch {
      fail("无法保存本地锁定设置，请检查浏览器存储权限");
    }
    this.#settings = record;
    this.#version += 1;
    if (!record.enabled || !this.#locked) this.#open();
    this.#idle.touch();
    this.#emit();
  };

  #attentive(): boolean {
    const doc = this.#deps.document;
    return doc.visibilityState === "visible" && (this.#window_focused ?? doc.hasFocus());
  }

  #typing(): boolean {
    if (!this.#attentive()) return false;
    const active = this.#deps.document.activeElement;
    if (!active || (active !== this.#last_typed && active !== this.#composing)) return false;
    const composing = active === this.#composing;
    const tag = active.tagName;
    if (tag === "INPUT" || tag === "TEXTAREA") {
      const field = active as HTMLInputElement | HTMLTextAreaElement;
      if (field.disabled || field.readOnly) return false;
      if (tag === "INPUT" && !TEXT_INPUT_TYPES.has((field as HTMLInputElement).type)) return false;
      return field.value !== "" || composing;
    }
    if ((active as HTMLElement).isContentEditable) return (active.textContent ?? "") !== "" || composing;
    return false;
  }

  /** One idle check; locks when the delay ran out. */
  check = (forced: boolean): void => {
    const settings = this.#settings;
    const expired = this.#idle.check(forced, {
      locked: this.#locked,
      enabled: settings.enabled,
      minutes: settings.minutes,
      busy: this.#deps.busy.active(),
      typing: this.#typing(),
    });
    if (expired) this.lock();
  };

  #trusted(event: Event): boolean {
    return this.#deps.trusted ? this.#deps.trusted(event) : event.isTrusted;
  }

  #touch_if_attentive(event: Event): void {
    if (this.#trusted(event) && this.#attentive() && !this.#locked) this.#idle.touch();
  }

  /** Installs every trigger; answers the removal. */
  attach(): () => void {
    const { window: win, document: doc } = this.#deps;
    const drops: (() => void)[] = [];
    const on = (target: EventTarget, name: string, handler: (event: Event) => void, options: AddEventListenerOptions) => {
      target.addEventListener(name, handler, options);
      drops.push(() => target.removeEventListener(name, handler, options));
    };
    const capture = { capture: true, passive: true };

    on(win, "keydown", (event) => this.#on_shortcut(event as KeyboardEvent), { capture: true });
    const on_activity = (event: Event) => {
      const target = event.target;
      if (this.#trusted(event) && TYPING_EVENTS.has(event.type) && target instanceof Element)
        this.#last_typed = target.closest("input, textarea, [contenteditable='true']");
      if (event.type === "compositionstart" && target instanceof Element) this.#composing = target;
      if (event.type === "compositionend") this.#composing = null;
      this.check(false);
      this.#touch_if_attentive(event);
    };
    for (const name of ACTIVITY_EVENTS) on(win, name, on_activity, capture);
    on(win, "focus", (event) => {
      if (event.target !== win) return;
      this.check(true);
      this.#touch_if_attentive(event);
    }, capture);
    on(win, "pageshow", () => this.check(true), capture);
    on(doc, "visibilitychange", () => this.check(true), capture);
    on(win, "blur", (event) => {
      this.#composing = null;
      if (event.target !== win) this.#last_typed = null;
      this.check(false);
    }, capture);
    on(win, "storage", (event) => this.#on_storage(event as StorageEvent), {});
    drops.push(this.#deps.busy.subscribe(() => this.check(false)));
    const tick = this.#deps.setInterval(() => this.check(false), TICK_MS);
    drops.push(() => this.#deps.clearInterval(tick));
    drops.push(this.#monitor_focus());
    return () => drops.splice(0).forEach((drop) => drop());
  }

  #on_shortcut(event: KeyboardEvent): void {
    const settings = this.#settings;
    if (!settings.enabled || !settings.shortcutEnabled || !this.#trusted(event) || !lock_shortcut_available()) return;
    if (!this.#attentive()) return;
    const target = event.target;
    if (target instanceof Element && target.closest("[data-lock-shortcut-recording]")) return;
    if (!matches_shortcut(event, settings.shortcut)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    this.lock();
  }

  #on_storage(event: StorageEvent): void {
    if (event.key !== null && event.key !== lock_settings_key(this.#deps.userId)) return;
    const was_enabled = this.#settings.enabled;
    this.#settings = read_lock_settings(this.#deps.local, this.#deps.userId, this.#deps.mac);
    this.#version += 1;
    if (!this.#settings.enabled) this.#open();
    else if (!was_enabled) this.#idle.touch();
    this.#emit();
    this.check(false);
  }

  #monitor_focus(): () => void {
    const bridge = this.#deps.focus;
    if (!bridge) return () => {};
    let alive = true;
    let heard = false;
    let unlisten: (() => void) | null = null;
    const changed = (focused: boolean) => {
      heard = true;
      if (focused === this.#window_focused) return;
      this.#window_focused = focused;
      if (!focused) this.#composing = null;
      this.check(focused);
      if (focused && !this.#locked) this.#idle.touch();
    };
    bridge
      .onFocusChanged((focused) => {
        if (alive) changed(focused);
      })
      .then(async (drop) => {
        if (!alive) return drop();
        unlisten = drop;
        const focused = await bridge.isFocused().catch(() => null);
        if (alive && !heard && focused !== null) this.#window_focused = focused;
      })
      .catch((error: unknown) => (this.#deps.log ?? ((text, e) => console.error(text, e)))("监听桌面锁屏焦点失败", error));
    return () => {
      alive = false;
      unlisten?.();
    };
  }
}
