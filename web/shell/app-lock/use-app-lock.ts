import { useMemo } from "react";
import type { Platform } from "../platform";

export interface AppLockSettings {
  enabled: boolean;
}

export interface AppLock {
  settings: AppLockSettings;
  locked: boolean;
  save(settings: AppLockSettings, pin?: string): Promise<void>;
  unlock(pin: string): Promise<void>;
  lock(): void;
  isLocked(): boolean;
  notificationPrivacy(): { enabled: boolean; locked: boolean };
}

const unavailable = () => Promise.reject(new Error("应用锁尚未提供"));

/** The app-lock model of the signed-in user: for now a lock that is off and never locks. */
export function use_app_lock(_userId: string, _platform: Platform): AppLock {
  return useMemo(
    () => ({
      settings: { enabled: false },
      locked: false,
      save: unavailable,
      unlock: unavailable,
      lock: () => {},
      isLocked: () => false,
      notificationPrivacy: () => ({ enabled: false, locked: false }),
    }),
    [],
  );
}
