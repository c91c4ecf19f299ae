// The message list's motion: new rows slide in after each layout pass of a ready list, rows keep
// their place while others come and go.
import { useEffect, useLayoutEffect, useMemo, useRef, type RefObject } from "react";
import { list_layout_animator, use_row_position_animation } from "./list/list-motion";
import { motion_key, type ListMessage } from "./view/message-rows";

export interface ListMotionInput {
  list: RefObject<HTMLElement | null>;
  content: RefObject<HTMLElement | null>;
  conversationId: string;
  /** The messages in list order, and those shown (with the ones still fading out). */
  ordered: readonly ListMessage[];
  shown: readonly ListMessage[];
  /** Changes with every new set of rows: each is followed by a layout pass. */
  rows: unknown;
  /** Rows animate while the page is ready and the list not suspended. */
  ready: boolean;
  suspended: boolean;
}

export function use_list_motion({ list, content, conversationId, ordered, shown, rows, ready, suspended }: ListMotionInput): void {
  const animator = useRef<ReturnType<typeof list_layout_animator> | null>(null);
  useEffect(() => {
    const list_element = list.current;
    const content_element = content.current;
    if (!list_element || !content_element || !conversationId) return;
    const a = list_layout_animator(list_element, content_element);
    animator.current = a;
    return () => {
      a.dispose();
      if (animator.current === a) animator.current = null;
    };
  }, [conversationId, list, content]);
  const leaving = useMemo(() => {
    const present = new Set(ordered.map(motion_key));
    return new Set(shown.map(motion_key).filter((k) => !present.has(k)));
  }, [ordered, shown]);
  useLayoutEffect(() => {
    animator.current?.layout(ready && !suspended, leaving);
  }, [rows, ready, suspended, leaving]);
  use_row_position_animation(content, conversationId);
}
