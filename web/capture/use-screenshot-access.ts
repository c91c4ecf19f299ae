import { useLayoutEffect, useRef } from "react";
import { uuid_v4 } from "../bridge/uuid";
import type { Platform } from "../bridge/platform";
import {
  current_screenshot_grant,
  set_current_screenshot_grant,
  sync_screenshot_access,
  type ScreenshotGrant,
} from "./screenshot-access";

/** One grant per session id, granted while unlocked and revoked while locked or unmounted. */
export function use_screenshot_access(platform: Platform, sessionId: string, locked: boolean): void {
  const held = useRef<ScreenshotGrant | null>(null);
  if (held.current === null || held.current.sessionId !== sessionId) {
    held.current = { token: uuid_v4(), sessionId, suspended: false };
  }
  const grant = held.current;
  useLayoutEffect(() => {
    if (platform !== "desktop") return;
    set_current_screenshot_grant(grant);
    sync_screenshot_access(grant, !locked);
    return () => {
      if (current_screenshot_grant() === grant) set_current_screenshot_grant(null);
      sync_screenshot_access(grant, false);
    };
  }, [platform, grant, locked]);
}
