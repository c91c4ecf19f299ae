import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FocusEvent } from "react";
import { class_names } from "../ui/class-names";
import { NotificationCard, type NotificationItem } from "./NotificationCard";
import { NotificationTimers } from "./notification-timers";

export interface NotificationStackProps {
  items: readonly NotificationItem[];
  onOpen: (id: string) => void;
  onDismiss: (id: string) => void;
  /** Every report of the paused state, also when it did not change. */
  onPaused?: (paused: boolean) => void;
  className?: string;
  suspended?: boolean;
  timerManager?: NotificationTimers;
}

function shows_keyboard_focus(element: EventTarget): boolean {
  try {
    return element instanceof Element && element.matches(":focus-visible");
  } catch {
    return false;
  }
}

/**
 * The cards with their expiry, held while suspended, hovered or holding keyboard focus (focus
 * given by a click does not hold them).
 */
export function NotificationStack({ items, onOpen, onDismiss, onPaused, className, suspended = false, timerManager }: NotificationStackProps) {
  const [own_timers] = useState(() => new NotificationTimers());
  const timers = timerManager ?? own_timers;
  const hovered = useRef(false);
  const focus_visible = useRef(false);
  const [paused, set_paused] = useState(false);
  const latest = useRef({ suspended, onPaused, onDismiss });
  latest.current = { suspended, onPaused, onDismiss };

  const report = useCallback(() => {
    const now_paused = latest.current.suspended || hovered.current || focus_visible.current;
    timers.set_paused(now_paused, performance.now());
    set_paused(now_paused);
    latest.current.onPaused?.(now_paused);
  }, [timers]);

  // At mount and whenever `suspended` changes; suspending also forgets pointer and focus.
  useLayoutEffect(() => {
    if (suspended) {
      hovered.current = false;
      focus_visible.current = false;
    }
    report();
  }, [suspended, report]);

  // An emptied stack is never left paused.
  useLayoutEffect(() => {
    if (items.length > 0 || !paused || suspended) return;
    hovered.current = false;
    focus_visible.current = false;
    report();
  }, [items, paused, suspended, report]);

  useEffect(() => {
    timers.sync(items, performance.now());
    let handle: ReturnType<typeof setTimeout> | undefined;
    const schedule = () => {
      const delay = timers.next_delay(performance.now());
      if (delay !== null) handle = setTimeout(wake, delay);
    };
    const wake = () => {
      for (const id of timers.take_expired(performance.now())) latest.current.onDismiss(id);
      schedule();
    };
    schedule();
    return () => clearTimeout(handle);
  }, [items, paused, timers]);

  const on_focus = (event: FocusEvent<HTMLElement>) => {
    focus_visible.current = shows_keyboard_focus(event.target);
    report();
  };
  const on_blur = (event: FocusEvent<HTMLElement>) => {
    const next = event.relatedTarget;
    if (next instanceof Node && event.currentTarget.contains(next)) return;
    focus_visible.current = false;
    report();
  };

  return (
    <section
      className={class_names("desktop-notification-stack", className)}
      aria-label="新消息通知"
      aria-live="polite"
      onPointerEnter={() => {
        hovered.current = true;
        report();
      }}
      onPointerLeave={() => {
        hovered.current = false;
        report();
      }}
      onFocus={on_focus}
      onBlur={on_blur}
    >
      {items.map((item) => (
        <NotificationCard key={item.conversationId} item={item} onOpen={onOpen} onDismiss={onDismiss} />
      ))}
    </section>
  );
}
