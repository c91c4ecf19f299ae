// The rows of the open conversation: dividers, notices and message articles with every row
// attribute the scroll controller, the menus and the selection rely on.
import { Fragment, useRef, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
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

export function MessageRows(props: MessageRowsProps) {
  const { rows, people, conversationId } = props;
  const receipts = props.receipts ?? NO_RECEIPTS;
  const kind = people.fileAssistant ? "file-assistant" : people.group ? "group" : "direct";
  const selecting = props.selectionMode && props.selection !== undefined;
  // A real primary click on a row toggles it, except on its controls, while busy or over selected text.
  const toggle_on_click = (e: ReactMouseEvent<HTMLElement>, m: ListMessage) => {
    const s = props.selection;
    if (!s || !row_click_toggles(e.nativeEvent, e.currentTarget, s.busy)) return;
    s.toggle(m, !s.ids.has(m.id));
  };
  const out: ReactNode[] = [];
  for (const row of rows) {
    if (row.kind === "pin") {
      out.push(props.renderPin?.(row) ?? null);
      continue;
    }
    if (row.kind === "upload") {
      out.push(props.renderUpload?.(row) ?? null);
      continue;
    }
    const m = row.message;
    const own = m.senderUserId === people.ownUserId;
    const grouping = message_row_grouping(row, props.unreadStartId);
    const unread = !people.fileAssistant && props.unreadStartId === m.id;
    const lead = (
      <>
        {unread && <UnreadDivider />}
        {grouping.showTime && <DayDivider time={m.acceptedAt} now={props.now} />}
      </>
    );
    if (is_system_notice(m)) {
      out.push(
        <div key={row.key} className="message-row-frame">
          {lead}
          <SystemNoticeRow
            messageId={m.id}
            seq={m.seq}
            text={m.text ?? ""}
            onOpenName={!m.senderDeviceId && people.knownMember(m.senderUserId) ? () => props.onOpenMember(m.senderUserId) : undefined}
            onContextMenu={people.group && people.manager && props.onNoticeMenu ? (e) => (e.preventDefault(), props.onNoticeMenu!(m, { x: e.clientX, y: e.clientY })) : undefined}
          />
        </div>,
      );
      continue;
    }
    if (is_recalled(m)) {
      out.push(
        <div key={row.key} className="message-row-frame" data-selecting={selecting ? "" : undefined} onClick={selecting ? (e) => toggle_on_click(e, m) : undefined}>
          {lead}
          {selecting && <SelectCheck message={m} name={people.nameOf(m)} selection={props.selection!} now={props.now} />}
          <RecallNoticeRow
            messageId={m.id}
            seq={m.seq}
            motionKey={row.key}
            text={recall_notice_text(own, people.group, people.nameOf(m))}
            onReEdit={own && props.recalledDrafts.has(m.id) ? () => props.onReEdit(m) : undefined}
            onContextMenu={(e) => (e.preventDefault(), props.onOpenMenu(m, { x: e.clientX, y: e.clientY }))}
          />
        </div>,
      );
      continue;
    }
    const files = m.files.length > 0 ? m.files : m.file ? [m.file] : [];
    const has_text = m.text !== null && m.text !== "";
    const composite = files.length > 1 || (files.length > 0 && has_text);
    const image_message = !composite && files.length === 1 && shows_picture(files[0]!);
    const readers = receipts.readers.get(m.id) ?? NO_READERS;
    const receipt = message_receipt(m, { ownUserId: people.ownUserId, kind, peerReadSeq: receipts.peerReadSeq, readerCount: readers.length });
    const classes = ["message-row", own ? "is-own" : "is-theirs", people.group ? "is-group" : "", grouping.showSender ? "" : "is-continuation", props.highlightedId === m.id ? "is-quote-target" : ""].filter(Boolean).join(" ");
    const card = props.renderCard?.(m) ?? null;
    const mark_query = props.searchMark && props.searchMark.messageId === m.id ? props.searchMark.query : "";
    out.push(
      <div key={row.key} className="message-row-frame">
        {lead}
        <article
          onClick={selecting && m.sendState === undefined ? (e) => toggle_on_click(e, m) : undefined}
          data-selected={selecting && props.selection!.ids.has(m.id) ? "" : undefined}
          className={classes}
          data-message-id={m.id}
          data-message-seq={m.seq}
          data-motion-key={row.key}
          data-quick-select-id={m.sendState === undefined ? m.id : undefined}
          data-range-message={props.selectionMode && m.sendState === undefined ? m.id : undefined}
        >
          {selecting && m.sendState === undefined && <SelectCheck message={m} name={people.nameOf(m)} selection={props.selection!} now={props.now} />}
          {grouping.showSender ? <Avatar message={m} people={people} conversationId={conversationId} composerField={props.composerField} onOpenMember={props.onOpenMember} /> : <span className="message-avatar-gap" />}
          <div className="message-content" data-text-message={files.length === 0 ? "" : undefined} data-image-message={image_message ? "" : undefined} data-quoting={m.quote ? "" : undefined}>
            {people.group && grouping.showSender && (
              <div className="message-sender">
                <button type="button" className="message-sender-name" onClick={() => props.onOpenMember(m.senderUserId)}>
                  {people.nameOf(m)}
                </button>
                <GroupRoleBadge role={people.roleOf(m.senderUserId)} />
              </div>
            )}
            {m.quote && (
              <QuoteRow
                quote={m.quote}
                sender={people.quoteSenderOf?.(m.quote) ?? (m.quote.senderName.trim() || UNKNOWN_USER)}
                onLocate={props.onLocateQuote && (() => props.onLocateQuote!(m.quote!))}
              />
            )}
            <div className="message-bubble-line">
              <MessageBubble onOpenMenu={(point) => props.onOpenMenu(m, point)} highlighted={props.highlightedId === m.id} composite={composite}>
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
                {card === null && (files.length === 0 || has_text) && <MessageText text={m.text} query={mark_query} />}
                {receipt.status && <ReadStatus status={receipt.status} />}
              </MessageBubble>
              <BubbleTime time={m.acceptedAt} />
              {m.sendState === "failed" && <SendRetryButton error={m.sendError} onRetry={() => props.onRetry(m)} />}
              {receipt.tick && <ReadTickMark tick={receipt.tick} />}
              {receipt.readers && <ReadersButton readers={readers} numberVisible={receipts.numberVisible} />}
            </div>
            {props.renderReactions?.(m)}
          </div>
        </article>
      </div>,
    );
  }
  return <>{out}</>;
}
