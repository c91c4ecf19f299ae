// The message list's three animators on the Web Animations API: new rows sliding in, vanished
// rows fading out, and staying rows moving to their new places. No motion under reduced motion
// or on a hidden page.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { EXIT_MOTION, LIST_MOTION, layout_should_animate, position_shift_animates } from "../view/scroll/scroll-rules";

const MOTION_ROWS = "[data-motion-key]";

export function motion_allowed(): boolean {
  if (typeof document !== "undefined" && document.visibilityState === "hidden") return false;
  return !(typeof window !== "undefined" && window.matchMedia?.("(prefers-reduced-motion: reduce)").matches);
}

function on_screen(el: Element, within: Element | null): boolean {
  const r = el.getBoundingClientRect();
  const box = within?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
  return r.bottom > box.top && r.top < box.bottom && r.height > 0;
}

function row_tops(content: HTMLElement): Map<string, { el: HTMLElement; top: number }> {
  const out = new Map<string, { el: HTMLElement; top: number }>();
  for (const el of content.querySelectorAll<HTMLElement>(MOTION_ROWS)) out.set(el.dataset.motionKey!, { el, top: el.getBoundingClientRect().top });
  return out;
}

/** Slides in rows added at the end and moves the others from their old places after a layout pass of a ready list. */
export function list_layout_animator(list: HTMLElement, content: HTMLElement) {
  let before = row_tops(content);
  let scroll_before = list.scrollTop;
  let dragging = false;
  const on_drag = (e: Event) => (dragging = e.type === "touchstart" && (e as TouchEvent).touches.length > 0 && !!document.getSelection()?.toString());
  content.addEventListener("touchstart", on_drag, { passive: true });
  content.addEventListener("touchend", on_drag, { passive: true });
  return {
    /** Records the rows before a change (call before the DOM updates when possible). */
    syncScroll() {
      before = row_tops(content);
      scroll_before = list.scrollTop;
    },
    /** `leaving`: rows kept only while they fade out, which neither count as new nor move. */
    layout(animate: boolean, leaving: ReadonlySet<string> = new Set()) {
      const after = row_tops(content);
      for (const key of leaving) after.delete(key);
      const decision = layout_should_animate([...before.keys()], [...after.keys()]);
      const scroll_shift = list.scrollTop - scroll_before;
      if (animate && decision.animate && !dragging && motion_allowed()) {
        for (const [key, { el, top }] of after) {
          if (!on_screen(el, list)) continue;
          if (decision.added.has(key)) {
            el.animate([{ transform: `translateY(${LIST_MOTION.enterOffset}px)`, opacity: 0 }, { transform: "none", opacity: 1 }], { duration: LIST_MOTION.duration, easing: LIST_MOTION.easing });
            continue;
          }
          const old = before.get(key);
          if (!old) continue;
          // Viewport tops include the scroll change; only the row's move within the content animates.
          const moved = old.top - top - scroll_shift;
          if (Math.abs(moved) < 1) continue;
          el.animate([{ transform: `translateY(${moved}px)` }, { transform: "none" }], { duration: LIST_MOTION.duration, easing: LIST_MOTION.easing });
        }
      }
      before = after;
      scroll_before = list.scrollTop;
    },
    dispose() {
      content.removeEventListener("touchstart", on_drag);
      content.removeEventListener("touchend", on_drag);
    },
  };
}

interface Exiting<T> {
  key: string;
  item: T;
  after: string | null;
}

/** Places the fading items back beside the item that preceded them. */
export function merge_exiting<T>(items: readonly T[], exiting: readonly Exiting<T>[], key: (item: T) => string): T[] {
  if (exiting.length === 0) return items as T[];
  const out = [...items];
  for (const e of exiting) {
    const at = e.after === null ? -1 : out.findIndex((x) => key(x) === e.after);
    out.splice(e.after === null ? 0 : at < 0 ? out.length : at + 1, 0, e.item);
  }
  return out;
}

/**
 * Keeps rows that left the data but were on screen, inert, while they fade out (160 ms); rows
 * off screen or on a hidden page vanish at once, and a row that returns cancels its fade.
 */
export function use_exit_animation<T>(items: readonly T[], key: (item: T) => string, attribute: string, scope: React.RefObject<HTMLElement | null>, keep: (item: T) => boolean): T[] {
  const previous = useRef<readonly T[]>(items);
  const [exiting, set_exiting] = useState<Exiting<T>[]>([]);
  const fading = useRef(new Map<string, Animation | null>());
  const vanished = useRef<{ of: readonly T[]; found: Exiting<T>[] } | null>(null);

  // Which vanished rows were on screen is read during the render, while the list still shows them.
  if (previous.current !== items && vanished.current?.of !== items) {
    const now = new Set(items.map(key));
    const root = scope.current;
    const found: Exiting<T>[] = [];
    const old = previous.current;
    const allowed = !!root && motion_allowed();
    for (let i = 0; allowed && i < old.length; i++) {
      const item = old[i];
      const k = key(item);
      if (now.has(k) || fading.current.has(k) || !keep(item)) continue;
      const el = root!.querySelector<HTMLElement>(`[${attribute}="${k.replace(/["\\]/g, "\\$&")}"]`);
      if (!el || !on_screen(el, root!.parentElement ?? root)) continue;
      found.push({ key: k, item, after: i > 0 ? key(old[i - 1]) : null });
    }
    vanished.current = { of: items, found };
  }

  useLayoutEffect(() => {
    const now = new Set(items.map(key));
    const found = vanished.current?.of === items ? vanished.current.found : [];
    vanished.current = null;
    previous.current = items;
    set_exiting((list) => {
      const kept = list.filter((e) => {
        if (!now.has(e.key)) return true;
        fading.current.get(e.key)?.cancel();
        fading.current.delete(e.key);
        return false;
      });
      for (const e of found) fading.current.set(e.key, null);
      return found.length === 0 && kept.length === list.length ? list : [...kept, ...found];
    });
  }, [items]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const root = scope.current;
    for (const e of exiting) {
      if (fading.current.get(e.key)) continue;
      const el = root?.querySelector<HTMLElement>(`[${attribute}="${e.key.replace(/["\\]/g, "\\$&")}"]`);
      if (!el || typeof el.animate !== "function") {
        fading.current.delete(e.key);
        set_exiting((list) => list.filter((x) => x.key !== e.key));
        continue;
      }
      el.inert = true;
      const animation = el.animate([{ opacity: 1, transform: "none" }, { opacity: 0, transform: `translateY(-${EXIT_MOTION.rise}px)` }], { duration: EXIT_MOTION.duration, easing: EXIT_MOTION.easing, fill: "forwards" });
      fading.current.set(e.key, animation);
      animation.onfinish = () => {
        fading.current.delete(e.key);
        set_exiting((list) => list.filter((x) => x.key !== e.key));
      };
    }
  }, [exiting, attribute, scope]);

  return merge_exiting(items, exiting, key);
}

/** When a message or pin-event row vanished, the rows that stayed move from their old to their new place. */
export function use_row_position_animation(content: React.RefObject<HTMLElement | null>, scope: unknown) {
  const before = useRef(new Map<string, { el: HTMLElement; top: number }>());
  useLayoutEffect(() => {
    const root = content.current;
    if (!root) return;
    const after = row_tops(root);
    const vanished = [...before.current.keys()].some((k) => !after.has(k));
    if (vanished && motion_allowed()) {
      for (const [k, { el, top }] of after) {
        const old = before.current.get(k);
        if (!old || !on_screen(el, root.parentElement)) continue;
        const shift = old.top - top;
        if (!position_shift_animates(shift)) continue;
        el.animate([{ transform: `translateY(${shift}px)` }, { transform: "none" }], { duration: LIST_MOTION.duration, easing: LIST_MOTION.easing });
      }
    }
    before.current = after;
  });
  useEffect(() => () => before.current.clear(), [scope]);
}
