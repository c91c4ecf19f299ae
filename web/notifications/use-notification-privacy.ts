import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { browser_storage } from "./browser-storage";
import { NotificationPrivacy } from "./notification-settings";

export interface NotificationPrivacyModel {
  hideNotificationContent: boolean;
  setHideNotificationContent: (hide: boolean) => void;
  isContentHidden: () => boolean;
  unsavedPrivacy: boolean | null;
}

/** The hide-content setting of `user_id`. */
export function use_notification_privacy(user_id: string): NotificationPrivacyModel {
  const make = () => new NotificationPrivacy({ userId: user_id, storage: browser_storage("localStorage"), events: window });
  const [held, set_held] = useState(() => ({ key: user_id, model: make() }));
  let model = held.model;
  if (held.key !== user_id) {
    model = make();
    set_held({ key: user_id, model });
  }
  useEffect(() => model.start(), [model]);
  const state = useSyncExternalStore(model.subscribe, model.snapshot);
  return useMemo(
    () => ({
      hideNotificationContent: state.hideContent,
      setHideNotificationContent: model.set,
      isContentHidden: model.is_content_hidden,
      unsavedPrivacy: state.unsaved,
    }),
    [state, model],
  );
}
