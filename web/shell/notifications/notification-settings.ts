// The two stored notification switches of a user on this device, read side. The settings rows
// write them; a value whose save failed lives in the fallback map for the rest of the page's life.
import { useEffect, useState } from "react";

export const push_switch_prefix = "quorvin-desktop-message-push:";
export const hide_content_prefix = "quorvin-hide-notification-content:";

export const push_switch_key = (user_id: string): string => push_switch_prefix + user_id;
export const hide_content_key = (user_id: string): string => hide_content_prefix + user_id;

/** Storage key → switch value whose save failed; wins over storage while it exists. */
export const switch_fallback = new Map<string, string>();

type Reader = Pick<Storage, "getItem">;

function local_storage(): Reader | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The desktop notifications switch: on unless stored as "false"; on when storage cannot be read. */
export function notifications_enabled(user_id: string, storage: Reader | null = local_storage()): boolean {
  const key = push_switch_key(user_id);
  const fallback = switch_fallback.get(key);
  if (fallback !== undefined) return fallback !== "false";
  try {
    return storage?.getItem(key) !== "false";
  } catch {
    return true;
  }
}

/** The stored hide-content value: on unless missing or "false"; on when storage cannot be read. */
export function hide_content_stored(user_id: string, storage: Reader | null = local_storage()): boolean {
  try {
    if (!storage) return true;
    const value = storage.getItem(hide_content_key(user_id));
    return value !== null && value !== "false";
  } catch {
    return true;
  }
}

/** The controller's hide flag: content hidden by the setting, or the app locked. */
export function notification_hide_flag(hide_content: boolean, locked: boolean): boolean {
  return hide_content || locked;
}

export interface NotificationSettingsValue {
  enabled: boolean;
  hideContent: boolean;
}

/** Both switches of `user_id`, read again when another page changes one of them or clears the storage. */
export function use_notification_settings(user_id: string): NotificationSettingsValue {
  const read = (): NotificationSettingsValue => ({ enabled: notifications_enabled(user_id), hideContent: hide_content_stored(user_id) });
  const [value, set_value] = useState(read);
  useEffect(() => {
    const refresh = () => {
      const next = read();
      set_value((current) => (current.enabled === next.enabled && current.hideContent === next.hideContent ? current : next));
    };
    refresh();
    const on_storage = (event: StorageEvent) => {
      if (event.key === null || event.key === push_switch_key(user_id) || event.key === hide_content_key(user_id)) refresh();
    };
    window.addEventListener("storage", on_storage);
    return () => window.removeEventListener("storage", on_storage);
  }, [user_id]);
  return value;
}
