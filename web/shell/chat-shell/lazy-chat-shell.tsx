// The signed-in layout as a module of its own: the login page's script carries none of the chat
// views, and the layout's module loads once the login screen has started its restore (AppRoot)
// or when a session arrives.
import { lazy, Suspense, useState } from "react";
import type { ChatShellProps } from "./ChatShell";

type ChatShellModule = typeof import("./ChatShell");

let loading: Promise<ChatShellModule> | null = null;
let loaded: ChatShellModule | null = null;

/** Starts loading the layout's module once; a failed load is tried again by the next call. */
export function preload_chat_shell(): Promise<ChatShellModule> {
  loading ??= import("./ChatShell").then(
    (module) => (loaded = module),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

const LazyChatShell = lazy(() => preload_chat_shell().then((module) => ({ default: module.ChatShell })));

export function ChatShell(props: ChatShellProps) {
  // Chosen once per layout: switching from the lazy form to the loaded one would remount it.
  const [ready] = useState(() => loaded);
  if (ready) return <ready.ChatShell {...props} />;
  return (
    <Suspense fallback={null}>
      <LazyChatShell {...props} />
    </Suspense>
  );
}
