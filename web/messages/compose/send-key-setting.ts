// The send-key setting: Ctrl+Enter (or Cmd+Enter) sends instead of Enter. Kept per user in
// localStorage; it has no effect on touch-only devices, which have no such keys.

export const SEND_KEY_SAVE_FAILED = "保存消息发送快捷键设置失败";
export const TOUCH_ONLY_QUERY = "(hover: none) and (pointer: coarse)";

export const send_key_storage_key = (user_id: string) => `quorvin-send-with-ctrl-enter:${user_id}`;

export interface SettingStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** True only for a stored "true"; a missing or unreadable value is false. */
export function read_send_with_ctrl_enter(storage: SettingStorage | null, user_id: string): boolean {
  try {
    return storage?.getItem(send_key_storage_key(user_id)) === "true";
  } catch {
    return false;
  }
}

/** Stores "true" or "false"; a failed write is only logged. */
export function write_send_with_ctrl_enter(storage: SettingStorage | null, user_id: string, on: boolean, log: (message: string, error?: unknown) => void): void {
  try {
    if (!storage) throw new Error("localStorage is unavailable");
    storage.setItem(send_key_storage_key(user_id), on ? "true" : "false");
  } catch (error) {
    log(SEND_KEY_SAVE_FAILED, error);
  }
}

/** The setting as it applies: off on a touch-only device. */
export const effective_send_with_ctrl_enter = (stored: boolean, touch_only: boolean) => stored && !touch_only;
