// The view's state of the open message menu: which message it belongs to, what it looked like
// at opening, and the provider that builds the entries again on every refresh.
import type { MessageMenuAction } from "./actions";
import type { MessageRecord } from "../model/records";

/** What the menu keeps of its target: a message, or an upload row's task (no accepted message yet). */
export type MenuSubject = Pick<MessageRecord, "id" | "text" | "recalledAt">;

export interface MenuRequest {
  x: number;
  y: number;
  anchor?: HTMLElement | null;
  hasFile: boolean;
  message: MenuSubject;
  /** The copy operation, if the target has one. */
  copy?: () => unknown;
  /** Builds the entries; called at opening and on every refresh. */
  provider: () => MessageMenuAction[];
  /**
   * Tells of a change to what the entries are built from (a file's download or save answering):
   * the open menu is built again at once. Answers the unsubscribe.
   */
  watch?: (changed: () => void) => () => void;
}

export interface MenuState {
  /** Raised on every opening. */
  menuId: number;
  x: number;
  y: number;
  anchor: HTMLElement | null;
  hasFile: boolean;
  id: string;
  text: string | null;
  recalledAt: string | null;
  copy?: () => unknown;
  provider: () => MessageMenuAction[];
  watch: ((changed: () => void) => () => void) | null;
  actions: MessageMenuAction[];
}

export interface MenuBlockers {
  /** Selection mode is on. */
  selecting: boolean;
  /** A drag selection is running. */
  dragging: boolean;
}

/** No menu for a text message still being sent, in selection mode or during a drag selection. */
export function can_open_menu(message: MenuSubject, blockers: MenuBlockers): boolean {
  if (blockers.selecting || blockers.dragging) return false;
  return !("sendState" in message);
}

export function open_menu_state(request: MenuRequest, menu_id: number): MenuState | null {
  const actions = request.provider();
  if (actions.length === 0) return null;
  return {
    menuId: menu_id,
    x: request.x,
    y: request.y,
    anchor: request.anchor ?? null,
    hasFile: request.hasFile,
    id: request.message.id,
    text: request.message.text,
    recalledAt: request.message.recalledAt ?? null,
    copy: request.copy,
    provider: request.provider,
    watch: request.watch ?? null,
    actions,
  };
}

/** The menu after a refresh: closed (null) when its message is gone, was recalled or changed its text, or no entry remains. */
export function refresh_menu_state(state: MenuState, current: MenuSubject | undefined): MenuState | null {
  if (!current || current.text !== state.text || (current.recalledAt ?? null) !== state.recalledAt) return null;
  const actions = state.provider();
  if (actions.length === 0) return null;
  return { ...state, actions };
}
