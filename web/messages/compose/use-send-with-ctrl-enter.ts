// The send-key setting of the signed-in user, adapted to React.
import { useCallback, useState } from "react";
import { effective_send_with_ctrl_enter, read_send_with_ctrl_enter, TOUCH_ONLY_QUERY, write_send_with_ctrl_enter } from "./send-key-setting";

function page_storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const touch_only = () => typeof window.matchMedia === "function" && window.matchMedia(TOUCH_ONLY_QUERY).matches;

/** [the setting as it applies, its setter]. */
export function use_send_with_ctrl_enter(user_id: string): [boolean, (on: boolean) => void] {
  const [stored, set_stored] = useState(() => ({ user_id, on: read_send_with_ctrl_enter(page_storage(), user_id) }));
  const current = stored.user_id === user_id ? stored.on : read_send_with_ctrl_enter(page_storage(), user_id);
  const set = useCallback(
    (on: boolean) => {
      set_stored({ user_id, on });
      write_send_with_ctrl_enter(page_storage(), user_id, on, (message, error) => console.warn(message, error));
    },
    [user_id],
  );
  return [effective_send_with_ctrl_enter(current, touch_only()), set];
}
