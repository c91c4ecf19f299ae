// The chat core's part of playback: a switch of conversation, of the lock state or of the user
// stops whatever plays.
import { useEffect } from "react";
import { stop_playback } from "./playback";

export function use_playback_reset(selected: string, locked: boolean, user_id: string): void {
  useEffect(() => {
    stop_playback();
  }, [selected, locked, user_id]);
}
