// The shell's screen-capture grant, kept in step with the signed-in session and the app lock.
// Outside the desktop shell none of this does anything.
import { invoke } from "../bridge/native-bridge";
import { is_native_shell } from "../bridge/platform";

export interface ScreenshotGrant {
  readonly token: string;
  readonly sessionId: string;
  suspended: boolean;
}

let current: ScreenshotGrant | null = null;

export function current_screenshot_grant(): ScreenshotGrant | null {
  return current;
}

/** @internal The layout's hook sets and clears the current grant. */
export function set_current_screenshot_grant(grant: ScreenshotGrant | null): void {
  current = grant;
}

/** Tells the shell whether the grant may capture now; a suspended grant never may. */
export function sync_screenshot_access(grant: ScreenshotGrant, unlocked: boolean): void {
  if (!is_native_shell()) return;
  invoke("set_screenshot_access", { token: grant.token, unlocked: unlocked && !grant.suspended }).catch((error: unknown) =>
    console.error("同步截屏权限失败", error),
  );
}

/** Sign-out: the grant of that session is suspended before the session is dropped. */
export function suspend_screenshot_access(sessionId: string): void {
  if (!current || current.sessionId !== sessionId) return;
  current.suspended = true;
  sync_screenshot_access(current, false);
}

/** No session is shown: the grant is suspended, forgotten and revoked in the shell. */
export function clear_screenshot_access(): void {
  if (current) current.suspended = true;
  current = null;
  if (!is_native_shell()) return;
  invoke("set_screenshot_access", { token: null, unlocked: false }).catch((error: unknown) =>
    console.error("清除截屏权限失败", error),
  );
}
