import { useEffect, useState, type ReactNode } from "react";
import { LoginScreen, type SignedInSession } from "../login/LoginScreen";
import type { AppSessionState } from "../login/login-rules";
import { UpdateNotice, type UpdateAdapter } from "../updates/UpdateNotice";
import { ChatShell, preload_chat_shell } from "./chat-shell/lazy-chat-shell";
import { DesktopFrame } from "./chrome/DesktopFrame";
import type { Platform } from "../bridge/platform";

export interface AppRootProps {
  platform: Platform;
  updateAdapter?: UpdateAdapter;
}

/** The signed-in layout of the session the login screen reports: one per session. */
export function signed_in_layout(platform: Platform): (session: SignedInSession) => ReactNode {
  return (session) => <ChatShell key={session.auth.sessionId} platform={platform} auth={session.auth} signOut={session.signOut} onSessionLost={session.onSessionLost} />;
}

/** The login screen (with the signed-in layout below it) in the window's frame, beside the updater's view. */
export function AppRoot({ platform, updateAdapter }: AppRootProps) {
  const [session_state, set_session_state] = useState<AppSessionState>("restoring");
  const [signed_in] = useState(() => signed_in_layout(platform));
  // The signed-in layout's module loads after the login screen's own effect has started the
  // restore: parsing it first would hold back the restore's requests by as long as the parse.
  useEffect(() => {
    const timer = setTimeout(() => void preload_chat_shell().catch((error: unknown) => console.error("加载聊天界面失败", error)), 0);
    return () => clearTimeout(timer);
  }, []);
  return (
    <>
      <DesktopFrame platform={platform}>
        <LoginScreen platform={platform} onStateChange={set_session_state} signedIn={signed_in} />
      </DesktopFrame>
      <UpdateNotice platform={platform} sessionState={session_state} adapter={updateAdapter} />
    </>
  );
}
