// The auto-delete line above "仅为我删除": the time left, redrawn every second.
import { createContext, useContext, useEffect, useState } from "react";
import { monotonic_now } from "../../service/client/clock";
import { expiry_line, ExpiryPoller, type ExpiryFetch, type ExpiryState } from "./expiry-countdown";

/**
 * The expiry request, provided by the view that opens the menu for its session
 * (`session_expiry_fetch`); pages without a service (the gallery, tests) provide their own.
 * Without one the line is not shown.
 */
export const ExpiryFetchContext = createContext<ExpiryFetch | null>(null);

export interface ExpiryCountdownProps {
  conversationId: string;
  messageId: string;
  unreadText: string;
}

export function ExpiryCountdown({ conversationId, messageId, unreadText }: ExpiryCountdownProps) {
  const fetch = useContext(ExpiryFetchContext);
  const [state, set_state] = useState<ExpiryState>({ kind: "loading" });
  const [now, set_now] = useState(monotonic_now);
  useEffect(() => {
    set_state({ kind: "loading" });
    if (!fetch) return;
    const poller = new ExpiryPoller(
      {
        fetch,
        monotonic: monotonic_now,
        setTimeout: (callback, ms) => window.setTimeout(callback, ms),
        clearTimeout: (handle) => window.clearTimeout(handle as number),
        onChange: (next) => {
          set_state(next);
          set_now(monotonic_now());
        },
      },
      conversationId,
      messageId,
    );
    poller.start();
    const tick = window.setInterval(() => set_now(monotonic_now()), 1_000);
    return () => {
      poller.stop();
      window.clearInterval(tick);
    };
  }, [fetch, conversationId, messageId]);
  const text = fetch ? expiry_line(state, now, unreadText) : null;
  if (text === null) return null;
  return (
    <div className="message-menu-expiry" role="status" data-expiry-state={state.kind}>
      {text}
    </div>
  );
}
