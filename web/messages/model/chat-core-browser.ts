// The chat core's page dependencies over the browser's window, document and session storage.
import type { ChatPageEvents, ChatStorage, PageEvent } from "./chat-core-seams";

export function browser_page_events(): ChatPageEvents {
  return {
    listen: (event: PageEvent, handler: () => void) => {
      if (event === "visible") {
        const on_change = () => {
          if (document.visibilityState === "visible") handler();
        };
        document.addEventListener("visibilitychange", on_change);
        return () => document.removeEventListener("visibilitychange", on_change);
      }
      window.addEventListener(event, handler);
      return () => window.removeEventListener(event, handler);
    },
    dispatch: (name, detail) => void window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail })),
  };
}

/** Session storage, or none where the page may not use it. */
export function browser_session_storage(): ChatStorage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}
