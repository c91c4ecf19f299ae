import { useEffect, useState } from "react";
import { LoginScreen } from "../service/login/LoginScreen";
import type { AppSessionState } from "../service/login/login-rules";
import { UpdateNotice, type UpdateAdapter } from "../updates/UpdateNotice";
import { preload_chat_shell } from "./chat-shell/lazy-chat-shell";
import type { Platform } from "../bridge/platform";

export interface AppRootProps {
  platform: Platform;
  updateAdapter?: UpdateAdapter;
}

/** The login screen (with everything signed in below it) beside the updater's view. */
export function AppRoot({ platform, updateAdapter }: AppRootProps) {
  const [session_state, set_session_state] = useState<AppSessionState>("restoring");
  // The signed-in layout's module loads after the login screen's own effect has started the
  // restore: parsing it first would hold back the restore's requests by as long as the parse.
  useEffect(() => {
    const timer = setTimeout(() => void preload_chat_shell().catch((error: unknown) => console.error("加载聊天界面失败", error)), 0);
    return () => clearTimeout(timer);
  }, []);
  return (
    <>
      <LoginScreen platform={platform} onStateChange={set_session_state} />
      <UpdateNotice platform={platform} sessionState={session_state} adapter={updateAdapter} />
    </>
  );
}
