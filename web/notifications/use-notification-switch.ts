import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { browser_storage } from "./browser-storage";
import { use_needs_home_screen } from "./guides/use-needs-home-screen";
import { NotificationSwitch, switch_status } from "./notification-settings";

/** The switch model handed to the views; the desktop has no busy, unavailable or home-screen state. */
export interface NotificationSwitchModel {
  enabled: boolean;
  busy: boolean;
  status: string;
  showStatus: boolean;
  unavailable: string;
  configured: boolean;
  needsHomeScreen: boolean;
  reminderPending: boolean;
  suppressReminder: boolean;
  toggle: () => void;
  enable: () => boolean;
  isEnabled: () => boolean;
}

/** The notifications switch of `user_id` in login session `session_id`. */
export function use_notification_switch(user_id: string, session_id: string): NotificationSwitchModel {
  const key = `${user_id}\n${session_id}`;
  const make = () => new NotificationSwitch({ userId: user_id, sessionId: session_id, storage: browser_storage("localStorage"), events: window });
  const [held, set_held] = useState(() => ({ key, model: make() }));
  let model = held.model;
  if (held.key !== key) {
    model = make();
    set_held({ key, model });
  }
  useEffect(() => model.start(), [model]);
  const state = useSyncExternalStore(model.subscribe, model.snapshot);
  // Only the plain-web variant's push waits for the home screen; the desktop's switch never does.
  const needs_home_screen = use_needs_home_screen(false);
  return useMemo(
    () => ({
      enabled: state.enabled,
      busy: false,
      status: switch_status(state),
      showStatus: false,
      unavailable: "",
      configured: true,
      needsHomeScreen: needs_home_screen,
      reminderPending: false,
      suppressReminder: false,
      toggle: model.toggle,
      enable: model.enable,
      isEnabled: model.is_enabled,
    }),
    [state, model, needs_home_screen],
  );
}
