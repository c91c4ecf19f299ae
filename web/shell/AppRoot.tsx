import { useState } from "react";
import { LoginScreen } from "../service/login/LoginScreen";
import type { AppSessionState } from "../service/login/login-rules";
import { UpdateNotice, type UpdateAdapter } from "../updates/UpdateNotice";
import type { Platform } from "./platform";

export interface AppRootProps {
  platform: Platform;
  updateAdapter?: UpdateAdapter;
}

/** The login screen (with everything signed in below it) beside the updater's view. */
export function AppRoot({ platform, updateAdapter }: AppRootProps) {
  const [session_state, set_session_state] = useState<AppSessionState>("restoring");
  return (
    <>
      <LoginScreen platform={platform} onStateChange={set_session_state} />
      <UpdateNotice platform={platform} sessionState={session_state} adapter={updateAdapter} />
    </>
  );
}
