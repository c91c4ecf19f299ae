// Test page: signs in to the stand-in named by ?service= as ?account= / ?password= and shows the
// conversation view over the real chat core (with ?cache, over the message cache too). `window.__view` selects conversations, switches the
// lock and the reduced-motion preference, and fakes the window's focus and visibility.
import "../../../shell/styles/index.css";
import "./fixture.css";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { fresh_proof, sign_in, type AuthSession } from "../../../service/client/auth";
import { set_service_base_url } from "../../../service/client/config";
import { set_platform } from "../../../bridge/platform";
import { ConversationView } from "../../ConversationView";
import { bind_message_cache } from "../../cache/message-cache";
import { use_chat_core, type ChatCore } from "../../use-chat-core";

interface ViewControl {
  select(id: string): void;
  setLocked(locked: boolean): void;
  /** Fakes the window's focus and the page's visibility (the real ones follow the headless browser). */
  setFocused(focused: boolean): void;
  setVisible(visible: boolean): void;
  core(): ChatCore;
}

declare global {
  interface Window {
    __ready: boolean;
    __session: AuthSession;
    __view: ViewControl;
  }
}

const query = new URLSearchParams(location.search);
document.documentElement.dataset.theme = query.get("theme") ?? "light";
set_service_base_url(query.get("service") ?? "http://127.0.0.1:9");
set_platform("web");

let focused = true;
let visible = true;
document.hasFocus = () => focused;
Object.defineProperty(document, "visibilityState", { get: () => (visible ? "visible" : "hidden") });
Object.defineProperty(document, "hidden", { get: () => !visible });

function Host({ auth }: { auth: AuthSession }) {
  const [locked, set_locked] = useState(false);
  const locked_ref = useRef(locked);
  locked_ref.current = locked;
  const core = use_chat_core({
    platform: "web",
    directoryVisible: false,
    auth,
    signOut: async () => {},
    conversationObscured: false,
    locked,
    isLocked: () => locked_ref.current,
    passwordLockEnabled: false,
    readPasswordLock: () => ({ enabled: false, locked: false }),
    onNotificationOpen: () => {},
    onSessionLost: () => {},
    notificationsEnabled: false,
    remindNotifications: () => {},
  });
  const latest = useRef(core);
  latest.current = core;
  window.__view = {
    select: (id) => latest.current.setSelected(id),
    setLocked: set_locked,
    setFocused: (next) => {
      focused = next;
      window.dispatchEvent(new Event(next ? "focus" : "blur"));
    },
    setVisible: (next) => {
      visible = next;
      document.dispatchEvent(new Event("visibilitychange"));
    },
    core: () => latest.current,
  };
  return (
    <div className="dock-message-region">
      <ConversationView core={core} auth={auth} webAddress="https://quorvin.example" />
    </div>
  );
}

async function start(): Promise<void> {
  window.__session = await sign_in({
    account: query.get("account") ?? "10001",
    password: query.get("password") ?? "demo-password-1",
    deviceName: "Linux (测试页)",
    platform: "LINUX",
    proof: await fresh_proof(),
  });
  // ?cache: the message cache bound to the session, as the login's session handoff does.
  if (query.has("cache")) bind_message_cache(window.__session.user.id, window.__session.sessionId);
  const client = new QueryClient();
  createRoot(document.getElementById("root")!).render(
    <QueryClientProvider client={client}>
      <Host auth={window.__session} />
    </QueryClientProvider>,
  );
  window.__ready = true;
}

void start();
