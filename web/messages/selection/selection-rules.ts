// Which messages can take part in a selection (and in reactions): accepted by the service, not
// waiting or failed on this device, and not gone (deleted, expired or cleared here).
import { message_is_gone } from "../menu/message-overlay";
import type { MessageRecord } from "../model/records";

/** Accepted (its id differs from its client message id: neither pending nor a notice), no send state, not gone. */
export function is_selectable(message: MessageRecord & { sendState?: unknown }): boolean {
  if (message.sendState !== undefined) return false;
  if (message.id === "" || message.id === message.clientMessageId) return false;
  return !message_is_gone(message);
}

/** What a click inside a row never toggles: its buttons, links and other controls. */
const ROW_CONTROLS =
  'button, a, input, label, textarea, select, summary, audio, video, [contenteditable=""], [contenteditable="true"], [role="button"], [role="link"], [role="slider"], [role="checkbox"]';

/**
 * Whether a click on a row in selection mode toggles it: a real primary click (not one the
 * script made), not on a control, not while a task runs, and not ending a text selection made
 * over the row.
 */
export function row_click_toggles(event: MouseEvent, row: Element, busy: boolean): boolean {
  if (busy || event.button !== 0 || !event.isTrusted) return false;
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest(ROW_CONTROLS) && row.contains(target.closest(ROW_CONTROLS))) return false;
  const selection = row.ownerDocument.defaultView?.getSelection() ?? null;
  if (selection && !selection.isCollapsed && selection.rangeCount > 0) {
    const range = selection.getRangeAt(0);
    if (row.contains(range.commonAncestorContainer) || range.intersectsNode(row)) return false;
  }
  return true;
}
