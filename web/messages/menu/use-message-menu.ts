// The open message menu of a view: opened by a bubble, refreshed every second while open and at
// once when what its entries are built from tells of a change.
import { useCallback, useEffect, useRef, useState } from "react";
import { can_open_menu, open_menu_state, refresh_menu_state, type MenuBlockers, type MenuRequest, type MenuState, type MenuSubject } from "./state";

export const MENU_REFRESH_MS = 1_000;

export interface MessageMenuControl {
  menu: MenuState | null;
  /** False when no menu may open for the message now. */
  open: (request: MenuRequest) => boolean;
  close: () => void;
}

export function use_message_menu(lookup: (id: string) => MenuSubject | undefined, blockers: MenuBlockers): MessageMenuControl {
  const [menu, set_menu] = useState<MenuState | null>(null);
  const next_id = useRef(0);
  const lookup_ref = useRef(lookup);
  lookup_ref.current = lookup;
  const blockers_ref = useRef(blockers);
  blockers_ref.current = blockers;

  const open = useCallback((request: MenuRequest) => {
    if (!can_open_menu(request.message, blockers_ref.current)) return false;
    next_id.current += 1;
    const state = open_menu_state(request, next_id.current);
    set_menu(state);
    return state !== null;
  }, []);
  const close = useCallback(() => set_menu(null), []);

  const open_id = menu?.menuId ?? null;
  const watch = menu?.watch ?? null;
  useEffect(() => {
    if (open_id === null) return;
    const refresh = () => set_menu((current) => (current && current.menuId === open_id ? refresh_menu_state(current, lookup_ref.current(current.id)) : current));
    const timer = window.setInterval(refresh, MENU_REFRESH_MS);
    const unwatch = watch?.(refresh);
    return () => {
      window.clearInterval(timer);
      unwatch?.();
    };
  }, [open_id, watch]);

  // A change of the message (recalled, edited, removed) closes the menu at once.
  useEffect(() => {
    set_menu((current) => {
      if (!current) return current;
      const message = lookup(current.id);
      return message && message.text === current.text && (message.recalledAt ?? null) === current.recalledAt ? current : null;
    });
  }, [lookup]);

  // Selection mode or a drag selection closes it too.
  useEffect(() => {
    if (blockers.selecting || blockers.dragging) set_menu(null);
  }, [blockers.selecting, blockers.dragging]);

  return { menu, open, close };
}
