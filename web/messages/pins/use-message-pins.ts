// The pins and pin events of the open conversation's page window: loaded at once, every 5 s, on
// window focus and on pin notices while online; a reply counts only when it is the latest and
// the window has not moved. Gone and recalled messages drop out as the overlay learns of them.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { PINS_CHANGED_EVENT } from "../core/notice-rules";
import { message_is_gone, overlay_apply, overlay_ingest, overlay_subscribe, overlay_version } from "../menu/message-overlay";
import { WINDOW_FOCUS_EVENT } from "../model/window-focus";
import { fetch_pins, keep_pins, kept_pins, post_pin_change } from "./pin-requests";
import { PIN_SYNC_FAILED, result_after_change, same_window, shown_events, shown_pins, type PinChange, type PinEvent, type PinRecord, type PinsResult, type PinWindow } from "./pin-rules";

export const PIN_POLL_MS = 5_000;

export interface MessagePins {
  pins: PinRecord[];
  events: PinEvent[];
  /** Every pin the service reported, shown or not (the menu's entries read the user's own). */
  allPins: readonly PinRecord[];
  loadError: string | null;
  update: (change: PinChange) => Promise<void>;
}

const EMPTY: PinsResult = { pins: [], events: [] };

export function use_message_pins(session_id: string, conversation_id: string, online: boolean, window_: PinWindow, user_id: string): MessagePins {
  const [result, set_result] = useState<{ key: string; value: PinsResult }>(() => ({ key: conversation_id, value: kept_pins(user_id, conversation_id) ?? EMPTY }));
  const [load_error, set_load_error] = useState<string | null>(null);
  const request = useRef(0);
  const changing = useRef(0);
  const window_ref = useRef(window_);
  window_ref.current = window_;
  const after = window_.afterSeq;
  const before = window_.beforeSeq;

  const store = useCallback(
    (value: PinsResult) => {
      overlay_ingest([...value.pins.map((p) => p.message), ...value.events.map((e) => e.message)]);
      keep_pins(user_id, conversation_id, value);
      set_result({ key: conversation_id, value });
    },
    [user_id, conversation_id],
  );

  const load = useCallback(async () => {
    if (!online || conversation_id === "" || changing.current > 0) return;
    const id = ++request.current;
    const asked = window_ref.current;
    try {
      const value = await fetch_pins(session_id, conversation_id, asked);
      if (id !== request.current || !same_window(asked, window_ref.current)) return;
      store(value);
      set_load_error(null);
    } catch {
      if (id !== request.current) return;
      set_load_error(PIN_SYNC_FAILED);
    }
  }, [online, conversation_id, session_id, store]);

  // Another conversation starts from what was kept of it; an earlier request no longer counts.
  useEffect(() => {
    request.current++;
    set_result({ key: conversation_id, value: kept_pins(user_id, conversation_id) ?? EMPTY });
    set_load_error(null);
  }, [user_id, conversation_id]);

  useEffect(() => {
    if (!online || conversation_id === "") return;
    void load();
    const timer = setInterval(() => void load(), PIN_POLL_MS);
    const on_focus = () => void load();
    const on_pins = (event: Event) => {
      if ((event as CustomEvent<{ conversationId?: string }>).detail?.conversationId === conversation_id) void load();
    };
    window.addEventListener("focus", on_focus);
    window.addEventListener(WINDOW_FOCUS_EVENT, on_focus);
    window.addEventListener(PINS_CHANGED_EVENT, on_pins);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", on_focus);
      window.removeEventListener(WINDOW_FOCUS_EVENT, on_focus);
      window.removeEventListener(PINS_CHANGED_EVENT, on_pins);
    };
  }, [online, conversation_id, after, before, load]);

  const update = useCallback(
    async (change: PinChange) => {
      changing.current++;
      // A load already out would answer from before the change.
      request.current++;
      try {
        await post_pin_change(session_id, conversation_id, change);
        const current = kept_pins(user_id, conversation_id) ?? EMPTY;
        store(result_after_change(current, change, user_id));
      } finally {
        changing.current--;
      }
      void load();
    },
    [session_id, conversation_id, user_id, store, load],
  );

  const version = useSyncExternalStore(overlay_subscribe, overlay_version, overlay_version);
  const value = result.key === conversation_id ? result.value : EMPTY;
  const window_key = `${after}:${before ?? ""}`;
  const shown = useMemo(() => {
    void version;
    const w: PinWindow = { afterSeq: after, beforeSeq: before };
    // The overlay's recalls and expiries apply to the pinned copies too.
    const pins = value.pins.map((p) => ({ ...p, message: overlay_apply(p.message) }));
    const events = value.events.map((e) => ({ ...e, message: overlay_apply(e.message) }));
    return { pins: shown_pins(pins, message_is_gone), events: shown_events(events, w, message_is_gone) };
  }, [value, version, window_key]); // eslint-disable-line react-hooks/exhaustive-deps

  return { pins: shown.pins, events: shown.events, allPins: value.pins, loadError: load_error, update };
}
