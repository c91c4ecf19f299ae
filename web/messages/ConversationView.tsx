// The chat page's right-hand panel wired to the chat core: the open conversation's rows in the
// scroll controller's elements, its header, the composer slot and the message menu; with nothing
// open, the selected friend request or the start screen. The layout itself is ConversationPanel.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type FormEvent } from "react";
import type { AuthSession } from "../service/client/auth";
import { web_origin } from "../service/client/config";
import { transfer_status_list, transfer_status_subscribe } from "../files/transfer-status";
import { Composer } from "./compose/Composer";
import { uuid_v4 } from "../bridge/uuid";
import type { MentionMember } from "./compose/composer-rules";
import { ConversationPanel } from "./view/ConversationPanel";
import type { ConversationHeaderProps } from "./view/ConversationHeader";
import { list_layout_animator, use_exit_animation, use_row_position_animation } from "./list/list-motion";
import { conversation_title } from "./list/conversation-list-rules";
import { copy_message } from "./menu/message-copy";
import { message_menu_actions, type MenuContext, type MenuTarget } from "./menu/actions";
import { MessageMenu } from "./menu/MessageMenu";
import { ExpiryFetchContext } from "./menu/ExpiryCountdown";
import { session_expiry_fetch } from "./menu/expiry-countdown";
import { message_is_gone, overlay_should_fade } from "./menu/message-overlay";
import type { MenuPoint } from "./view/MessageBubble";
import { build_message_rows, is_pending, is_system_notice, motion_key, order_messages, pending_upload_groups, place_uploads, type ListMessage, type UploadTask } from "./view/message-rows";
import { MessageRows, type RowPeople } from "./view/MessageRows";
import { is_recalled, type AttachmentDescriptor, type MessageRecord, type PendingTextMessage } from "./model/records";
import { SCROLL_TO_LATEST_EVENT, type ChatCore } from "./use-chat-core";
import { use_draft_store } from "./compose/use-draft-store";
import { use_group_readers } from "./view/receipts/use-group-readers";
import { use_group_roster } from "./view/use-group-roster";
import { use_message_menu } from "./menu/use-message-menu";
import { use_message_scroll } from "./view/scroll/use-message-scroll";
import { UploadRow } from "./view/UploadRow";
import { cancel_upload_action, upload_menu_actions, upload_menu_subject, type UploadMenuRecord, type UploadsOfMessages } from "./uploads/upload-menu";
import type { NumberVisible } from "./view/receipts/readers";
import { composer_mode, conversation_kind, header_counts, list_read_seq, list_suspended, member_number_visible, own_role } from "./view/view-model";
import { use_contact_remarks } from "./view/use-contact-remarks";
import { quote_sender_name, row_sender_name, sender_name, type RosterMember, type RowSenderContext } from "./view/view-names";
import { use_reactions_and_pins } from "./use-reactions-and-pins";
import { use_message_selection } from "./selection/use-message-selection";
import { is_selectable } from "./selection/selection-rules";
import { SelectionControls } from "./selection/SelectionControls";
import { RangeSelectButton } from "./selection/RangeSelectButton";
import { use_quick_select } from "./selection/use-quick-select";
import { ChatRecordCard } from "./view/records/ChatRecordCard";
import { chat_record_of } from "./view/records/record-rows";
import { InvitationCard } from "./invitations/InvitationCard";
import { parse_invite_card } from "./model/invite-card";
import { has_native_bridge } from "../bridge/native-bridge";
import { FileMessage, FileMessageScope } from "./file-message/FileMessage";
import { attachment_at, file_menu_actions } from "./file-message/file-menu";
import { FileMessageRegistry } from "./file-message/preview-registry";

export interface ConversationViewProps {
  core: ChatCore;
  auth: AuthSession;
  onGroupInvitation?: (token: string) => void;
  /** Opens the peer's contact details (direct conversations); without it the peer's name and avatar only show. */
  onOpenContactDetails?: () => void;
  /** Opens the group's information; without it the header's name only shows. */
  setGroupInfoOpen?: (open: boolean) => void;
  /** Opens a group's conversation or a direct one with a member (from cards and member details). */
  onOpenGroupChat?: (conversationId: string, peerId: string, signal?: AbortSignal) => Promise<unknown>;
  onOpenMemberChat?: (groupId: string, otherUserId: string, signal?: AbortSignal) => Promise<unknown>;
  /** Opens a group member's details; without it group avatars and names only show. */
  onOpenMember?: (user_id: string) => void;
  /** The service's public web address on the start screen. */
  webAddress?: string;
}

const NARROW = "(max-width: 700px)";

function use_narrow(): boolean {
  const query = typeof window.matchMedia === "function" ? window.matchMedia(NARROW) : null;
  return useSyncExternalStore(
    (listener) => {
      query?.addEventListener("change", listener);
      return () => query?.removeEventListener("change", listener);
    },
    () => query?.matches ?? false,
  );
}

const NO_UPLOADS: readonly UploadTask[] = [];

/** The uploads running here, as the status records tell them (by the message's client id). */
const status_uploads: UploadsOfMessages = {
  uploading: (client_id) => (transfer_status_list() as readonly UploadTask[]).some((r) => r.outgoing && r.messageGroupId === client_id && r.status !== "已完成" && r.status !== "已取消"),
  cancelMessage: (client_id) => {
    const record = (transfer_status_list() as readonly UploadTask[]).find((r) => r.outgoing && r.messageGroupId === client_id);
    if (typeof record?.cancel === "function") (record.cancel as () => void)();
  },
};

/** Runs a task's own action (its status record carries retry, pause and resume). */
function upload_action(group: { tasks: readonly UploadTask[] }, id: string, name: "retry" | "pause" | "resume"): void {
  const action = group.tasks.find((t) => t.id === id)?.[name];
  if (typeof action === "function") (action as () => void)();
}

export function ConversationView({ core, auth, onGroupInvitation, onOpenContactDetails, setGroupInfoOpen, onOpenMember, webAddress }: ConversationViewProps) {
  const active = core.active;
  const own_id = auth.user.id;
  const conversation_id = active?.id ?? "";
  const kind = active ? conversation_kind(active) : "direct";
  const roster_query = use_group_roster(auth.sessionId, active?.kind === "GROUP" ? active.id : null);
  const roster = active?.kind === "GROUP" ? roster_query.roster : null;
  const members = useMemo(() => new Map((roster?.members ?? []).map((m) => [m.id, m] as const)), [roster]);
  const page = core.pages.current;
  const narrow = use_narrow();

  const panel_ref = useRef<HTMLDivElement | null>(null);
  const field_ref = useRef<HTMLTextAreaElement | null>(null);

  // Rows: the messages in list order, with the ones just gone kept while they fade.
  const ordered = useMemo(() => order_messages(core.messages as readonly ListMessage[]), [core.messages]);
  const suspended = list_suspended({
    locked: core.locked,
    obscured: core.conversationObscured,
    panels: { settings: core.settingsOpen, lan: core.lanOpen, addContact: core.addContactOpen, createGroup: core.createGroupOpen, groupInfo: core.groupInfoOpen },
  });
  const scroll = use_message_scroll({
    conversationId: conversation_id,
    historyStartSeq: active?.historyStartSeq ?? "",
    ownUserId: own_id,
    messages: ordered,
    ready: page.ready,
    hasOlder: page.hasOlder,
    hasNewer: page.hasNewer,
    pageBusy: page.loading !== null,
    pageError: page.error !== null,
    suspended,
    readSeq: active ? list_read_seq(active) : "0",
    nextSeq: active?.nextSeq ?? "",
    onRead: core.noteRead,
    onLoadOlder: () => void core.pages.loadOlder(),
    onLoadNewer: () => void core.pages.loadNewer(),
    entryRequestId: page.entryId ?? 0,
    entryReadSeq: page.entryReadSeq ?? "0",
    entryNextSeq: page.entryNextSeq ?? "",
    positions: core.positions,
  });
  // Only a message that is gone and still due its fade stays to fade out: rows that merely left the
  // data (another conversation, a moved page window) go at once, never into the next conversation.
  const shown = use_exit_animation(ordered, motion_key, "data-motion-key", scroll.messageContent, (m) => message_is_gone(m) && overlay_should_fade(m.id));
  // Selection mode: bound to the page while it is ready and shows this conversation.
  const selection_scope = active && page.ready ? JSON.stringify([own_id, conversation_id, active.historyStartSeq ?? ""]) : null;
  const selection = use_message_selection(selection_scope, ordered, core.resolveSelectionMessage);
  const selecting = selection.current;
  const transfers = useSyncExternalStore(transfer_status_subscribe, transfer_status_list) as readonly UploadTask[];
  // Reactions and pins; the menu context is the one the message menu uses.
  const menu_context: MenuContext = {
    conversation: active,
    conversationTitle: core.activeName,
    ownUserId: own_id,
    ownRole: active ? (own_role(active, roster, own_id) as MenuContext["ownRole"]) : null,
    online: core.online,
    textSubmitting: core.textSubmitting,
  };
  const people_ref = useRef<RowPeople | null>(null);
  const extras = use_reactions_and_pins({
    sessionId: auth.sessionId,
    ownUserId: own_id,
    conversation: active,
    messages: ordered,
    hasOlder: page.hasOlder,
    hasNewer: page.hasNewer,
    online: core.online,
    selectionMode: selecting,
    menuContext: menu_context,
    content: scroll.messageContent,
    senderName: (m) => people_ref.current?.nameOf(m) ?? "",
    locate: (m) => void core.locateQuote({ messageId: m.id, seq: m.seq, recalled: is_recalled(m) }),
  });
  const pin_events = extras.events;
  const rows = useMemo(() => {
    const message_rows = build_message_rows(shown, pin_events, page.ready);
    const accepted = new Set(shown.filter((m) => !is_pending(m) && m.senderDeviceId === auth.deviceId && m.clientMessageId).map((m) => m.clientMessageId!));
    const uploads = conversation_id ? pending_upload_groups(transfers ?? NO_UPLOADS, conversation_id, accepted) : [];
    return place_uploads(message_rows, uploads);
  }, [shown, pin_events, page.ready, transfers, conversation_id, auth.deviceId]);

  // Jumps to quoted messages focus through this list.
  const focus_message = scroll.focusMessage;
  const set_list_focus = core.setListFocus;
  useEffect(() => {
    set_list_focus(focus_message);
    return () => set_list_focus(null);
  }, [set_list_focus, focus_message]);

  // The page loader's wrapper loads the newest page first when needed, then asks the list to scroll.
  const scroll_to_latest = scroll.scrollToLatest;
  useEffect(() => {
    const on_latest = (e: Event) => scroll_to_latest(!(e as CustomEvent<{ instant?: boolean }>).detail?.instant);
    window.addEventListener(SCROLL_TO_LATEST_EVENT, on_latest);
    return () => window.removeEventListener(SCROLL_TO_LATEST_EVENT, on_latest);
  }, [scroll_to_latest]);

  // New rows slide in after each layout pass of a ready list.
  const animator = useRef<ReturnType<typeof list_layout_animator> | null>(null);
  useEffect(() => {
    const list = scroll.messageList.current;
    const content = scroll.messageContent.current;
    if (!list || !content || !conversation_id) return;
    const a = list_layout_animator(list, content);
    animator.current = a;
    return () => {
      a.dispose();
      if (animator.current === a) animator.current = null;
    };
  }, [conversation_id, scroll.messageList, scroll.messageContent]);
  const leaving = useMemo(() => {
    const present = new Set(ordered.map(motion_key));
    return new Set(shown.map(motion_key).filter((k) => !present.has(k)));
  }, [ordered, shown]);
  useLayoutEffect(() => {
    animator.current?.layout(page.ready && !suspended, leaving);
  }, [rows, page.ready, suspended, leaving]);
  use_row_position_animation(scroll.messageContent, conversation_id);

  // The composer of the open conversation, its drafts feeding the core's send.
  const drafts = use_draft_store(conversation_id, own_id);
  useEffect(() => {
    core.attachDrafts(drafts);
  }, [core, drafts]);
  useEffect(() => () => core.attachDrafts(null), [core]);
  useEffect(() => {
    core.setComposerHooks({
      scrollToLatest: (id) => {
        if (id === conversation_id) void core.pages.scrollToLatest(false);
      },
      focusComposer: () => field_ref.current?.focus(),
      resetComposerHeight: () => {
        if (field_ref.current) field_ref.current.style.height = "";
      },
    });
  }, [core, conversation_id]);

  // Names and avatars by the view's rule.
  const remarks = use_contact_remarks(own_id);
  const own_member = members.get(own_id);
  const people: RowPeople = useMemo(() => {
    const group = active?.kind === "GROUP";
    const member = (id: string): RosterMember | undefined => members.get(id);
    const names: RowSenderContext = {
      ownUserId: own_id,
      group,
      roster,
      members,
      remarks,
      ownNickname: typeof own_member?.groupNickname === "string" ? own_member.groupNickname : "",
      profileName: core.profile.displayName,
      title: core.activeName,
    };
    return {
      ownUserId: own_id,
      group,
      fileAssistant: kind === "file-assistant",
      nameOf: (m) => row_sender_name(m.senderUserId, m.groupSenderName ?? (!group && active?.otherUser?.id === m.senderUserId ? active.otherUser.displayName : ""), names),
      quoteSenderOf: (quote) => quote_sender_name(quote, names),
      avatarOf: (id) => {
        if (id === own_id) return typeof core.profile.avatarId === "number" ? core.profile.avatarId : null;
        if (!group) return active?.otherUser?.id === id ? (active.otherUser.avatarId ?? null) : null;
        const a = member(id)?.avatarId;
        return typeof a === "number" ? a : null;
      },
      roleOf: (id) => (active?.group?.ownerUserId === id ? "OWNER" : (member(id)?.role as string | undefined)),
      knownMember: (id) => id === own_id || members.has(id),
      manager: !!active && group && ["OWNER", "ADMIN"].includes(own_role(active, roster, own_id)),
    };
  }, [active, members, own_member, roster, remarks, own_id, kind, core.profile, core.activeName]);
  people_ref.current = people;

  // Read receipts: the peer's read mark in direct conversations, the polled readers in groups.
  const readers = use_group_readers(active?.kind === "GROUP" ? active.id : "", ordered, own_id, core.receiptRevision, core.online, { sessionId: auth.sessionId });
  const restricted = !!active?.group?.memberContactRestricted;
  const viewer_role = active ? own_role(active, roster, own_id) : "MEMBER";
  const number_visible: NumberVisible = useCallback((r) => member_number_visible(restricted, viewer_role, r.role), [restricted, viewer_role]);
  const receipts = useMemo(() => ({ peerReadSeq: core.activeReadSeq, readers, numberVisible: number_visible }), [core.activeReadSeq, readers, number_visible]);

  // The message menu: right click, touch press or keyboard on a bubble, a notice's menu for managers.
  const by_id = useMemo(() => new Map(shown.map((m) => [m.id, m] as const)), [shown]);
  const lookup = useCallback((id: string) => by_id.get(id), [by_id]);
  const quick = use_quick_select(scroll.messageList, selection, lookup, selection_scope !== null);
  // The menu's target is a message, or an upload row's task while its status record lasts.
  const menu_lookup = useCallback((id: string) => by_id.get(id) ?? upload_menu_subject(transfer_status_list() as readonly UploadTask[], id), [by_id]);
  const menu = use_message_menu(menu_lookup, { selecting, dragging: quick.dragging });
  const context_ref = useRef(menu_context);
  context_ref.current = menu_context;
  const pin_entries_ref = useRef(extras.pinEntries);
  pin_entries_ref.current = extras.pinEntries;
  const operations = core.menuOperations;
  // The file messages on screen: the menu's file entries and the preview dialog go through them.
  const [file_registry] = useState(() => new FileMessageRegistry());
  const file_account = useMemo(() => ({ userId: own_id, sessionId: auth.sessionId, deviceId: auth.deviceId }), [own_id, auth.sessionId, auth.deviceId]);
  // Stable, so the memoised rows redraw only when their own message changes.
  const render_file = useCallback((m: ListMessage, f: AttachmentDescriptor) => <FileMessage file={f} account={file_account} own={m.senderUserId === own_id} />, [file_account, own_id]);
  const open_menu = (message: ListMessage, point: MenuPoint) => {
    const files = message.files.length > 0 || !!message.file;
    const at_point = typeof document.elementFromPoint === "function" ? document.elementFromPoint(point.x, point.y)?.closest("[data-message-file]")?.getAttribute("data-message-file") ?? null : null;
    const file_entries = (m: MessageRecord) => {
      const attachment = attachment_at(m.files.length > 0 ? m.files : m.file ? [m.file] : [], at_point);
      return attachment ? file_menu_actions(attachment, file_registry.handle(attachment.id), { shell: has_native_bridge() }) : [];
    };
    const target: MenuTarget = is_system_notice(message)
      ? { kind: "system-notice", message }
      : is_recalled(message)
        ? { kind: "recall-notice", message }
        : files
          ? { kind: "files", message, attachment: null }
          : { kind: "text", message };
    const copy = target.kind === "text" ? () => copy_message(message) : undefined;
    menu.open({ x: point.x, y: point.y, hasFile: files, message, copy, provider: () => message_menu_actions(target, context_ref.current, { core: operations, copy, pins: pin_entries_ref.current, selection: selection_provider, files: file_entries, cancelUpload: (m) => cancel_upload_action(status_uploads, m, own_id) }) });
  };
  const open_upload_menu = (task_id: string, point: MenuPoint) => {
    const subject = upload_menu_subject(transfer_status_list() as readonly UploadTask[], task_id);
    if (!subject) return;
    const entries = () => {
      const record = (transfer_status_list() as readonly UploadTask[]).find((r) => r.id === task_id);
      return record ? message_menu_actions({ kind: "upload", actions: upload_menu_actions(record as unknown as UploadMenuRecord) }, context_ref.current) : [];
    };
    menu.open({ x: point.x, y: point.y, hasFile: true, message: subject, provider: entries });
  };
  const selection_start = selection.start;
  const selection_provider = useMemo(() => ({ selectable: (m: MessageRecord) => selection_scope !== null && is_selectable(m), start: selection_start }), [selection_scope, selection_start]);
  // Another conversation closes the menu.
  const close_menu = menu.close;
  useEffect(() => close_menu(), [conversation_id, close_menu]);

  const mode = active ? composer_mode(active, roster, own_id) : "composer";
  const mention_members: MentionMember[] = useMemo(
    () =>
      (roster?.members ?? []).map((m) => ({
        id: m.id,
        displayName: sender_name({ own: false, group: true, member: m }),
        accountNumber: m.accountNumber,
        username: m.username,
        avatarId: m.avatarId ?? null,
        role: m.role === "OWNER" || m.role === "ADMIN" ? m.role : "MEMBER",
      })),
    [roster],
  );

  const record_context = useMemo(() => ({ senderName: (m: MessageRecord) => people.nameOf(m as ListMessage), avatarId: (m: MessageRecord) => people.avatarOf(m.senderUserId) }), [people]);
  const row_selection = useMemo(() => ({ ids: selection.ids, busy: selection.busy, toggle: selection.toggle }), [selection.ids, selection.busy, selection.toggle]);

  const hit = core.searchHighlight;
  const search_query = core.searchQuery;
  const search_mark = useMemo(() => (hit && hit.conversationId === conversation_id && search_query.trim() ? { messageId: hit.messageId, query: search_query } : null), [hit, conversation_id, search_query]);
  // A chat record takes the place of a bubble's text and attachments.
  const render_card = useCallback((m: ListMessage) => {
    const entries = chat_record_of(m.text);
    if (!entries) {
      const card = m.text && !is_recalled(m) ? parse_invite_card(m.text) : null;
      return card ? <InvitationCard card={card} query={search_mark?.messageId === m.id ? search_mark.query : undefined} onOpen={onGroupInvitation} /> : null;
    }
    return (
      <ChatRecordCard
        entries={entries}
        files={m.files.length > 0 ? m.files : m.file ? [m.file] : []}
        forwarder={people.nameOf(m)}
        userId={own_id}
        sessionId={auth.sessionId}
        query={search_mark?.messageId === m.id ? search_mark.query : undefined}
      />
    );
  }, [search_mark, onGroupInvitation, people, own_id, auth.sessionId]);

  let header: ConversationHeaderProps | undefined;
  const back = narrow ? () => core.setSelected("") : undefined;
  if (active) {
    if (kind === "group") {
      header = { kind: "group", name: core.activeName, avatarId: core.activeAvatarId ?? undefined, counts: header_counts(active, roster), onOpenGroupInfo: setGroupInfoOpen ? () => setGroupInfoOpen(true) : undefined, onBack: back };
    } else if (kind === "file-assistant") header = { kind: "file-assistant", name: core.activeName, onBack: back };
    else header = { kind: "direct", name: active.otherUser ? conversation_title(active, remarks.get(active.otherUser.id)) : core.activeName, online: !!active.otherUser?.online, accountNumber: active.otherUser?.accountNumber, onOpenDetails: active.otherUser ? onOpenContactDetails : undefined, onBack: back };
  }

  if (header && selecting) header = { ...header, selection: { count: selection.items.length, busy: selection.busy } };

  const request = core.selectedRequest;
  const expiry_fetch = useMemo(() => session_expiry_fetch(auth.sessionId), [auth.sessionId]);
  return (
    <FileMessageScope registry={file_registry}>
      <ConversationPanel
        panelRef={panel_ref}
        open={active !== null}
        request={
          request
            ? {
                request: {
                  id: request.id,
                  user: { displayName: request.user.displayName, accountNumber: (request.user as { accountNumber?: string }).accountNumber, avatarId: request.user.avatarId },
                  source: request.source,
                  sourceGroupName: request.sourceGroupName,
                  createdAt: request.createdAt,
                  message: request.message,
                },
                respond: core.respondToRequest,
              }
            : null
        }
        webAddress={webAddress ?? web_origin()}
        header={header}
        empty={active ? { kind, title: core.activeName, avatarId: (kind === "group" ? core.activeAvatarId : active.otherUser?.avatarId) ?? undefined } : undefined}
        page={{ ready: page.ready, loading: page.loading, error: page.error, hasOlder: page.hasOlder, hasNewer: page.hasNewer }}
        hasRows={rows.length > 0}
        rows={
          <MessageRows
            renderFile={render_file}
            uploadRecord={(m, f) => (m.senderUserId === own_id ? (transfers.find((r) => r.outgoing && r.conversationId === m.conversationId && r.messageGroupId === m.clientMessageId && (r.messageIndex ?? 0) === m.files.indexOf(f)) ?? null) : null)}
            conversationId={conversation_id}
            rows={rows}
            people={people}
            unreadStartId={scroll.unreadStartId}
            selectionMode={selecting}
            selection={row_selection}
            searchMark={search_mark}
            renderCard={render_card}
            recalledDrafts={core.recalledDrafts}
            highlightedId={core.highlightedMessage}
            onOpenMenu={open_menu}
            onNoticeMenu={open_menu}
            onOpenMember={(id) => (active?.kind === "GROUP" ? onOpenMember?.(id) : onOpenContactDetails?.())}
            onRetry={(m) => core.retryMessage(m as PendingTextMessage)}
            onReEdit={(m) => core.startReEdit(m as MessageRecord)}
            onLocateQuote={(quote) => void core.locateQuote(quote)}
            composerField={() => field_ref.current}
            receipts={receipts}
            renderPin={extras.renderPin}
            renderReactions={extras.renderReactions}
            renderUpload={(row) => (
              <UploadRow
                key={row.key}
                upload={row.upload}
                ownAvatarId={typeof core.profile.avatarId === "number" ? core.profile.avatarId : null}
                onRetry={(id) => upload_action(row.upload, id, "retry")}
                onPause={(id) => upload_action(row.upload, id, "pause")}
                onResume={(id) => upload_action(row.upload, id, "resume")}
                onOpenMenu={open_upload_menu}
              />
            )}
          />
        }
        scroll={{ messageList: scroll.messageList, messageContent: scroll.messageContent, awayFromBottom: scroll.awayFromBottom, showHistoryStart: scroll.showHistoryStart }}
        unread={core.unreadCounts[conversation_id] ?? 0}
        scrollToLatest={() => void core.pages.scrollToLatest(false)}
        retryPage={() => void core.pages.retryPage()}
        pinnedBar={active ? extras.pinnedBar : undefined}
        pinnedCount={extras.pinnedCount}
        peerDeleted={mode === "peer-deleted"}
        dragSelecting={quick.dragging}
        listOverlay={
          selecting && (
            <RangeSelectButton
              list={scroll.messageList}
              anchorId={selection.anchorId}
              busy={selection.busy}
              onSelect={(id) => {
                const target = by_id.get(id);
                if (target) void selection.range(target);
              }}
            />
          )
        }
        selectionBar={
          active &&
          selecting && (
            <SelectionControls
              selection={selection}
              ownUserId={own_id}
              sessionId={auth.sessionId}
              online={core.online}
              conversation={active}
              conversationTitle={core.activeName}
              ownRole={menu_context.ownRole}
              conversations={core.conversations}
              record={record_context}
              forwardSelection={core.forwardSelection}
              deleteSelection={core.deleteSelection}
            />
          )
        }
        composer={
          active && (
            <Composer
              conversationId={conversation_id}
              isGroup={active.kind === "GROUP"}
              imagesOnly={mode === "images-only"}
              roster={mention_members}
              rosterKnown={roster_query.known}
              ownUserId={own_id}
              drafts={drafts}
              online={core.online}
              sending={core.sending.has(conversation_id)}
              locked={core.textSubmitting}
              sendWithCtrlEnter={core.sendWithCtrlEnter}
              selectionMode={selecting}
              fieldRef={field_ref}
              panelRef={panel_ref}
              quote={core.quoteDraft}
              reEditing={core.reEditing}
              onSend={(_e: FormEvent<HTMLFormElement>) => core.send()}
              onCancelReEdit={core.cancelReEdit}
              onCancelQuote={core.cancelQuote}
              onSendVoice={(voice) => core.sendVoice({ file: { id: uuid_v4(), source: voice.file }, durationMs: voice.durationMs })}
              voiceDisabled={core.voiceDisabled}
              showCall={!active.otherUser?.isFileAssistant}
              onCall={core.handleCallAction}
            />
          )
        }
      />
      {menu.menu && (
        <ExpiryFetchContext.Provider value={expiry_fetch}>
          <MessageMenu key={menu.menu.menuId} x={menu.menu.x} y={menu.menu.y} anchor={menu.menu.anchor} hasFile={menu.menu.hasFile} actions={menu.menu.actions} strip={extras.strip(by_id.get(menu.menu.id), menu.close)} onClose={menu.close} />
        </ExpiryFetchContext.Provider>
      )}
    </FileMessageScope>
  );
}
