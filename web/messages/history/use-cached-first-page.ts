// While the selected conversation's first page loads, what the local cache holds of it.
import { useEffect, useState } from "react";
import type { ConversationPageState } from "./conversation-pages";
import { read_cached_messages } from "../cache/message-cache";
import { message_is_gone, overlay_apply } from "../menu/message-overlay";
import { mark_recalled_quotes, type ConversationRecord, type MessageRecord } from "../model/records";
import { cached_first_page } from "./visible-messages";

/** Active for a listed conversation the preview checks allow, a group only with its boundary, a window not ready, filled or denied. */
export function cached_page_active(record: ConversationRecord | null, window: ConversationPageState, allowed: boolean): record is ConversationRecord {
  if (!record || !allowed) return false;
  if (record.kind === "GROUP" && record.historyStartSeq === undefined) return false;
  return !window.ready && window.items.length === 0 && !window.accessDenied;
}

export function use_cached_first_page(
  user_id: string,
  session_id: string,
  record: ConversationRecord | null,
  window: ConversationPageState,
  allowed: boolean,
): MessageRecord[] | null {
  const [held, set_held] = useState<{ id: string; messages: MessageRecord[] } | null>(null);
  const active = cached_page_active(record, window, allowed);
  const id = record?.id ?? "";
  const boundary = record?.kind === "GROUP" ? record.historyStartSeq : undefined;
  useEffect(() => {
    if (!active) return;
    let current = true;
    read_cached_messages(id, user_id, session_id).then(
      (rows) => {
        if (!current) return;
        const shown = cached_first_page(rows, id, boundary)
          .filter((m) => !message_is_gone(m))
          .map((m) => overlay_apply(m));
        set_held({ id, messages: mark_recalled_quotes(shown) });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [active, id, boundary, user_id, session_id]);
  return active && held?.id === id ? held.messages : null;
}
