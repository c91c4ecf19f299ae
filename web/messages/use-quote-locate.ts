// Jumping to a quoted message or a search hit of the open conversation: the list's focus, the
// highlight (2.6 s, 3 s for a hit), refusals and failures as the conversation's notice.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { ChatCore as Core } from "./core/chat-core";
import type { ConversationPages } from "./history/conversation-pages";
import { locate_quote, MessageHighlight, open_search_hit, type LocateTarget, type SearchHitTarget } from "./history/quote-locate";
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
  /** Opens a search hit with `open` (the page windows' road), then centres and highlights it, or shows why not. */
  const focusSearchHit = useCallback(
    (hit: SearchHitTarget, open: (hit: SearchHitTarget) => Promise<string | null>) =>
      open_search_hit(hit, {
        open,
        selected: () => core.get_snapshot().active?.id ?? "",
        nextFrame: (run) => void requestAnimationFrame(() => run()),
        focusMessage: (id, seq) => list_focus.current?.(id, seq, true),
        highlight: (id, ms) => highlight.show(id, ms),
        notice: (c, text) => core.operations.notice(c, text),
      }),
    [core, highlight],
  );
  const setListFocus = useCallback((focus: ListFocus | null) => void (list_focus.current = focus), []);
  return { locateQuote, focusSearchHit, highlightedMessage, setListFocus };
}
