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
