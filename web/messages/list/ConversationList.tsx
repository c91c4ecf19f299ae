// The sidebar's conversation list: status rows, one entry per conversation (or per search hit),
// the entry menu "聊天菜单" and the clear-history confirmation. Every name, preview and snippet
// comes from other users and is drawn as text. Only the entries near the visible range are drawn
// (list-window.ts), each a memoised row, so one changed conversation redraws one row.
import { BellOff, Pin, UsersRound } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type TouchEvent,
} from "react";
import { GroupAvatarImage, UserAvatarImage } from "../../avatars/AvatarImage";
import { border_style, use_dominant_border } from "../../avatars/use-dominant-border";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { class_names } from "../../ui/class-names";
import {
  conversation_preview,
  conversation_title,
  FILE_ASSISTANT_AVATAR,
  is_file_assistant,
  list_status,
  list_texts,
  unread_badge,
} from "./conversation-list-rules";
import { format_conversation_time } from "../model/conversation-time";
import { error_text } from "../model/error-text";
import { HighlightedText } from "../view/HighlightedText";
import { list_window, visible_range, type ListWindowInput } from "./list-window";
import type { SearchStatus } from "../history/history-search";
import type { MessageMenuAction } from "../menu/actions";
import { MessageMenu } from "../menu/MessageMenu";
import type { ConversationRecord } from "../model/records";
import type { MessageSearchHit } from "../model/search-text";
import { TouchHold } from "../view/touch-hold";
import type { VisibleConversation } from "./visible-conversations";

export interface SearchHighlight {
  conversationId: string;
  messageId: string;
}

export interface ConversationListProps {
  userId: string;
  conversationLoad: "loading" | "ready" | "error";
  conversationSnapshotReady: boolean;
  retryConversations: () => unknown;
  selected: string;
  setSelected: (id: string) => void;
  unreadCounts: Readonly<Record<string, number>>;
  searchQuery: string;
  visibleConversations: readonly VisibleConversation[];
  openSearchHit: (hit: MessageSearchHit) => void;
  searchHighlight: SearchHighlight | null;
  searchStatus: SearchStatus;
  retrySearch: () => void;
  pinConversation: (id: string, pinned: boolean) => Promise<unknown>;
  setConversationMuted: (id: string, muted: boolean) => Promise<unknown>;
  removeConversationFromList: (id: string) => Promise<unknown>;
  clearConversationHistory: (id: string) => Promise<unknown>;
  /** Without it the menu offers no "查看详情". */
  onViewDetails?: (conversation: ConversationRecord) => void;
  /** Contact remarks by user id, when the contacts directory has them. */
  remarks?: Readonly<Record<string, string>>;
}

export const CLEAR_TEXTS = {
  title: "删除聊天记录",
  group: "仅删除你在此群聊中发送的全部消息、文件和语音等内容。其他成员发送的消息将保留，你不会退出群聊。",
  group_confirm: "删除我发送的记录",
  direct: "将为双方删除此聊天的全部消息、文件和语音等内容。",
  direct_confirm: "为双方删除",
  failed: "删除失败，请检查连接后重试",
} as const;

/** Where the keyboard opens an entry's menu: 16 px into the entry, at its middle. */
const KEYBOARD_INSET = 16;

/** The entries' height in signed-in.css until a drawn entry is measured. */
const ROW_HEIGHT = 72;
/** Entries drawn beyond each end of the visible range. */
const OVERSCAN = 6;

interface MenuOpen {
  conversationId: string;
  x: number;
  y: number;
}

interface ClearDialog {
  conversation: ConversationRecord;
  busy: boolean;
  error: string;
}

const entry_key = (entry: VisibleConversation): string => (entry.hit ? `${entry.conversation.id}:${entry.hit.id}` : entry.conversation.id);

/** The key of the entry an element is in, or "" outside the entries. */
function element_entry_key(element: EventTarget | null): string {
  const item = element instanceof Element ? element.closest<HTMLElement>(".conversation-item[data-conversation-id]") : null;
  if (!item) return "";
  const { conversationId, messageId } = item.dataset;
  return messageId ? `${conversationId}:${messageId}` : (conversationId ?? "");
}

function GroupEntryAvatar({ avatarId }: { avatarId: number }) {
  const border = border_style(use_dominant_border(avatarId));
  return (
    <span className="conversation-avatar is-group" style={border}>
      <GroupAvatarImage avatarId={avatarId} alt="" />
    </span>
  );
}

function EntryAvatar({ conversation }: { conversation: ConversationRecord }) {
  if (conversation.kind === "GROUP") return <GroupEntryAvatar avatarId={conversation.group?.avatarId || 1} />;
  if (is_file_assistant(conversation)) {
    return (
      <span className="conversation-avatar is-assistant">
        <img src={FILE_ASSISTANT_AVATAR} alt="" />
      </span>
    );
  }
  const peer = conversation.otherUser;
  if (!peer) {
    return (
      <span className="conversation-avatar">
        <UserAvatarImage avatarId={1} alt="" />
      </span>
    );
  }
  const presence = peer.online ? list_texts.online : list_texts.offline;
  return (
    <span className={class_names("conversation-avatar", peer.online ? "is-online" : "is-offline")}>
      <UserAvatarImage avatarId={peer.avatarId} alt="" />
      <span className="conversation-presence" role="img" aria-label={presence} title={presence} />
    </span>
  );
}

/** What an entry asks of the list; one object for the list's lifetime, reading the latest props. */
interface EntryActions {
  choose: (conversation: ConversationRecord, hit: MessageSearchHit | undefined) => void;
  open_menu: (conversationId: string, event: MouseEvent<HTMLButtonElement>) => void;
  key_down: (conversationId: string, event: KeyboardEvent<HTMLButtonElement>) => void;
  touch_start: (conversationId: string, event: TouchEvent<HTMLButtonElement>) => void;
  touch_move: (event: TouchEvent<HTMLButtonElement>) => void;
  touch_end: () => void;
  take_click: () => boolean;
}

interface EntryProps {
  conversation: ConversationRecord;
  hit: MessageSearchHit | undefined;
  active: boolean;
  unread: number;
  remark: string | undefined;
  /** The search query while searching, else "". */
  query: string;
  /** The local day the time texts are relative to: a new day redraws them. */
  day: string;
  actions: EntryActions;
}

const ConversationEntry = memo(function ConversationEntry({ conversation: c, hit, active, unread, remark, query, day: _day, actions }: EntryProps) {
  const badge = unread_badge(c, unread);
  const time = hit?.acceptedAt ?? c.lastMessage?.acceptedAt;
  const title = conversation_title(c, c.otherUser ? remark : undefined);
  const preview = conversation_preview(c, hit);
  const id = c.id;
  return (
    <button
      type="button"
      className={class_names("conversation-item", c.kind === "GROUP" && "is-group", c.pinnedAt && "is-pinned", active && "is-active", hit && "is-hit")}
      aria-current={active ? "true" : undefined}
      data-conversation-id={id}
      data-message-id={hit?.id}
      onClick={(event) => {
        if (actions.take_click()) {
          event.preventDefault();
          return;
        }
        actions.choose(c, hit);
      }}
      onContextMenu={(event) => actions.open_menu(id, event)}
      onKeyDown={(event) => actions.key_down(id, event)}
      onTouchStart={(event) => actions.touch_start(id, event)}
      onTouchMove={actions.touch_move}
      onTouchEnd={actions.touch_end}
      onTouchCancel={actions.touch_end}
    >
      <EntryAvatar conversation={c} />
      <span className="conversation-body">
        <span className="conversation-line">
          <span className="conversation-title">{query ? <HighlightedText text={title} query={query} /> : title}</span>
          {c.kind === "GROUP" && (
            <span className="conversation-members">
              <UsersRound size={12} aria-hidden="true" />
              {c.group?.memberCount ?? 0}
            </span>
          )}
          {time && <span className="conversation-time">{format_conversation_time(time)}</span>}
        </span>
        <span className="conversation-line">
          <span className="conversation-preview">{query ? <HighlightedText text={preview} query={query} /> : preview}</span>
          {c.pinnedAt && (
            <span className="conversation-mark" role="img" aria-label={list_texts.pinned} title={list_texts.pinned}>
              <Pin size={13} aria-hidden="true" />
            </span>
          )}
          {c.notificationMuted && (
            <span className="conversation-mark" role="img" aria-label={list_texts.muted} title={list_texts.muted}>
              <BellOff size={13} aria-hidden="true" />
            </span>
          )}
          {badge && (
            <span className="conversation-unread" aria-label={badge.label}>
              {badge.text}
            </span>
          )}
        </span>
      </span>
    </button>
  );
});

interface ScrollView {
  offset: number;
  height: number;
}

const local_day = (): string => new Date().toDateString();

export function ConversationList(props: ConversationListProps) {
  const { visibleConversations: entries, searchQuery, selected, searchHighlight } = props;
  const searching = searchQuery.trim() !== "";
  const [menu, set_menu] = useState<MenuOpen | null>(null);
  const [clear, set_clear] = useState<ClearDialog | null>(null);
  const hold_target = useRef<string>("");
  const hold = useMemo(
    () =>
      new TouchHold({ setTimeout: (run, ms) => window.setTimeout(run, ms), clearTimeout: (h) => window.clearTimeout(h as number) }, (point) =>
        set_menu({ conversationId: hold_target.current, ...point }),
      ),
    [],
  );
  useEffect(() => {
    const cancel = () => hold.cancel();
    window.addEventListener("blur", cancel);
    document.documentElement.addEventListener("mouseleave", cancel);
    return () => {
      hold.cancel();
      window.removeEventListener("blur", cancel);
      document.documentElement.removeEventListener("mouseleave", cancel);
    };
  }, [hold]);

  // The entries' callbacks read these, so an entry's props stay equal while its data does.
  const latest = useRef({ props, menu });
  useLayoutEffect(() => {
    latest.current = { props, menu };
  });
  const actions = useMemo<EntryActions>(() => {
    const open_at = (conversationId: string, x: number, y: number) => set_menu({ conversationId, x, y });
    return {
      choose: (conversation, hit) => {
        if (hit) latest.current.props.openSearchHit(hit);
        else latest.current.props.setSelected(conversation.id);
      },
      open_menu: (id, event) => {
        event.preventDefault();
        // A completed hold has opened the menu already.
        if (latest.current.menu?.conversationId === id) return;
        open_at(id, event.clientX, event.clientY);
      },
      key_down: (id, event) => {
        if (event.key !== "ContextMenu" && !(event.key === "F10" && event.shiftKey)) return;
        event.preventDefault();
        const box = event.currentTarget.getBoundingClientRect();
        open_at(id, box.left + KEYBOARD_INSET, box.top + box.height / 2);
      },
      touch_start: (id, event) => {
        const touch = event.touches[0];
        if (event.touches.length !== 1 || !touch) {
          hold.cancel();
          return;
        }
        hold_target.current = id;
        hold.start(touch.clientX, touch.clientY, event.touches.length);
      },
      touch_move: (event) => {
        const touch = event.touches[0];
        if (event.touches.length !== 1 || !touch) hold.cancel();
        else hold.move(touch.clientX, touch.clientY);
      },
      touch_end: () => hold.cancel(),
      take_click: () => hold.take_click(),
    };
  }, [hold]);

  // The drawn range follows the scroller; the view changes only when the range would.
  const scroller = useRef<HTMLElement>(null);
  const lead = useRef<HTMLDivElement>(null);
  const [row_height, set_row_height] = useState(ROW_HEIGHT);
  const [view, set_view] = useState<ScrollView>({ offset: 0, height: 0 });
  const sizes = useRef({ count: entries.length, rowHeight: row_height });
  sizes.current = { count: entries.length, rowHeight: row_height };
  const measure = useCallback(() => {
    const nav = scroller.current;
    const first = lead.current;
    if (!nav || !first) return;
    const next = { offset: nav.getBoundingClientRect().top + nav.clientTop - first.getBoundingClientRect().top, height: nav.clientHeight };
    const window_of = (v: ScrollView): ListWindowInput => ({ ...sizes.current, offset: v.offset, height: viewport_height(v.height), overscan: OVERSCAN });
    set_view((prev) => {
      const a = visible_range(window_of(prev));
      const b = visible_range(window_of(next));
      return a.start === b.start && a.end === b.end ? prev : next;
    });
  }, []);
  useLayoutEffect(() => {
    const drawn = scroller.current?.querySelector<HTMLElement>(".conversation-item");
    const height = drawn?.getBoundingClientRect().height ?? 0;
    if (height > 0 && Math.abs(height - row_height) > 0.5) set_row_height(height);
    measure();
  });
  useEffect(() => {
    const nav = scroller.current;
    if (!nav || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(nav);
    return () => observer.disconnect();
  }, [measure]);

  // The focused entry, and the one a menu or dialog is about, stay drawn wherever they scroll.
  // Focus that moves into the menu or the dialog (both drawn elsewhere in the page), or falls to
  // the body, keeps the entry: they hand focus back to it when they close.
  const [focused, set_focused] = useState("");
  const on_focus = (event: FocusEvent<HTMLElement>) => {
    const key = element_entry_key(event.target);
    if (key !== "") set_focused(key);
  };
  const on_blur = (event: FocusEvent<HTMLElement>) => {
    const next = event.relatedTarget;
    if (next instanceof Node && !event.currentTarget.contains(next) && !menu && !clear) set_focused("");
  };
  const keep: number[] = [];
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i]!;
    const id = entry.conversation.id;
    if ((focused !== "" && entry_key(entry) === focused) || id === menu?.conversationId || id === clear?.conversation.id) keep.push(i);
  }
  const pieces = list_window({ count: entries.length, rowHeight: row_height, offset: view.offset, height: viewport_height(view.height), overscan: OVERSCAN, keep });

  const listed = useMemo(() => new Map(entries.map((e) => [e.conversation.id, e.conversation])), [entries]);
  const rows = list_status({
    conversationLoad: props.conversationLoad,
    snapshotReady: props.conversationSnapshotReady,
    conversationCount: entries.length,
    query: searchQuery,
    searchStatus: props.searchStatus,
    entryCount: entries.length,
  });

  const menu_conversation = menu ? (listed.get(menu.conversationId) ?? null) : null;
  const menu_actions = useCallback(
    (c: ConversationRecord): MessageMenuAction[] => {
      const still_listed = listed.has(c.id);
      const view_details = props.onViewDetails;
      const actions: MessageMenuAction[] = [
        ...(view_details ? [{ label: "查看详情", icon: "view", run: () => view_details(c) } satisfies MessageMenuAction] : []),
        { label: "置顶聊天", icon: "pin", group: "pin", run: () => props.pinConversation(c.id, true) },
      ];
      if (c.pinnedAt) actions.push({ label: "取消置顶", icon: "unpin", group: "pin", run: () => props.pinConversation(c.id, false) });
      actions.push(
        {
          label: c.notificationMuted ? "取消消息免打扰" : "消息免打扰",
          group: "pin",
          disabled: !still_listed,
          run: () => props.setConversationMuted(c.id, !c.notificationMuted),
        },
        { label: "从列表中移除", group: "pin", run: () => props.removeConversationFromList(c.id) },
        { label: CLEAR_TEXTS.title, icon: "delete", group: "delete", danger: true, run: () => set_clear({ conversation: c, busy: false, error: "" }) },
      );
      return actions;
    },
    [listed, props],
  );

  const run_clear = async () => {
    if (!clear || clear.busy) return;
    const target = clear.conversation;
    set_clear({ ...clear, busy: true, error: "" });
    try {
      await props.clearConversationHistory(target.id);
      set_clear(null);
    } catch (error) {
      set_clear({ conversation: target, busy: false, error: error_text(error, CLEAR_TEXTS.failed) });
    }
  };

  const day = local_day();
  const entry_props = (entry: VisibleConversation): EntryProps => {
    const c = entry.conversation;
    const active = entry.hit ? searchHighlight?.conversationId === c.id && searchHighlight.messageId === entry.hit.id : c.id === selected && !(searching && searchHighlight?.conversationId === c.id);
    return {
      conversation: c,
      hit: entry.hit,
      active,
      unread: props.unreadCounts[c.id] ?? 0,
      remark: c.otherUser ? props.remarks?.[c.otherUser.id] : undefined,
      query: searching ? searchQuery : "",
      day,
      actions,
    };
  };

  return (
    <nav
      ref={scroller}
      className="conversation-list"
      aria-label="聊天列表"
      onScroll={() => {
        hold.cancel();
        measure();
      }}
      onFocus={on_focus}
      onBlur={on_blur}
    >
      {rows.map((row) => (
        <div key={row.text} className={class_names("conversation-status", row.kind !== "text" && "has-action")} role="status" aria-busy={(row.kind === "text" && row.busy) || undefined}>
          {row.kind === "button" ? (
            <button type="button" className="conversation-status-button" onClick={props.retrySearch}>
              {row.text}
            </button>
          ) : (
            <span>{row.text}</span>
          )}
          {row.kind === "retry" && (
            <button type="button" className="conversation-status-button" onClick={() => void props.retryConversations()}>
              {list_texts.retry}
            </button>
          )}
        </div>
      ))}
      <div ref={lead} className="conversation-gap" aria-hidden="true" />
      {pieces.flatMap((piece, i) =>
        piece.kind === "gap"
          ? [<div key={`gap:${i}`} className="conversation-gap" aria-hidden="true" style={{ height: piece.height }} />]
          : entries.slice(piece.start, piece.end).map((entry) => <ConversationEntry key={entry_key(entry)} {...entry_props(entry)} />),
      )}
      {menu && menu_conversation && (
        <MessageMenu x={menu.x} y={menu.y} label="聊天菜单" className="conversation-menu" actions={menu_actions(menu_conversation)} onClose={() => set_menu(null)} />
      )}
      {clear && (
        <ConfirmDialog
          tone="danger"
          title={CLEAR_TEXTS.title}
          description={clear.conversation.kind === "GROUP" ? CLEAR_TEXTS.group : CLEAR_TEXTS.direct}
          confirmText={clear.conversation.kind === "GROUP" ? CLEAR_TEXTS.group_confirm : CLEAR_TEXTS.direct_confirm}
          cancelText="取消"
          busy={clear.busy}
          error={clear.error || undefined}
          onConfirm={() => void run_clear()}
          onCancel={() => {
            if (!clear.busy) set_clear(null);
          }}
        />
      )}
    </nav>
  );
}

/** The visible height; before the scroller has one (not laid out yet), the window's. */
const viewport_height = (height: number): number => (height > 0 ? height : typeof window === "undefined" ? 0 : window.innerHeight);
