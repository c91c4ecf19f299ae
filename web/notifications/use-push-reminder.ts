import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { browser_storage } from "./browser-storage";
import { PushReminder } from "./push-reminder";

export interface PushReminderModel {
  open: boolean;
  /** True when the request opened the reminder. */
  request: () => boolean;
  presented: () => void;
  dismiss: () => void;
}

/** The reminder of login session `session_id`, warranted while `notifications` is off. */
export function use_push_reminder(session_id: string, notifications: { enabled: boolean; isEnabled: () => boolean }): PushReminderModel {
  const latest = useRef(notifications);
  latest.current = notifications;
  const make = () =>
    new PushReminder({ sessionId: session_id, storage: browser_storage("sessionStorage"), warranted: () => !latest.current.isEnabled() });
  const [held, set_held] = useState(() => ({ key: session_id, model: make() }));
  let model = held.model;
  if (held.key !== session_id) {
    model = make();
    set_held({ key: session_id, model });
  }
  useEffect(() => model.switch_changed(), [model, notifications.enabled]);
  const open = useSyncExternalStore(model.subscribe, model.open);
  return useMemo(() => ({ open, request: model.request, presented: model.presented, dismiss: model.dismiss }), [open, model]);
}
