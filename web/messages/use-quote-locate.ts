// Jumping to a quoted message of the open conversation: the list's focus, the 2.6 s highlight,
// refusals and failures as the conversation's notice.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { ChatCore as Core } from "./core/chat-core";
import type { ConversationPages } from "./history/conversation-pages";
import { locate_quote, MessageHighlight, type LocateTarget } from "./history/quote-locate";
import type { DeletedRecordStore } from "./menu/deleted-records";
import type { ListFocus } from "./chat-core-api";

/** `locateQuote`, the highlighted message and the registration of the open list's focus. */
export function use_quote_locate(core: Core, page_windows: ConversationPages, records: RefObject<DeletedRecordStore | null>, setSearchHighlight: (highlight: null) => void) {
  const list_focus = useRef<ListFocus | null>(null);
  const [highlightedMessage, set_highlighted] = useState<string | null>(null);
  const highlight = useMemo(() => new MessageHighlight({ setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) }, set_highlighted), []);
  useEffect(() => () => highlight.dispose(), [highlight]);
  const locateQuote = useCallback(
    (quote: LocateTarget) => {
      const open = () => core.get_snapshot().active?.id ?? "";
      return locate_quote(open(), quote, {
        clearSearchHighlight: () => setSearchHighlight(null),
        deletedLocally: (c, id) => records.current?.has(c, id) ?? false,
        focusMessage: (id, seq) => list_focus.current?.(id, seq, false),
        locate: (c, id) => page_windows.locate_message(c, id),
        selected: open,
        nextFrame: (run) => void requestAnimationFrame(() => run()),
        highlight: (id) => highlight.show(id),
        notice: (c, text) => core.operations.notice(c, text),
      });
    },
    [core, page_windows, highlight],
  );
  const setListFocus = useCallback((focus: ListFocus | null) => void (list_focus.current = focus), []);
  return { locateQuote, highlightedMessage, setListFocus };
}
