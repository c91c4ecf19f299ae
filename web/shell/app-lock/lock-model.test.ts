// @vitest-environment jsdom
import { pbkdf2Sync, webcrypto } from "node:crypto";
import { afterEach, describe, expect, it } from "vitest";
import { transfer_status_put, transfer_status_remove } from "../../files/transfer-status";
import { AppLockModel, page_busy_sources, type FocusBridge, type LockDeps } from "./lock-model";
import { app_lock_state_key } from "../../login/lock-state";
import { lock_settings_key, serialize_lock_settings, type AppLockSettings } from "./lock-settings";
import { lockout_key } from "./lockout";

const SALT = "00112233445566778899aabbccddeeff";
const PIN = "2468";
const HASH = pbkdf2Sync(PIN, SALT, 210_000, 32, "sha256").toString("hex");
const ENABLED: AppLockSettings = {
  enabled: true,
  minutes: 1,
  salt: SALT,
  hash: HASH,
  digits: 4,
  shortcutEnabled: true,
  shortcut: { ctrl: true, alt: true, meta: false, shift: false, key: "l" },
};

class MemoryStorage {
  items = new Map<string, string>();
  fail_set: ((key: string, value: string) => boolean) | null = null;
  fail_get = false;
  get length() {
    return this.items.size;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(key: string) {
    if (this.fail_get) throw new Error("denied");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.fail_set?.(key, value)) throw new Error("quota");
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  clear() {
    this.items.clear();
  }
}

/** A page: clocks, a 500 ms tick, storages shared across "reloads", a focus bridge. */
function world({ settings = ENABLED as AppLockSettings | null, state = "unlocked" as string | null } = {}) {
  const clock = { wall: 1_000_000_000, mono: 5_000 };
  const local = new MemoryStorage();
  const session = new MemoryStorage();
  if (settings) local.setItem(lock_settings_key("u1"), serialize_lock_settings(settings));
  if (state !== null) session.setItem(app_lock_state_key("u1"), state);
  let ticks: (() => void)[] = [];
  let focus_handler: ((focused: boolean) => void) | null = null;
  const focus: FocusBridge = {
    isFocused: async () => true,
    onFocusChanged: async (handler) => {
      focus_handler = handler;
      return () => (focus_handler = null);
    },
  };
  const models: AppLockModel[] = [];
  const make = (session_id = "s1") => {
    const deps: LockDeps = {
      userId: "u1",
      sessionId: session_id,
      local: local as unknown as Storage,
      session: session as unknown as Storage,
      clocks: { wall: () => clock.wall, monotonic: () => clock.mono },
      setInterval: (run) => {
        ticks.push(run);
        return run;
      },
      clearInterval: (run) => (ticks = ticks.filter((t) => t !== run)),
      subtle: webcrypto.subtle as SubtleCrypto,
      window,
      document,
      busy: page_busy_sources,
      focus,
      mac: false,
      trusted: () => true,
      log: () => {},
    };
    const model = new AppLockModel(deps);
    models.push(model);
    return model;
  };
  return {
    clock,
    local,
    session,
    make,
    models,
    advance(ms: number, { wall = true, mono = true } = {}) {
      if (wall) clock.wall += ms;
      if (mono) clock.mono += ms;
    },
    tick: () => ticks.forEach((run) => run()),
    /** Both clocks move on by `ms`, then the 500 ms tick runs. */
    elapse(ms: number) {
      this.advance(ms);
      this.tick();
    },
    focus_changed: (focused: boolean) => focus_handler?.(focused),
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const detaches: (() => void)[] = [];
async function attached(model: AppLockModel) {
  detaches.push(model.attach());
  await flush();
  return model;
}
afterEach(() => {
  detaches.splice(0).forEach((detach) => detach());
  transfer_status_remove("download:f1");
  transfer_status_remove("download:f2");
  document.body.innerHTML = "";
});

const download = (id: string, background: boolean) =>
  transfer_status_put({ id, conversationId: "c1", filename: "a.pdf", size: 10, transferred: 1, speed: 1, status: "下载中", outgoing: false, background });

describe("idle check", () => {
  it("locks at the tick after 60 s without input", async () => {
    const w = world();
    const model = await attached(w.make());
    w.elapse(59_500);
    expect(model.is_locked()).toBe(false);
    w.elapse(500);
    expect(model.is_locked()).toBe(true);
  });

  it("a download defers the lock and the minute counts from its end; a background download does not", async () => {
    const w = world();
    const model = await attached(w.make());
    download("download:f1", false);
    w.elapse(120_000);
    expect(model.is_locked()).toBe(false);
    transfer_status_remove("download:f1");
    w.elapse(59_000);
    expect(model.is_locked()).toBe(false);
    w.elapse(1_000);
    expect(model.is_locked()).toBe(true);

    const other = world();
    const second = await attached(other.make());
    download("download:f2", true);
    other.elapse(60_000);
    expect(second.is_locked()).toBe(true);
  });

  it.each([
    ["the wall clock set back an hour", { wall: -3_600_000, mono: 60_000 }],
    ["a monotonic clock stalled by sleep", { wall: 60_000, mono: 0 }],
  ])("%s still locks", async (_name, step) => {
    const w = world();
    const model = await attached(w.make());
    w.clock.wall += step.wall;
    w.clock.mono += step.mono;
    w.tick();
    expect(model.is_locked()).toBe(true);
  });

  it("a focused non-empty draft defers; a window blur lets the delay run out", async () => {
    const w = world();
    const model = await attached(w.make());
    const draft = document.createElement("textarea");
    document.body.append(draft);
    draft.focus();
    draft.value = "写到一半";
    draft.dispatchEvent(new Event("input", { bubbles: true }));
    w.elapse(120_000);
    expect(model.is_locked()).toBe(false);
    w.focus_changed(false);
    w.elapse(59_000);
    expect(model.is_locked()).toBe(false);
    w.elapse(1_000);
    expect(model.is_locked()).toBe(true);
  });

  it("an expired delay locks at the first touch, before that touch counts", async () => {
    const w = world();
    const model = await attached(w.make());
    w.advance(61_000);
    window.dispatchEvent(new Event("pointerdown"));
    expect(model.is_locked()).toBe(true);
  });

  it("a lock that is off never locks", async () => {
    const w = world({ settings: null });
    const model = await attached(w.make());
    w.elapse(3_600_000);
    expect(model.is_locked()).toBe(false);
  });
});

describe("unlock and lockout", () => {
  it("five wrong PINs refuse for 30 s without counting the refused attempt; a sixth failure restarts it", async () => {
    const w = world({ state: "locked" });
    const model = w.make();
    for (let i = 0; i < 5; i++) await expect(model.unlock("1111")).rejects.toThrow("PIN 不正确，请重新输入");
    await expect(model.unlock(PIN)).rejects.toThrow("尝试次数过多，请稍后再试");
    w.advance(29_999);
    await expect(model.unlock(PIN)).rejects.toThrow("尝试次数过多，请稍后再试");
    w.advance(1);
    await expect(model.unlock("9999")).rejects.toThrow("PIN 不正确，请重新输入");
    await expect(model.unlock(PIN)).rejects.toThrow("尝试次数过多，请稍后再试");
    w.advance(30_000);
    await model.unlock(PIN);
    expect(model.is_locked()).toBe(false);
    expect(w.local.getItem(lockout_key("u1"))).toBeNull();
  });

  it("a new model of the same session keeps the count; another session id starts at zero", async () => {
    const w = world({ state: "locked" });
    const first = w.make("s1");
    for (let i = 0; i < 5; i++) await expect(first.unlock("1111")).rejects.toThrow("PIN 不正确");
    await expect(w.make("s1").unlock(PIN)).rejects.toThrow("尝试次数过多，请稍后再试");
    await w.make("s2").unlock(PIN);
  });

  it("a refusal 2 hours ahead (clock set back) is cut to 30 s", async () => {
    const w = world({ state: "locked" });
    w.local.setItem(lockout_key("u1"), JSON.stringify({ sessionId: "s1", failures: 5, refusedUntil: w.clock.wall + 7_200_000 }));
    const model = w.make();
    await expect(model.unlock(PIN)).rejects.toThrow("尝试次数过多");
    w.advance(30_000);
    await model.unlock(PIN);
  });

  it("an unreadable lockout record falls back to memory", async () => {
    const w = world({ state: "locked" });
    const model = w.make();
    w.local.fail_set = (key) => key === lockout_key("u1");
    for (let i = 0; i < 5; i++) await expect(model.unlock("1111")).rejects.toThrow("PIN 不正确");
    await expect(model.unlock(PIN)).rejects.toThrow("尝试次数过多");
  });

  it("settings changed during the hash → 设置已变更，请重新输入 PIN", async () => {
    const w = world({ state: "locked" });
    const model = await attached(w.make());
    const unlocking = model.unlock(PIN);
    w.local.setItem(lock_settings_key("u1"), serialize_lock_settings({ ...ENABLED, minutes: 5 }));
    window.dispatchEvent(new StorageEvent("storage", { key: lock_settings_key("u1") }));
    await expect(unlocking).rejects.toThrow("设置已变更，请重新输入 PIN");
    expect(model.is_locked()).toBe(true);
  });

  it("another page disabling the lock unlocks this one", async () => {
    const w = world({ state: "locked" });
    const model = await attached(w.make());
    expect(model.is_locked()).toBe(true);
    w.local.setItem(lock_settings_key("u1"), serialize_lock_settings({ ...ENABLED, enabled: false }));
    window.dispatchEvent(new StorageEvent("storage", { key: lock_settings_key("u1") }));
    expect(model.is_locked()).toBe(false);
    expect(w.session.getItem(app_lock_state_key("u1"))).toBe("unlocked");
  });

  it("raises the privacy event at lock, unlock and save", async () => {
    const w = world();
    const model = w.make();
    let raised = 0;
    const count = () => raised++;
    window.addEventListener("quorvin-push-privacy-change", count);
    model.lock();
    await model.unlock(PIN);
    await model.save({ ...ENABLED, minutes: 10 });
    window.removeEventListener("quorvin-push-privacy-change", count);
    expect(raised).toBe(3);
  });
});

describe("save", () => {
  it("a new PIN gets a fresh salt and its hash; a refused write changes nothing", async () => {
    const w = world({ settings: null });
    const model = w.make();
    await expect(model.save({ ...ENABLED, salt: "", hash: "" })).rejects.toThrow("请先设置解锁 PIN");
    await expect(model.save({ ...ENABLED }, "12345")).rejects.toThrow("请输入 4 位或 6 位数字 PIN");
    await model.save({ ...ENABLED, salt: "", hash: "" }, "135790");
    const stored = JSON.parse(w.local.getItem(lock_settings_key("u1"))!);
    expect(stored.salt).toMatch(/^[0-9a-f]{32}$/);
    expect(stored.hash).toBe(pbkdf2Sync("135790", stored.salt, 210_000, 32, "sha256").toString("hex"));
    expect(stored.digits).toBe(6);
    expect(model.is_locked()).toBe(false);
    expect(w.session.getItem(app_lock_state_key("u1"))).toBe("unlocked");
    w.local.fail_set = () => true;
    await expect(model.save({ ...ENABLED, minutes: 30 })).rejects.toThrow("无法保存本地锁定设置，请检查浏览器存储权限");
    expect(model.snapshot().settings.minutes).toBe(1);
  });
});

describe("the session key", () => {
  it.each([
    ["absent (a fresh start)", null, false, true],
    ["locked", "locked", false, true],
    ["unreadable", "unlocked", true, true],
    ["unlocked", "unlocked", false, false],
  ])("%s with the lock on → locked: %s", (_name, state, unreadable, locked) => {
    const w = world({ state });
    w.session.fail_get = unreadable;
    expect(w.make().is_locked()).toBe(locked);
  });

  it("with the lock off nothing starts locked", () => expect(world({ settings: null, state: null }).make().is_locked()).toBe(false));

  it("a failed write of 'locked' still comes back locked after a reload", () => {
    const w = world();
    const model = w.make();
    w.session.fail_set = (_key, value) => value === "locked";
    model.lock();
    expect(w.make().is_locked()).toBe(true);
  });

  it("the shortcut locks only when switched on and never while recording", async () => {
    const press = (target: EventTarget = window) =>
      target.dispatchEvent(new KeyboardEvent("keydown", { key: "l", ctrlKey: true, altKey: true, bubbles: true, cancelable: true }));
    const off = world({ settings: { ...ENABLED, shortcutEnabled: false } });
    const unswitched = await attached(off.make());
    press();
    expect(unswitched.is_locked()).toBe(false);
    detaches.splice(0).forEach((detach) => detach());

    const on = world();
    const model = await attached(on.make());
    const recorder = document.createElement("button");
    recorder.setAttribute("data-lock-shortcut-recording", "true");
    document.body.append(recorder);
    press(recorder);
    expect(model.is_locked()).toBe(false);
    press();
    expect(model.is_locked()).toBe(true);
  });

  it("the shortcut is the physical key pressed, not the character the layout makes of it", async () => {
    const press = (key: string, code: string) =>
      window.dispatchEvent(new KeyboardEvent("keydown", { key, code, ctrlKey: true, altKey: true, bubbles: true, cancelable: true }));
    const model = await attached(world().make());
    press("l", "KeyK");
    expect(model.is_locked()).toBe(false);
    press("д", "KeyL");
    expect(model.is_locked()).toBe(true);
  });
});
