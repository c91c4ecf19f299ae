// The context menu of a message (also used by file messages and the direct-transfer page):
// placed inside the safe viewport, driven by the keyboard, and closed by any press, scroll,
// blur or resize outside it. Entries run with the menu open and report failures in it.
import {
  CircleX,
  Copy,
  Download,
  Eye,
  FolderOpen,
  ListChecks,
  Pause,
  Pin,
  PinOff,
  Play,
  Quote,
  Trash2,
  Undo2,
  type LucideIcon,
} from "lucide-react";
import { Fragment, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { class_names } from "../../ui/class-names";
import { error_text } from "../model/error-text";
import { ExpiryCountdown } from "./ExpiryCountdown";
import { order_menu_actions, RECALL_LABEL, type MenuIcon, type MessageMenuAction } from "./actions";
import { place_menu, type MenuPlacement } from "./placement";
import { safe_viewport } from "./safe-viewport";

const ICONS: Record<MenuIcon, LucideIcon> = {
  copy: Copy,
  quote: Quote,
  recall: Undo2,
  delete: Trash2,
  select: ListChecks,
  pin: Pin,
  unpin: PinOff,
  view: Eye,
  download: Download,
  folder: FolderOpen,
  cancel: CircleX,
  pause: Pause,
  resume: Play,
};

export const EDGE_SWIPE_DISMISS_EVENT = "edge-swipe-dismiss";
const FAILURE_FALLBACK = "操作失败，请重试";

export interface MessageMenuProps {
  /** Viewport point the menu opens at (ignored with an anchor). */
  x: number;
  y: number;
  hasFile?: boolean;
  onCopy?: () => unknown;
  /** Without it a single "复制" entry runs `onCopy`. */
  actions?: readonly MessageMenuAction[];
  onClose: () => void;
  /** An element to open against instead of a point. */
  anchor?: HTMLElement | null;
  id?: string;
  label?: string;
  className?: string;
  portalContainer?: HTMLElement | null;
  /** Shown on top of the entries (the reaction strip); the placement lifts the menu by its height. */
  strip?: ReactNode;
}

const enabled_buttons = (menu: HTMLElement | null): HTMLButtonElement[] =>
  menu ? Array.from(menu.querySelectorAll<HTMLButtonElement>("button.message-menu-item:not(:disabled)")) : [];

export function MessageMenu({
  x,
  y,
  hasFile = false,
  onCopy,
  actions,
  onClose,
  anchor = null,
  id,
  label = "消息菜单",
  className,
  portalContainer,
  strip = null,
}: MessageMenuProps) {
  const menu_ref = useRef<HTMLDivElement>(null);
  const close_ref = useRef(onClose);
  close_ref.current = onClose;
  const alive = useRef(true);
  const [placement, set_placement] = useState<MenuPlacement | null>(null);
  const [running, set_running] = useState<string | null>(null);
  const [failure, set_failure] = useState<string | null>(null);

  const entries = useMemo(
    () => order_menu_actions(actions ?? (onCopy ? [{ label: "复制", icon: "copy", run: onCopy }] : [])),
    [actions, onCopy],
  );

  const place = useCallback(() => {
    const menu = menu_ref.current;
    if (!menu) return;
    const box = anchor?.getBoundingClientRect();
    // The reaction strip, when one is shown inside the menu, raises a menu opened at a point.
    const strip = menu.querySelector<HTMLElement>("[data-menu-strip]");
    set_placement(
      place_menu({
        safe: safe_viewport(),
        // The content's height plus the borders: the natural height even when a limit cuts it.
        menu: { width: menu.offsetWidth, height: menu.scrollHeight + menu.offsetHeight - menu.clientHeight },
        point: { x, y },
        anchor: box ? { left: box.left, top: box.top, width: box.width, height: box.height } : null,
        stripHeight: strip?.offsetHeight ?? 0,
      }),
    );
  }, [anchor, x, y]);

  // Placed before the first paint, and again whenever the entries change the menu's size.
  useLayoutEffect(() => {
    place();
  }, [place, entries.length, failure]);

  // Focus: the first enabled entry once the menu is visible; back to the element that had it
  // when focus falls to the body.
  const [previous] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  const placed = placement !== null;
  const focused_once = useRef(false);
  useLayoutEffect(() => {
    if (!placed || focused_once.current) return;
    focused_once.current = true;
    enabled_buttons(menu_ref.current)[0]?.focus();
  }, [placed]);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      window.setTimeout(() => {
        const active = document.activeElement;
        if ((active === null || active === document.body) && previous?.isConnected) previous.focus();
      }, 0);
    };
  }, [previous]);

  useEffect(() => {
    const close = () => close_ref.current();
    const inside = (target: EventTarget | null) => target instanceof Node && (menu_ref.current?.contains(target) ?? false);
    const on_press = (event: PointerEvent) => {
      if (inside(event.target) || (anchor && event.target instanceof Node && anchor.contains(event.target))) return;
      close();
    };
    const on_scroll = (event: Event) => {
      if (!inside(event.target)) close();
    };
    const on_resize = () => (anchor ? place() : close());
    const menu = menu_ref.current;
    const visual = window.visualViewport;
    document.addEventListener("pointerdown", on_press, true);
    document.addEventListener("scroll", on_scroll, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", on_resize);
    visual?.addEventListener("resize", place);
    visual?.addEventListener("scroll", place);
    menu?.addEventListener(EDGE_SWIPE_DISMISS_EVENT, close);
    return () => {
      document.removeEventListener("pointerdown", on_press, true);
      document.removeEventListener("scroll", on_scroll, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", on_resize);
      visual?.removeEventListener("resize", place);
      visual?.removeEventListener("scroll", place);
      menu?.removeEventListener(EDGE_SWIPE_DISMISS_EVENT, close);
    };
  }, [anchor, place]);

  const on_key_down = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape" || event.key === "Tab") {
      event.preventDefault();
      close_ref.current();
      return;
    }
    const buttons = enabled_buttons(menu_ref.current);
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    let next: number | null = null;
    if (event.key === "ArrowDown") next = at < 0 ? 0 : (at + 1) % buttons.length;
    else if (event.key === "ArrowUp") next = at < 0 ? buttons.length - 1 : (at - 1 + buttons.length) % buttons.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = buttons.length - 1;
    if (next === null) return;
    event.preventDefault();
    buttons[next]!.focus();
  };

  const choose = async (action: MessageMenuAction) => {
    if (running !== null || action.disabled) return;
    if (action.label === RECALL_LABEL) {
      // The menu is gone before the recall starts, so the recall's provider shows its outcome
      // (the chat core's menu operations: the conversation's composer notice).
      close_ref.current();
      try {
        await action.run();
      } catch {
        // Already shown by the provider.
      }
      return;
    }
    set_running(action.label);
    set_failure(null);
    try {
      await action.run();
      if (alive.current) close_ref.current();
    } catch (error) {
      if (alive.current) set_failure(error_text(error, FAILURE_FALLBACK));
    } finally {
      if (alive.current) set_running(null);
    }
  };

  const style = placement
    ? {
        left: placement.left,
        top: placement.top,
        maxHeight: placement.maxHeight,
        ["--menu-width-limit" as string]: `${placement.maxWidth}px`,
      }
    : { left: 0, top: 0, visibility: "hidden" as const };

  let group: string | null = null;
  const menu = (
    <div
      ref={menu_ref}
      id={id}
      role="menu"
      aria-label={label}
      aria-busy={running !== null || undefined}
      className={class_names("message-menu message-context-menu", className)}
      data-edge-swipe-menu=""
      data-has-file={hasFile ? "" : undefined}
      style={style}
      onKeyDown={on_key_down}
      onContextMenu={(event) => event.preventDefault()}
    >
      {strip !== null && strip !== false && (
        <div className="message-menu-strip" data-menu-strip="">
          {strip}
        </div>
      )}
      {entries.map((action) => {
        const Icon = action.icon ? ICONS[action.icon] : null;
        const this_group = action.group ?? "other";
        const separator = group !== null && group !== this_group;
        group = this_group;
        return (
          <Fragment key={action.label}>
            {separator && <div className="message-menu-separator" role="separator" />}
            {action.expiryTarget && <ExpiryCountdown {...action.expiryTarget} />}
            <button
              type="button"
              role="menuitem"
              className={class_names("message-menu-item", action.danger && "danger")}
              disabled={running !== null || action.disabled}
              onClick={() => void choose(action)}
            >
              {Icon && <Icon aria-hidden="true" size={17} strokeWidth={1.9} />}
              <span>{running === action.label ? `正在${action.label}…` : action.label}</span>
            </button>
          </Fragment>
        );
      })}
      {failure !== null && (
        <div className="message-menu-error" role="alert">
          {failure}
        </div>
      )}
    </div>
  );
  return createPortal(menu, portalContainer ?? document.body);
}
