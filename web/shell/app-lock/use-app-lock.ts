import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { isFocused, onFocusChanged } from "../../bridge/native-bridge";
import type { Platform } from "../../bridge/platform";
import { AppLockModel, page_busy_sources, type LockDeps } from "./lock-model";
import type { AppLockSettings } from "./lock-settings";

export type { AppLockSettings } from "./lock-settings";

export interface AppLock {
  settings: AppLockSettings;
  locked: boolean;
  save(settings: AppLockSettings, pin?: string): Promise<void>;
  unlock(pin: string): Promise<void>;
  lock(): void;
  isLocked(): boolean;
  notificationPrivacy(): { enabled: boolean; locked: boolean };
}

function storage(kind: "localStorage" | "sessionStorage"): Storage | null {
  try {
    return globalThis[kind] ?? null;
  } catch {
    return null;
  }
}

function browser_deps(user_id: string, session_id: string, platform: Platform): LockDeps {
  return {
    userId: user_id,
    sessionId: session_id,
    local: storage("localStorage"),
    session: storage("sessionStorage"),
    clocks: { wall: () => Date.now(), monotonic: () => performance.now() },
    setInterval: (run, ms) => setInterval(run, ms),
    clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
    subtle: globalThis.crypto?.subtle,
    window,
    document,
    busy: page_busy_sources,
    focus: platform === "desktop" ? { isFocused, onFocusChanged } : null,
  };
}

/** The app lock of the signed-in layout: one model per user and login session, locked from the first render when it must be. */
export function use_app_lock(user_id: string, platform: Platform, session_id = ""): AppLock {
  const key = `${user_id}\n${session_id}\n${platform}`;
  const [held, set_held] = useState(() => ({ key, model: new AppLockModel(browser_deps(user_id, session_id, platform)) }));
  let model = held.model;
  if (held.key !== key) {
    model = new AppLockModel(browser_deps(user_id, session_id, platform));
    set_held({ key, model });
  }
  useEffect(() => model.attach(), [model]);
  const snapshot = useSyncExternalStore(model.subscribe, model.snapshot);
  return useMemo(
    () => ({
      settings: snapshot.settings,
      locked: snapshot.locked,
      save: model.save,
      unlock: model.unlock,
      lock: model.lock,
      isLocked: model.is_locked,
      notificationPrivacy: model.notification_privacy,
    }),
    [model, snapshot],
  );
}
