// The @-mention picker of a group's composer: follows the field's selection, filters the roster
// and takes the keys it owns before the composer sees them.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { mention_candidates, mention_key, mention_placement, mention_query_at, pick_mention, type MentionMember, type MentionPlacement, type MentionQuery } from "./composer-rules";

export interface MentionPickerOptions<M extends MentionMember> {
  field: RefObject<HTMLTextAreaElement | null>;
  /** Groups only, and not while the form is locked. */
  enabled: boolean;
  roster: readonly M[];
  ownUserId: string;
  /** The panel the popup must stay inside; the viewport when absent. */
  panel?: RefObject<HTMLElement | null>;
  /** Writes the text with a picked mention and the caret after it. */
  apply: (text: string, caret: number) => void;
}

export interface MentionPicker<M extends MentionMember> {
  open: boolean;
  query: MentionQuery | null;
  candidates: readonly M[];
  active: number;
  placement: (MentionPlacement & { left: number; width: number; edge: number }) | null;
  setActive: (index: number) => void;
  pick: (member: M) => void;
  /** True when the picker used the key. */
  onKeyDown: (event: KeyboardEvent<HTMLTextAreaElement>) => boolean;
}

export function use_mention_picker<M extends MentionMember>(options: MentionPickerOptions<M>): MentionPicker<M> {
  const { field, enabled, roster, ownUserId, panel } = options;
  const apply = useRef(options.apply);
  apply.current = options.apply;
  const [query, set_query] = useState<MentionQuery | null>(null);
  const [active, set_active] = useState(0);
  const dismissed = useRef<number | null>(null);
  const composing = useRef(false);

  const follow = useCallback(() => {
    const el = field.current;
    if (!enabled || !el || composing.current || el.ownerDocument.activeElement !== el || el.selectionStart !== el.selectionEnd) {
      set_query(null);
      return;
    }
    const found = mention_query_at(el.value, el.selectionStart);
    if (found && dismissed.current !== null && dismissed.current !== found.start) dismissed.current = null;
    const next = found && dismissed.current === found.start ? null : found;
    set_query((held) => (held && next && held.start === next.start && held.end === next.end && held.query === next.query ? held : next));
  }, [field, enabled]);

  // Listened on the document, after React's own handlers: the field's new text is in the draft
  // before the picker renders (an earlier render would put the old text back).
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    const doc = el.ownerDocument;
    const mine = (run: () => void) => (event: Event) => {
      if (event.target === el) run();
    };
    const start = mine(() => {
      composing.current = true;
      set_query(null);
    });
    const end = mine(() => {
      composing.current = false;
      follow();
    });
    const own = mine(follow);
    const events: [string, EventListener][] = [
      ["compositionstart", start],
      ["compositionend", end],
      ["input", own],
      ["focusin", own],
      ["focusout", own],
      ["select", own],
      ["selectionchange", follow],
    ];
    for (const [name, listener] of events) doc.addEventListener(name, listener);
    follow();
    return () => {
      for (const [name, listener] of events) doc.removeEventListener(name, listener);
    };
  }, [field, follow]);

  const candidates = useMemo(() => (query ? mention_candidates(roster, query.query, ownUserId) : []), [roster, query, ownUserId]);
  useEffect(() => set_active(0), [query?.start, query?.query]);

  const pick = useCallback(
    (member: M) => {
      const el = field.current;
      if (!el || !query) return;
      const next = pick_mention(el.value, query, member.displayName);
      if (!next) return;
      set_query(null);
      apply.current(next.text, next.caret);
    },
    [field, query],
  );

  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLTextAreaElement>): boolean => {
      if (!query) return false;
      const action = mention_key({ ...event, isComposing: event.nativeEvent.isComposing, keyCode: event.nativeEvent.keyCode }, candidates.length > 0);
      if (!action) return false;
      event.preventDefault();
      if (action === "close") {
        dismissed.current = query.start;
        set_query(null);
      } else if (action === "next") set_active((i) => (i + 1) % candidates.length);
      else if (action === "previous") set_active((i) => (i - 1 + candidates.length) % candidates.length);
      else pick(candidates[Math.min(active, candidates.length - 1)]!);
      return true;
    },
    [query, candidates, active, pick],
  );

  const open = query !== null;
  let placement: MentionPicker<M>["placement"] = null;
  const el = field.current;
  if (open && el) {
    // Above the editor area, so that the re-edit and quote bars stay visible.
    const rect = (el.closest(".composer-editor") ?? el).getBoundingClientRect();
    const frame = panel?.current?.getBoundingClientRect() ?? { top: 0, bottom: el.ownerDocument.documentElement.clientHeight };
    const place = mention_placement(rect, frame);
    placement = { ...place, left: rect.left, width: rect.width, edge: place.below ? rect.bottom + 8 : rect.top - 8 };
  }
  return { open, query, candidates, active, placement, setActive: set_active, pick, onKeyDown };
}
