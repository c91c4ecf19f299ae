import type { AppSessionState } from "../service/client/session-state";
import type { Platform } from "../bridge/platform";

/** How the updater's view reaches the updater; the desktop one is the default. */
export type UpdateAdapter = Record<string, unknown>;

export interface UpdateNoticeProps {
  platform: Platform;
  /** Only the plain-web variant depends on it. */
  sessionState: AppSessionState;
  adapter?: UpdateAdapter;
}

/** The updater's view beside the login screen; it shows nothing until the update screens exist. */
export function UpdateNotice(_props: UpdateNoticeProps) {
  return null;
}
