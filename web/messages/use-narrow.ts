// Whether the window is narrow (one pane at a time: the conversation gets a back button).
import { useSyncExternalStore } from "react";

const NARROW = "(max-width: 700px)";

export function use_narrow(): boolean {
  const query = typeof window.matchMedia === "function" ? window.matchMedia(NARROW) : null;
  return useSyncExternalStore(
    (listener) => {
      query?.addEventListener("change", listener);
      return () => query?.removeEventListener("change", listener);
    },
    () => query?.matches ?? false,
  );
}
