// The list column's header: the brand with the lock, search and "更多功能" buttons, or in search
// mode the back button and the search field; the reconnect indicator while reconnecting.
import { ArrowLeft, Ellipsis, Lock, Search } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { ReconnectingStatus } from "../../ui/ReconnectingStatus";
import { IconButton } from "../../ui/Button";
import { SearchField } from "../../ui/inputs";
import { MessageMenu } from "../menu/MessageMenu";
import type { MessageMenuAction } from "../menu/actions";
import { PRODUCT_NAME } from "../../ui/brand";

export type SidebarScope = "chat" | "contacts";

export interface SidebarHeaderProps {
  scope: SidebarScope;
  reconnecting: boolean;
  query: string;
  onQueryChange: (text: string) => void;
  /** Present only while the app lock is set up. */
  onLock?: () => void;
  /** Each entry of "更多功能" appears once its feature gives its opener. */
  onAddContact?: () => void;
  onCreateGroup?: () => void;
  onLan?: () => void;
}

export const PRODUCT_ADDRESS = "quorvin.chat";

const SEARCH_TEXTS: Record<SidebarScope, { placeholder: string; label: string }> = {
  chat: { placeholder: "搜索聊天", label: "搜索聊天内容、文件或联系人" },
  contacts: { placeholder: "搜索联系人或群聊", label: "搜索已添加的联系人或群组" },
};

export function SidebarHeader({ scope, reconnecting, query, onQueryChange, onLock, onAddContact, onCreateGroup, onLan }: SidebarHeaderProps) {
  const [searching, set_searching] = useState(query !== "");
  const [more, set_more] = useState<{ x: number; y: number } | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const more_button = useRef<HTMLButtonElement>(null);
  const scope_seen = useRef(scope);
  // Changing the scope leaves search mode unless a query is typed.
  if (scope_seen.current !== scope) {
    scope_seen.current = scope;
    if (searching && query === "") set_searching(false);
  }
  // A query set from outside (a notification clears it, a restore fills it) follows.
  if (!searching && query !== "") set_searching(true);

  useEffect(() => {
    if (searching) field.current?.focus();
  }, [searching]);

  const leave = () => {
    set_searching(false);
    onQueryChange("");
  };
  const on_key_down = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    leave();
  };

  if (reconnecting) {
    return (
      <header className="sidebar-header is-reconnecting">
        <ReconnectingStatus />
      </header>
    );
  }
  if (searching) {
    const texts = SEARCH_TEXTS[scope];
    return (
      <header className="sidebar-header is-searching" onKeyDown={on_key_down}>
        <IconButton label="退出搜索" onClick={leave}>
          <ArrowLeft size={18} aria-hidden="true" />
        </IconButton>
        <SearchField ref={field} value={query} onValueChange={onQueryChange} placeholder={texts.placeholder} aria-label={texts.label} />
      </header>
    );
  }
  const entries: MessageMenuAction[] = [];
  if (onAddContact) entries.push({ label: "添加联系人", run: onAddContact });
  if (onCreateGroup) entries.push({ label: "创建群聊", run: onCreateGroup });
  if (onLan) entries.push({ label: "局域网传输", run: onLan });
  return (
    <header className="sidebar-header">
      <span className="sidebar-brand">
        <img className="sidebar-brand-icon" src="/icon-192.png" alt="" />
        <span className="sidebar-brand-text">
          <span className="sidebar-brand-name">{PRODUCT_NAME}</span>
          <span className="sidebar-brand-address">{PRODUCT_ADDRESS}</span>
        </span>
      </span>
      <span className="sidebar-actions">
        {onLock && (
          <IconButton label="立即锁定" onClick={onLock}>
            <Lock size={18} aria-hidden="true" />
          </IconButton>
        )}
        <IconButton label="搜索" className="sidebar-search-icon" onClick={() => set_searching(true)}>
          <Search size={18} aria-hidden="true" />
        </IconButton>
        {entries.length > 0 && (
          <IconButton
            ref={more_button}
            label="更多功能"
            aria-haspopup="menu"
            aria-expanded={more !== null}
            onClick={(event) => {
              const box = event.currentTarget.getBoundingClientRect();
              set_more(more ? null : { x: box.left, y: box.bottom + 4 });
            }}
          >
            <Ellipsis size={18} aria-hidden="true" />
          </IconButton>
        )}
      </span>
      {more && <MessageMenu x={more.x} y={more.y} label="更多功能" anchor={more_button.current} actions={entries} onClose={() => set_more(null)} />}
    </header>
  );
}
