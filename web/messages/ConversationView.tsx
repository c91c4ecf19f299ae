// The chat page's right-hand panel wired to the chat core: the open conversation's rows in the
// scroll controller's elements, its header, the composer slot and the message menu; with nothing
// open, the selected friend request or the start screen. The layout itself is ConversationPanel.
import { useCallback, useMemo, useRef, useState, useSyncExternalStore, type FormEvent } from "react";
import type { AuthSession } from "../service/client/auth";
import { web_origin } from "../service/client/config";
import { transfer_status_subscribe } from "../files/transfer-status";
import { Composer } from "./compose/Composer";
import { uuid_v4 } from "../bridge/uuid";
import type { MentionMember } from "./compose/composer-rules";
import { ConversationPanel } from "./view/ConversationPanel";
import { use_exit_animation } from "./list/list-motion";
import type { MenuContext } from "./menu/actions";
import { MessageMenu } from "./menu/MessageMenu";
import { ExpiryFetchContext } from "./menu/ExpiryCountdown";
import { session_expiry_fetch } from "./menu/expiry-countdown";
import { message_is_gone, overlay_should_fade } from "./menu/message-overlay";
import { build_message_rows, motion_key, order_messages, type ListMessage } from "./view/message-rows";
import { MessageRows, type RowPeople } from "./view/MessageRows";
import { is_recalled, type AttachmentDescriptor, type MessageRecord, type PendingTextMessage } from "./model/records";
import type { ChatCore } from "./use-chat-core";
import { use_group_roster } from "./view/use-group-roster";
import { use_message_scroll } from "./view/scroll/use-message-scroll";
import { UploadRow } from "./view/UploadRow";
import { composer_mode, conversation_kind, list_read_seq, list_suspended, own_role } from "./view/view-model";
import { sender_name } from "./view/view-names";
import { use_reactions_and_pins } from "./use-reactions-and-pins";
import { use_message_selection } from "./selection/use-message-selection";
import { SelectionControls } from "./selection/SelectionControls";
import { RangeSelectButton } from "./selection/RangeSelectButton";
import { use_quick_select } from "./selection/use-quick-select";
import { FileMessage, FileMessageScope } from "./file-message/FileMessage";
import { FileMessageRegistry } from "./file-message/preview-registry";
import { attachment_upload, rows_with_uploads, upload_action, upload_tasks } from "./conversation-uploads";
import { conversation_header } from "./conversation-header";
import { use_narrow } from "./use-narrow";
import { use_list_motion } from "./use-list-motion";
import { use_composer_wiring } from "./use-composer-wiring";
import { use_scroll_bindings } from "./use-scroll-bindings";
import { use_row_people } from "./use-row-people";
import { use_row_receipts } from "./use-row-receipts";
import { use_conversation_menu } from "./use-conversation-menu";
import { use_row_cards } from "./use-row-cards";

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
  const transfers = useSyncExternalStore(transfer_status_subscribe, upload_tasks);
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
  const file_account = useMemo(() => ({ userId: own_id, sessionId: auth.sessionId, deviceId: auth.deviceId }), [own_id, auth.sessionId, auth.deviceId]);
  const extras = use_reactions_and_pins({
    sessionId: auth.sessionId,
    fileAccount: file_account,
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
  const rows = useMemo(
    () => rows_with_uploads(build_message_rows(shown, pin_events, page.ready), shown, transfers, conversation_id, auth.deviceId),
    [shown, pin_events, page.ready, transfers, conversation_id, auth.deviceId],
  );

  // Quote jumps focus through this list; the page loader's "latest" scrolls it.
  use_scroll_bindings(core.setListFocus, scroll.focusMessage, scroll.scrollToLatest);
  use_list_motion({ list: scroll.messageList, content: scroll.messageContent, conversationId: conversation_id, ordered, shown, rows, ready: page.ready, suspended });

  // The composer of the open conversation, its drafts feeding the core's send.
  const { drafts, field: field_ref } = use_composer_wiring(core, conversation_id, own_id);

  // Names and avatars by the view's rule.
  const { people, remarks } = use_row_people({ active, kind, ownUserId: own_id, roster, members, profile: core.profile, title: core.activeName });
  people_ref.current = people;

  const viewer_role = active ? own_role(active, roster, own_id) : "MEMBER";
  const receipts = use_row_receipts({ active, messages: ordered, ownUserId: own_id, role: viewer_role, peerReadSeq: core.activeReadSeq, revision: core.receiptRevision, online: core.online, sessionId: auth.sessionId });

  // The message menu: right click, touch press or keyboard on a bubble, a notice's menu for managers.
  const by_id = useMemo(() => new Map(shown.map((m) => [m.id, m] as const)), [shown]);
  const lookup = useCallback((id: string) => by_id.get(id), [by_id]);
  const quick = use_quick_select(scroll.messageList, selection, lookup, selection_scope !== null);
  // The file messages on screen: the menu's file entries and the preview dialog go through them.
  const [file_registry] = useState(() => new FileMessageRegistry());
  // Stable, so the memoised rows redraw only when their own message changes.
  const render_file = useCallback((m: ListMessage, f: AttachmentDescriptor) => <FileMessage file={f} account={file_account} own={m.senderUserId === own_id} />, [file_account, own_id]);
  const { menu, openMenu: open_menu, openUploadMenu: open_upload_menu } = use_conversation_menu({
    conversationId: conversation_id,
    ownUserId: own_id,
    byId: by_id,
    context: menu_context,
    operations: core.menuOperations,
    pinEntries: extras.pinEntries,
    files: file_registry,
    selecting,
    dragging: quick.dragging,
    selectable: selection_scope !== null,
    startSelection: selection.start,
  });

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

  const { searchMark: search_mark, renderCard: render_card } = use_row_cards({ conversationId: conversation_id, hit: core.searchHighlight, query: core.searchQuery, people, account: file_account, onGroupInvitation });

  const header = conversation_header({
    active,
    kind,
    roster,
    name: core.activeName,
    avatarId: core.activeAvatarId,
    remark: active?.otherUser ? remarks.get(active.otherUser.id) : undefined,
    onBack: narrow ? () => core.setSelected("") : undefined,
    onOpenGroupInfo: setGroupInfoOpen ? () => setGroupInfoOpen(true) : undefined,
    onOpenDetails: onOpenContactDetails,
    selection: selecting ? { count: selection.items.length, busy: selection.busy } : null,
  });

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
            uploadRecord={(m, f) => attachment_upload(transfers, own_id, m, f)}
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
