import { useCallback, useEffect, useState } from "react";
import { set_sound_enabled, sound_enabled, sound_settings_event } from "./sounds";

/** The user's sound switch, following other pages ("storage") and this page's changes. */
export function use_sound_setting(user_id: string): { soundEnabled: boolean; setSoundEnabled: (value: boolean) => void } {
  const [soundEnabled, set_value] = useState(() => sound_enabled(user_id));
  useEffect(() => {
    const refresh = () => set_value(sound_enabled(user_id));
    refresh();
    window.addEventListener("storage", refresh);
    window.addEventListener(sound_settings_event, refresh);
    return () => {
      window.removeEventListener("storage", refresh);
      window.removeEventListener(sound_settings_event, refresh);
    };
  }, [user_id]);
  const setSoundEnabled = useCallback((value: boolean) => set_sound_enabled(user_id, value), [user_id]);
  return { soundEnabled, setSoundEnabled };
}
