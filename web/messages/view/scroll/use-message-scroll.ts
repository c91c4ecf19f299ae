// The thin hook over the message list's scroll controller: one controller per conversation and
// entry, restarted for a new history start or when no longer suspended.
import { useCallback, useEffect, useRef, useState } from "react";
import { MessageScrollController, type ScrollInputs, type ScrollResults } from "./message-scroll";
import type { MessageAnchor } from "./scroll-rules";

export interface UseMessageScrollOptions extends ScrollInputs {
  conversationId: string;
  historyStartSeq: string;
  ownUserId: string;
  onRead(conversation_id: string, seq: string): void;
  onLoadOlder(): void;
  onLoadNewer(): void;
  entryRequestId: number;
  entryReadSeq: string;
  entryNextSeq: string;
  positions: Map<string, MessageAnchor>;
}

export function use_message_scroll(o: UseMessageScrollOptions) {
  const messageList = useRef<HTMLDivElement | null>(null);
  const messageContent = useRef<HTMLDivElement | null>(null);
  const controller = useRef<MessageScrollController | null>(null);
  const [results, set_results] = useState<ScrollResults>({ awayFromBottom: false, unreadStartId: null, showHistoryStart: false });
  const latest = useRef(o);
  latest.current = o;

  useEffect(() => {
    const list = messageList.current;
    const content = messageContent.current;
    if (!list || !content || !o.conversationId || o.suspended) return;
    const entry = o.entryRequestId !== 0 ? { readSeq: o.entryReadSeq, nextSeq: o.entryNextSeq } : null;
    const c = new MessageScrollController({
      conversationId: o.conversationId,
      ownUserId: o.ownUserId,
      positions: o.positions,
      entry,
      onRead: (id, seq) => latest.current.onRead(id, seq),
      onLoadOlder: () => latest.current.onLoadOlder(),
      onLoadNewer: () => latest.current.onLoadNewer(),
      onResults: set_results,
    });
    controller.current = c;
    c.attach(list, content);
    c.update(latest.current);
    return () => {
      c.dispose();
      if (controller.current === c) controller.current = null;
      set_results({ awayFromBottom: false, unreadStartId: null, showHistoryStart: false });
    };
    // The controller lives per conversation and entry; other inputs reach it through update().
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [o.conversationId, o.entryRequestId, o.historyStartSeq, o.suspended, o.positions, o.ownUserId]);

  useEffect(() => {
    controller.current?.update({
      messages: o.messages, ready: o.ready, hasOlder: o.hasOlder, hasNewer: o.hasNewer, pageBusy: o.pageBusy,
      pageError: o.pageError, suspended: o.suspended, readSeq: o.readSeq, nextSeq: o.nextSeq,
    });
  }, [o.messages, o.ready, o.hasOlder, o.hasNewer, o.pageBusy, o.pageError, o.suspended, o.readSeq, o.nextSeq]);

  const scrollToLatest = useCallback((animate: boolean) => controller.current?.scroll_to_latest(animate), []);
  const focusMessage = useCallback((id: string, seq: string, highlight: boolean) => controller.current?.focus_message(id, seq, highlight), []);
  return { messageList, messageContent, ...results, scrollToLatest, focusMessage };
}
