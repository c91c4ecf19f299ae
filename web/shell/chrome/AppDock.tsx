// The main navigation of the signed-in layout: chat, contacts, settings and the user's own page,
// with the unread and friend-request badges.
import { Fragment, useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { MessagesCircle, Settings2, UsersRound } from "lucide-react";
import { AvatarImage } from "../../avatars/AvatarImage";
import { avatar_url } from "../../avatars/avatar-ids";
import type { ChatPage } from "../chat-shell/navigation";
import { DOCK_ITEMS, request_badge, unread_badge, type DockBadge } from "./dock-rules";
import { DockMotion } from "./dock-motion";

export interface AppDockProps {
  page: ChatPage;
  /** The user's own avatar id (a number, or its decimal text); anything else shows the default. */
  avatarId?: number | string | null;
  /** The sum of the unread counts of all conversations. */
  unread: number;
  /** The number of pending friend requests. */
  requestCount: number;
  /** Called with the chosen item, also when it is the current page. */
  onChange: (page: ChatPage) => void;
}

const ICON = { size: 23, strokeWidth: 2, fill: "currentColor", "aria-hidden": true } as const;

function own_avatar_id(value: AppDockProps["avatarId"]): number | undefined {
  const id = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof id === "number" && Number.isFinite(id) ? id : undefined;
}

function prefers_reduced_motion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function Badge({ badge, className }: { badge: DockBadge | null; className: string }) {
  if (!badge) return null;
  return (
    <span className={className} role="img" aria-label={badge.label}>
      {badge.text}
    </span>
  );
}

export function AppDock({ page, avatarId, unread, requestCount, onChange }: AppDockProps) {
  const dock = useRef<HTMLElement>(null);
  const shown_page = useRef(page);
  const motion = useRef<DockMotion | null>(null);
  motion.current ??= new DockMotion();

  // Not at the first render: only a change of page moves the selection.
  useLayoutEffect(() => {
    const from = shown_page.current;
    shown_page.current = page;
    if (from === page || !dock.current) return;
    motion.current?.change(dock.current, from, page, prefers_reduced_motion());
  }, [page]);

  useEffect(() => () => motion.current?.cancel_all(), []);

  const icons: Record<ChatPage, ReactNode> = {
    chat: <MessagesCircle {...ICON} />,
    contacts: <UsersRound {...ICON} />,
    settings: <Settings2 {...ICON} />,
    me: <AvatarImage className="dock-avatar" src={avatar_url(own_avatar_id(avatarId))} alt="" draggable={false} />,
  };
  const badges: Partial<Record<ChatPage, ReactNode>> = {
    chat: <Badge badge={unread_badge(unread)} className="dock-badge" />,
    contacts: <Badge badge={request_badge(requestCount)} className="dock-badge dock-request-badge" />,
  };

  return (
    <nav ref={dock} className="app-dock" aria-label="主导航">
      {DOCK_ITEMS.map((item) => {
        const current = item.id === page;
        return (
          <Fragment key={item.id}>
            {item.id === "settings" && <span className="dock-divider" aria-hidden="true" />}
            <button
              type="button"
              className={current ? "dock-item is-active" : "dock-item"}
              data-page={item.id}
              aria-current={current ? "page" : undefined}
              onClick={() => onChange(item.id)}
            >
              <span className="dock-selection" aria-hidden="true" />
              <span className="dock-icon" aria-hidden="true">
                {icons[item.id]}
              </span>
              <span className="dock-label">{item.label}</span>
              {badges[item.id]}
            </button>
          </Fragment>
        );
      })}
    </nav>
  );
}
