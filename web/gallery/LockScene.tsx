// Test and review scenes of the app lock: the lock screen over a model of a stored record, and
// the settings dialog. The record comes from local storage (the tests seed it). Never shipped.
import { useState } from "react";
import { AppLockDialog } from "../shell/app-lock/AppLockDialog";
import { LockScreen } from "../shell/app-lock/LockScreen";
import { use_app_lock } from "../shell/app-lock/use-app-lock";
import { has_native_bridge } from "../bridge/native-bridge";
import { Frame } from "./Frame";

export const LOCK_SCENE_USER = "gallery-user";

export function LockScene({ dialog, unread }: { dialog: boolean; unread: number }) {
  const lock = use_app_lock(LOCK_SCENE_USER, has_native_bridge() ? "desktop" : "web", "gallery-session");
  const [open, set_open] = useState(dialog);
  return (
    <Frame>
      <main className="gallery" data-testid="gallery">
        <span data-testid="lock-state">{lock.locked ? "locked" : "unlocked"}</span>
        {dialog && (
          <button type="button" data-testid="open-lock-dialog" onClick={() => set_open(true)}>
            密码锁定
          </button>
        )}
        {dialog && open && <AppLockDialog model={lock} onClose={() => set_open(false)} />}
        {lock.locked && <LockScreen model={lock} unreadCount={unread} />}
      </main>
    </Frame>
  );
}
