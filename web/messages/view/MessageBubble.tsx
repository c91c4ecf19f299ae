// The bubble of a message row and its ways of opening the message menu: right click at the
// pointer, a 500 ms touch press at the touch point, an allowed attachment click, or the menu key
// on the focused bubble (keyboard openings place it at the bubble's lower left corner). A
// highlighted bubble (a located quote or search hit) wears the ring: a dash running round it.
import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { highlight_ring, LONG_PRESS_MS, MenuGuards, PressTracker } from "./bubble-rules";
import { use_composite_images } from "./composite-images";

export interface MenuPoint {
  x: number;
  y: number;
}

export interface MessageBubbleProps {
  children: ReactNode;
  onOpenMenu: (point: MenuPoint) => void;
  /** Whether a click on this target opens the menu (an allowed attachment). */
  clickOpens?: (target: EventTarget | null) => boolean;
  highlighted?: boolean;
  /** Several files, or files with text: the image tiles are laid out together. */
  composite?: boolean;
  className?: string;
}

/** The ring 5 px outside the bubble; its dash and the time of one round follow its length. */
function HighlightRing() {
  const dash = useRef<SVGRectElement | null>(null);
  useLayoutEffect(() => {
    const rect = dash.current;
    if (!rect || typeof rect.getTotalLength !== "function") return;
    const ring = highlight_ring(rect.getTotalLength());
    rect.style.strokeDasharray = `${ring.dash} ${ring.gap}`;
    rect.style.setProperty("--ring-length", String(ring.dash + ring.gap));
    if (ring.seconds > 0) rect.style.animationDuration = `${ring.seconds}s`;
  }, []);
  return (
    <svg className="message-quote-orbit" aria-hidden="true">
      <rect className="message-quote-outline" x="1" y="1" rx="14" />
      <rect ref={dash} x="1" y="1" rx="14" />
    </svg>
  );
}

/** Clicks on these never open the menu. */
const NEVER_OPENS = ".message-image-card, .message-transfer-indicator, .message-reaction-chip";

export function MessageBubble({ children, onOpenMenu, clickOpens, highlighted = false, composite = false, className }: MessageBubbleProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  use_composite_images(ref, composite);
  const press = useRef(new PressTracker());
  const guards = useRef(new MenuGuards());
  const timer = useRef(0);
  const touch_point = useRef<MenuPoint>({ x: 0, y: 0 });

  // A blur or any scroll ends a touch press. Watched only while one is pending: a list of
  // hundreds of bubbles would otherwise run hundreds of listeners on every scrolled frame.
  const unwatch = useRef<(() => void) | null>(null);
  const end_press = () => {
    press.current.cancel();
    window.clearTimeout(timer.current);
    unwatch.current?.();
    unwatch.current = null;
  };
  const watch_press = () => {
    if (unwatch.current) return;
    const cancel = () => end_press();
    window.addEventListener("blur", cancel);
    window.addEventListener("scroll", cancel, true);
    unwatch.current = () => {
      window.removeEventListener("blur", cancel);
      window.removeEventListener("scroll", cancel, true);
    };
  };
  useEffect(() => () => end_press(), []);

  return (
    <div
      ref={ref}
      className={["message-bubble", highlighted ? "is-highlighted" : "", className ?? ""].filter(Boolean).join(" ")}
      data-composite={composite ? "" : undefined}
      tabIndex={0}
      onKeyDown={(e) => {
        // The menu key or Shift+F10 on the focused bubble opens at its lower left corner.
        if (e.target !== e.currentTarget || !(e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey))) return;
        e.preventDefault();
        const box = e.currentTarget.getBoundingClientRect();
        onOpenMenu({ x: box.left, y: box.bottom });
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        const pointer = ((e.nativeEvent as PointerEvent).pointerType ?? "") as "mouse" | "touch" | "pen" | "";
        if (!guards.current.context_menu_opens(performance.now(), pointer || "mouse", press.current.pending)) return;
        if (press.current.pending) end_press();
        onOpenMenu({ x: e.clientX, y: e.clientY });
      }}
      onTouchStart={(e) => {
        guards.current.touched(performance.now());
        if (e.touches.length !== 1) {
          end_press();
          return;
        }
        const t = e.touches[0];
        touch_point.current = { x: t.clientX, y: t.clientY };
        press.current.begin(t.clientX, t.clientY, performance.now());
        window.clearTimeout(timer.current);
        watch_press();
        timer.current = window.setTimeout(() => {
          const fired = press.current.fire();
          end_press();
          if (!fired) return;
          guards.current.long_pressed(performance.now());
          onOpenMenu(touch_point.current);
        }, LONG_PRESS_MS);
      }}
      onTouchMove={(e) => {
        const t = e.touches[0];
        if (e.touches.length !== 1 || !t || !press.current.move(t.clientX, t.clientY)) window.clearTimeout(timer.current);
      }}
      onTouchEnd={() => {
        guards.current.touched(performance.now());
        end_press();
      }}
      onClickCapture={(e) => {
        if (guards.current.click_swallowed(performance.now())) {
          e.preventDefault();
          e.stopPropagation();
        }
      }}
      onClick={(e) => {
        const target = e.target as HTMLElement;
        if (target.closest?.(NEVER_OPENS) || !clickOpens?.(e.target)) return;
        if (e.detail === 0 && ref.current) {
          const box = ref.current.getBoundingClientRect();
          onOpenMenu({ x: box.left, y: box.bottom });
        } else onOpenMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      {children}
      {highlighted && <HighlightRing />}
    </div>
  );
}
