// Whether an element has come within `margin` pixels of its scroll container (the closest
// chat-record body, else the message list); once near it stays near. Without intersection
// observers it counts as near at once.
import { useEffect, useState, type RefObject } from "react";

export const SCROLL_CONTAINERS = ".chat-record-body, .message-list";

export function use_near(ref: RefObject<HTMLElement | null>, margin: number, enabled: boolean): boolean {
  const [near, set_near] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!enabled || near || !el) return;
    if (typeof IntersectionObserver !== "function") {
      set_near(true);
      return;
    }
    const root = el.closest(SCROLL_CONTAINERS);
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          observer.disconnect();
          set_near(true);
        }
      },
      { root, rootMargin: `${margin}px 0px ${margin}px 0px` },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, margin, enabled, near]);
  return near;
}
