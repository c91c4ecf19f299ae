// The rows of the open conversation: dividers, notices and message articles with every row
// attribute the scroll controller, the menus and the selection rely on.
import { Fragment, memo, useLayoutEffect, useMemo, useRef, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { MessageAttachment, type MessageAttachmentProps } from "./MessageAttachment";
import { GroupRoleBadge } from "./GroupRoleBadge";
import { UserAvatarImage } from "../../avatars/AvatarImage";
import { insert_mention, LONG_PRESS_MS, PressTracker } from "./bubble-rules";
import { MessageBubble, type MenuPoint } from "./MessageBubble";
import { BubbleTime, DayDivider, MessageText, ReadStatus, ReadTickMark, RecallNoticeRow, SendRetryButton, SystemNoticeRow, UnreadDivider } from "./MessageRowParts";
import type { NumberVisible, Reader } from "./receipts/readers";
import { ReadersButton } from "./receipts/ReadersButton";
import { message_receipt } from "./receipts/receipts";
import { is_system_notice, message_row_grouping, recall_notice_text, type ListMessage, type ListRow } from "./message-rows";
import { is_recalled, type MessageQuote } from "../model/records";
import { quote_row_text, safe_image_preview, UNKNOWN_USER } from "./view-names";
import { SelectCheck, type RowSelection } from "../selection/SelectCheck";
import { row_click_toggles } from "../selection/selection-rules";

/** An action the upload's own record carries (retry, pause, resume), as a handler. */
function record_action(record: MessageAttachmentProps["record"], name: "retry" | "pause" | "resume"): (() => void) | undefined {
  const action = (record as Record<string, unknown> | null | undefined)?.[name];
  return typeof action === "function" ? () => (action as () => void)() : undefined;
}

export interface RowPeople {
  ownUserId: string;
  group: boolean;
  fileAssistant: boolean;
  /** The name over a row, by the view's sender rule. */
  nameOf: (message: ListMessage) => string;
  /** The quoted sender's name, by the same rule in groups; without it the quote's own name. */
  quoteSenderOf?: (quote: MessageQuote) => string;
  avatarOf: (user_id: string) => number | null;
  roleOf: (user_id: string) => string | undefined;
  /** The member is known (details can open). */
  knownMember: (user_id: string) => boolean;
  /** Owners and admins may delete notices for everyone. */
  manager: boolean;
}

/** What decides the read marks: the peer's read mark (direct), the polled readers (groups). */
export interface RowReceipts {
  peerReadSeq: string;
  readers: ReadonlyMap<string, readonly Reader[]>;
  numberVisible?: NumberVisible;
}

const NO_RECEIPTS: RowReceipts = { peerReadSeq: "0", readers: new Map() };
const NO_READERS: readonly Reader[] = [];

export interface MessageRowsProps {
  conversationId: string;
  rows: readonly ListRow[];
  people: RowPeople;
  unreadStartId: string | null;
  selectionMode: boolean;
  recalledDrafts: ReadonlyMap<string, string>;
  highlightedId: string | null;
  now?: number;
  onOpenMenu: (message: ListMessage, point: MenuPoint) => void;
  onOpenMember: (user_id: string) => void;
  onRetry: (message: ListMessage) => void;
  onReEdit: (message: ListMessage) => void;
  onLocateQuote?: (quote: MessageQuote) => void;
  onNoticeMenu?: (message: ListMessage, point: MenuPoint) => void;
  /** The composer field of this conversation, for the avatar press's mention. */
  composerField?: () => HTMLTextAreaElement | null;
  renderUpload?: (row: Extract<ListRow, { kind: "upload" }>) => ReactNode;
  renderPin?: (row: Extract<ListRow, { kind: "pin" }>) => ReactNode;
  /** What goes under a message's bubble (its reactions). */
  renderReactions?: (message: ListMessage) => ReactNode;
  /** A finished attachment (the file message); without it its name and size show. */
  renderFile?: (message: ListMessage, file: ListMessage["files"][number]) => ReactNode;
  /** The transfer record of an own message's upload from this device. */
  uploadRecord?: (message: ListMessage, file: ListMessage["files"][number]) => MessageAttachmentProps["record"];
  receipts?: RowReceipts;
  /** In selection mode: the chosen ids, whether a task runs, and the toggle. */
  selection?: RowSelection;
  /** What takes the place of a message's text and attachments (a chat-record card), or null. */
  renderCard?: (message: ListMessage) => ReactNode;
  /** The search query whose matches the open hit's text marks, and that hit's message. */
  searchMark?: { messageId: string; query: string } | null;
}

/** An image or video with its size and a usable preview: the bubble is sized as a picture. */
const shows_picture = (f: ListMessage["files"][number]): boolean =>
  /^(image|video)\//.test(f.mime) && f.imageWidth > 0 && f.imageHeight > 0 && safe_image_preview(f.imagePreview) !== null;

/** Inserts "@name " at the caret of this conversation's composer; false when it may not. */
export function insert_avatar_mention(field: HTMLTextAreaElement | null, conversation_id: string, name: string): boolean {
  if (!field || field.readOnly || field.disabled || field.closest("[hidden]") || field.dataset.conversation !== conversation_id) return false;
  const next = insert_mention(field.value, field.selectionStart ?? field.value.length, field.selectionEnd ?? field.value.length, name);
  if (!next) return false;
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set;
  setter?.call(field, next.text);
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.focus();
  field.setSelectionRange(next.caret, next.caret);
  return true;
}

function Avatar({ message, people, conversationId, composerField, onOpenMember }: { message: ListMessage; people: RowPeople; conversationId: string; composerField?: () => HTMLTextAreaElement | null; onOpenMember: (id: string) => void }) {
  const press = useRef(new PressTracker());
  const timer = useRef(0);
  const inserted = useRef(false);
  const own = message.senderUserId === people.ownUserId;
  const avatar = people.avatarOf(message.senderUserId);
  const name = people.nameOf(message);
  const picture = avatar === null ? <span className="message-avatar-letter">{[...name][0] ?? "?"}</span> : <UserAvatarImage className="message-avatar-image" avatarId={avatar} alt="" />;
  if (!people.group) {
    if (own) return <span className="message-avatar">{picture}</span>;
    return (
      <button type="button" className="message-avatar" aria-label={`查看${name}的用户详情`} title="查看用户详情" onClick={() => onOpenMember(message.senderUserId)}>
        {picture}
      </button>
    );
  }
  const known = own || people.knownMember(message.senderUserId);
  const stop = () => {
    press.current.cancel();
    window.clearTimeout(timer.current);
  };
  return (
    <button
      type="button"
      className="message-avatar"
      disabled={!known}
      title={!known ? "用户资料暂不可用" : own ? "查看用户详情" : "查看用户详情，长按可 @ 对方"}
      onPointerDown={(e) => {
        if (own || !known) return;
        // Held by the avatar: a re-render or a shift of the list under a still pointer does not end the
        // press; only a move of more than 10 px, the release or the browser's cancel does.
        e.currentTarget.setPointerCapture?.(e.pointerId);
        inserted.current = false;
        press.current.begin(e.clientX, e.clientY, e.timeStamp);
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => {
          if (press.current.fire()) inserted.current = insert_avatar_mention(composerField?.() ?? null, conversationId, name);
        }, LONG_PRESS_MS);
      }}
      onPointerMove={(e) => {
        if (!press.current.move(e.clientX, e.clientY)) window.clearTimeout(timer.current);
      }}
      onPointerUp={stop}
      onPointerCancel={stop}
      onClick={() => {
        if (inserted.current) {
          inserted.current = false;
          return;
        }
        onOpenMember(message.senderUserId);
      }}
    >
      {picture}
    </button>
  );
}

/** The quote above a bubble: a button that locates the quoted message; its click stays out of the bubble. */
function QuoteRow({ quote, sender, onLocate }: { quote: MessageQuote; sender: string; onLocate?: () => void }) {
  const { label, line } = quote_row_text(quote, sender);
  return (
    <button
      type="button"
      className="message-quote"
      aria-label={label}
      title={label}
      data-recalled={quote.recalled ? "" : undefined}
      onClick={(e) => {
        e.stopPropagation();
        onLocate?.();
      }}
    >
      <span className="message-quote-mark" aria-hidden="true" />
      <span className="message-quote-text">{line}</span>
    </button>
  );
}

/** The row handlers: stable for the list's life, each calling the list's latest prop. */
interface RowActions {
  openMenu: (message: ListMessage, point: MenuPoint) => void;
  noticeMenu: (message: ListMessage, point: MenuPoint) => void;
  openMember: (user_id: string) => void;
  retry: (message: ListMessage) => void;
  reEdit: (message: ListMessage) => void;
  locateQuote: (quote: MessageQuote) => void;
  composerField: () => HTMLTextAreaElement | null;
  toggle: (message: ListMessage, on: boolean) => void;
}

/**
 * What one message row draws from. Everything but the message and the row's own flags is shared
 * by every row, so a change of one row's selection, mark or read state redraws that row alone.
 */
interface MessageRowProps {
  rowKey: string;
  message: ListMessage;
  showTime: boolean;
  showSender: boolean;
  unread: boolean;
  selected: boolean;
  reEditable: boolean;
  highlighted: boolean;
  markQuery: string;
  readers: readonly Reader[];
  shared: SharedRowProps;
}

/** What every row shares, one object while none of it changes. */
interface SharedRowProps {
  conversationId: string;
  people: RowPeople;
  kind: "file-assistant" | "group" | "direct";
  now?: number;
  /** Selection mode with a selection to toggle: check boxes and click toggles. */
  selecting: boolean;
  /** Selection mode at all: the range button's row attribute. */
  selectionMode: boolean;
  busy: boolean;
  peerReadSeq: string;
  numberVisible?: NumberVisible;
  noticeMenu: boolean;
  locatesQuotes: boolean;
  renderCard?: (message: ListMessage) => ReactNode;
  renderReactions?: (message: ListMessage) => ReactNode;
  renderFile?: (message: ListMessage, file: ListMessage["files"][number]) => ReactNode;
  uploadRecord?: (message: ListMessage, file: ListMessage["files"][number]) => MessageAttachmentProps["record"];
  actions: RowActions;
}

const MessageRow = memo(function MessageRow(row: MessageRowProps) {
  const props = { ...row.shared, ...row };
  const { message: m, people, conversationId, selecting, actions } = props;
  const own = m.senderUserId === people.ownUserId;
  // A real primary click on a row toggles it, except on its controls, while busy or over selected text.
  const toggle_on_click = (e: ReactMouseEvent<HTMLElement>) => {
    if (!row_click_toggles(e.nativeEvent, e.currentTarget, props.busy)) return;
    actions.toggle(m, !props.selected);
  };
  const check = () => <SelectCheck message={m} name={people.nameOf(m)} checked={props.selected} busy={props.busy} onToggle={actions.toggle} now={props.now} />;
  const lead = (
    <>
      {props.unread && <UnreadDivider />}
      {props.showTime && <DayDivider time={m.acceptedAt} now={props.now} />}
    </>
  );
  if (is_system_notice(m)) {
    return (
      <div className="message-row-frame">
        {lead}
        <SystemNoticeRow
          messageId={m.id}
          seq={m.seq}
          text={m.text ?? ""}
          onOpenName={!m.senderDeviceId && people.knownMember(m.senderUserId) ? () => actions.openMember(m.senderUserId) : undefined}
          onContextMenu={people.group && people.manager && props.noticeMenu ? (e) => (e.preventDefault(), actions.noticeMenu(m, { x: e.clientX, y: e.clientY })) : undefined}
        />
      </div>
    );
  }
  if (is_recalled(m)) {
    return (
      <div className="message-row-frame" data-selecting={selecting ? "" : undefined} onClick={selecting ? toggle_on_click : undefined}>
        {lead}
        {selecting && check()}
        <RecallNoticeRow
          messageId={m.id}
          seq={m.seq}
          motionKey={props.rowKey}
          text={recall_notice_text(own, people.group, people.nameOf(m))}
          onReEdit={props.reEditable ? () => actions.reEdit(m) : undefined}
          onContextMenu={(e) => (e.preventDefault(), actions.openMenu(m, { x: e.clientX, y: e.clientY }))}
        />
      </div>
    );
  }
  const files = m.files.length > 0 ? m.files : m.file ? [m.file] : [];
  const has_text = m.text !== null && m.text !== "";
  const composite = files.length > 1 || (files.length > 0 && has_text);
  const image_message = !composite && files.length === 1 && shows_picture(files[0]!);
  const readers = props.readers;
  const receipt = message_receipt(m, { ownUserId: people.ownUserId, kind: props.kind, peerReadSeq: props.peerReadSeq, readerCount: readers.length });
  const classes = ["message-row", own ? "is-own" : "is-theirs", people.group ? "is-group" : "", props.showSender ? "" : "is-continuation", props.highlighted ? "is-quote-target" : ""].filter(Boolean).join(" ");
  const card = props.renderCard?.(m) ?? null;
  const accepted = m.sendState === undefined;
  return (
    <div className="message-row-frame">
      {lead}
      <article
        onClick={selecting && accepted ? toggle_on_click : undefined}
        data-selected={selecting && props.selected ? "" : undefined}
        className={classes}
        data-message-id={m.id}
        data-message-seq={m.seq}
        data-motion-key={props.rowKey}
        data-quick-select-id={accepted ? m.id : undefined}
        data-range-message={props.selectionMode && accepted ? m.id : undefined}
      >
        {selecting && accepted && check()}
        {props.showSender ? <Avatar message={m} people={people} conversationId={conversationId} composerField={actions.composerField} onOpenMember={actions.openMember} /> : <span className="message-avatar-gap" />}
        <div className="message-content" data-text-message={files.length === 0 ? "" : undefined} data-image-message={image_message ? "" : undefined} data-quoting={m.quote ? "" : undefined}>
          {people.group && props.showSender && (
            <div className="message-sender">
              <button type="button" className="message-sender-name" onClick={() => actions.openMember(m.senderUserId)}>
                {people.nameOf(m)}
              </button>
              <GroupRoleBadge role={people.roleOf(m.senderUserId)} />
            </div>
          )}
          {m.quote && (
            <QuoteRow
              quote={m.quote}
              sender={people.quoteSenderOf?.(m.quote) ?? (m.quote.senderName.trim() || UNKNOWN_USER)}
              onLocate={props.locatesQuotes ? () => actions.locateQuote(m.quote!) : undefined}
            />
          )}
          <div className="message-bubble-line">
            <MessageBubble onOpenMenu={(point) => actions.openMenu(m, point)} highlighted={props.highlighted} composite={composite}>
              {card ??
                files.map((f, i) => {
                  if (f.id !== "" && props.renderFile) return <Fragment key={f.id}>{props.renderFile(m, f)}</Fragment>;
                  const record = props.uploadRecord?.(m, f) ?? null;
                  return (
                    <MessageAttachment
                      key={f.id || `pending-${i}`}
                      file={f}
                      record={record}
                      onRetry={record_action(record, "retry")}
                      onPause={record_action(record, "pause")}
                      onResume={record_action(record, "resume")}
                    />
                  );
                })}
              {card === null && (files.length === 0 || has_text) && <MessageText text={m.text} query={props.markQuery} />}
              {receipt.status && <ReadStatus status={receipt.status} />}
            </MessageBubble>
            <BubbleTime time={m.acceptedAt} />
            {m.sendState === "failed" && <SendRetryButton error={m.sendError} onRetry={() => actions.retry(m)} />}
            {receipt.tick && <ReadTickMark tick={receipt.tick} />}
            {receipt.readers && <ReadersButton readers={readers} numberVisible={props.numberVisible} />}
          </div>
          {props.renderReactions?.(m)}
        </div>
      </article>
    </div>
  );
});

export function MessageRows(props: MessageRowsProps) {
  const { rows, people, conversationId } = props;
  const receipts = props.receipts ?? NO_RECEIPTS;
  const kind = people.fileAssistant ? "file-assistant" : people.group ? "group" : "direct";
  const selecting = props.selectionMode && props.selection !== undefined;
  // Handlers read the latest props when they run, so the rows never redraw for a new handler.
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const actions = useMemo<RowActions>(
    () => ({
      openMenu: (m, point) => latest.current.onOpenMenu(m, point),
      noticeMenu: (m, point) => latest.current.onNoticeMenu?.(m, point),
      openMember: (id) => latest.current.onOpenMember(id),
      retry: (m) => latest.current.onRetry(m),
      reEdit: (m) => latest.current.onReEdit(m),
      locateQuote: (quote) => latest.current.onLocateQuote?.(quote),
      composerField: () => latest.current.composerField?.() ?? null,
      toggle: (m, on) => latest.current.selection?.toggle(m, on),
    }),
    [],
  );
  // Day dividers and sender heads depend on the rows alone, not on the selection or the marks.
  const unread_start = props.unreadStartId;
  const groupings = useMemo(() => rows.map((row) => (row.kind === "message" ? message_row_grouping(row, unread_start) : null)), [rows, unread_start]);
  const busy = props.selection?.busy ?? false;
  const shared = useMemo<SharedRowProps>(
    () => ({
      conversationId,
      people,
      kind,
      now: props.now,
      selecting,
      selectionMode: props.selectionMode,
      busy,
      peerReadSeq: receipts.peerReadSeq,
      numberVisible: receipts.numberVisible,
      noticeMenu: props.onNoticeMenu !== undefined,
      locatesQuotes: props.onLocateQuote !== undefined,
      renderCard: props.renderCard,
      renderReactions: props.renderReactions,
      renderFile: props.renderFile,
      uploadRecord: props.uploadRecord,
      actions,
    }),
    [conversationId, people, kind, props.now, selecting, props.selectionMode, busy, receipts.peerReadSeq, receipts.numberVisible, props.onNoticeMenu !== undefined, props.onLocateQuote !== undefined, props.renderCard, props.renderReactions, props.renderFile, props.uploadRecord, actions],
  );
  const ids = selecting ? props.selection!.ids : null;
  const out: ReactNode[] = [];
  rows.forEach((row, i) => {
    if (row.kind === "pin") {
      out.push(props.renderPin?.(row) ?? null);
      return;
    }
    if (row.kind === "upload") {
      out.push(props.renderUpload?.(row) ?? null);
      return;
    }
    const m = row.message;
    const grouping = groupings[i]!;
    out.push(
      <MessageRow
        key={row.key}
        rowKey={row.key}
        message={m}
        showTime={grouping.showTime}
        showSender={grouping.showSender}
        unread={!people.fileAssistant && unread_start === m.id}
        selected={ids !== null && ids.has(m.id)}
        reEditable={m.senderUserId === people.ownUserId && props.recalledDrafts.has(m.id)}
        highlighted={props.highlightedId === m.id}
        markQuery={props.searchMark && props.searchMark.messageId === m.id ? props.searchMark.query : ""}
        readers={receipts.readers.get(m.id) ?? NO_READERS}
        shared={shared}
      />,
    );
  });
  return <>{out}</>;
}
