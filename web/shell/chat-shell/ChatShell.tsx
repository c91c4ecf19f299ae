import { useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState } from "react";
import { QueryClient, QueryClientContext, QueryClientProvider } from "@tanstack/react-query";
import { useSearchParams } from "react-router";
import { use_chat_core, type ChatCore } from "../../messages/use-chat-core";
import type { AuthSession } from "../../service/client/auth";
import { invitation_token } from "../../login/login-rules";
import { use_screenshot_access } from "../../capture/use-screenshot-access";
import { LockScreen } from "../app-lock/LockScreen";
import { use_app_lock } from "../app-lock/use-app-lock";
import { AppDock } from "../chrome/AppDock";
import { SidebarResizer } from "../chrome/SidebarResizer";
import { notification_hide_flag } from "../../notifications/notification-settings";
import { PushReminderDialog } from "../../notifications/PushReminderDialog";
import { use_notification_controller } from "../../notifications/use-notification-controller";
import { use_notification_privacy } from "../../notifications/use-notification-privacy";
import { use_notification_switch } from "../../notifications/use-notification-switch";
import { use_push_reminder } from "../../notifications/use-push-reminder";
import type { Platform } from "../../bridge/platform";
import { install_sounds } from "../../sounds/sounds";
import { extend_test_probe } from "../../bridge/test-probe";
import { GroupShareDialog } from "../../messages/groups/GroupShareDialog";
import { download_probe } from "../../files/downloads/download-probe";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { CREDENTIAL_STORE_UNREADABLE } from "../../service/client/session-store";
import { DeviceKeyNotice } from "./DeviceKeyNotice";
import {
  AddContactDialog,
  ContactDetails,
  ContactsDirectory,
  ConversationView,
  CreateGroupDialog,
  GroupInfoDialog,
  GroupInvitationLanding,
  LanPanel,
} from "./mount-points";
import { ProfilePage } from "../profile/ProfilePage";
import { use_profile_model } from "../../messages/core/profile-model";
import { TOUCH_ONLY_QUERY } from "../../messages/compose/send-key-setting";
import { clear_local_cache, local_cache_size } from "../../files/local-cache";
import { is_native_shell } from "../../bridge/platform";
import { use_sound_setting } from "../../sounds/use-sound-setting";
import { ConversationList } from "../../messages/list/ConversationList";
import { SidebarHeader } from "../../messages/list/SidebarHeader";
import {
  conversation_obscured,
  initial_navigation,
  keeps_contacts_filter,
  navigate,
  settle_overlays,
  shown_invitation,
  without_invitation,
  type CoreStep,
  type NavigationEvent,
  type NavigationState,
} from "./navigation";
import { open_group_chat, open_member_chat } from "../../service/client/session-requests";
import { ApiError } from "../../service/client/api-error";
import { open_direct_conversation } from "../../messages/contacts/contacts-api";
import { listed_direct_conversation } from "../../messages/contacts/contacts-rules";
import { use_contact_remarks } from "../../messages/view/use-contact-remarks";

export interface ChatShellProps {
  platform: Platform;
  auth: AuthSession;
  signOut: () => Promise<void>;
  /** The real-time channel found the session gone (the login screen ends it). */
  onSessionLost: () => void;
}

let signed_in_marked = false;

function apply_steps(core: ChatCore, steps: CoreStep[]): void {
  for (const step of steps) {
    if (step.type === "select") core.setSelected(step.id);
    else if (step.type === "clear-search") core.setSearchQuery("");
    else if (step.type === "reload") void core.reload();
    else if (step.type === "group-info") core.setGroupInfoOpen(step.open);
    else if (step.dialog === "add-contact") core.setAddContactOpen(false);
    else core.setCreateGroupOpen(false);
  }
}

function is_touch_only(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(TOUCH_ONLY_QUERY).matches;
}

function is_wide_window(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(min-width: 701px)").matches;
}

/** The signed-in layout of one login session. */
// The page's one query cache, made when the signed-in layout first shows: the login page runs
// no queries, so its script does not carry the query library.
let page_query_client: QueryClient | null = null;

export function ChatShell(props: ChatShellProps) {
  const outer = useContext(QueryClientContext);
  if (outer) return <ChatShellLayout {...props} />;
  page_query_client ??= new QueryClient();
  return (
    <QueryClientProvider client={page_query_client}>
      <ChatShellLayout {...props} />
    </QueryClientProvider>
  );
}

function ChatShellLayout({ platform, auth, signOut, onSessionLost }: ChatShellProps) {
  const [search_params, set_search_params] = useSearchParams();
  const url_token = invitation_token(search_params);
  const lock = use_app_lock(auth.user.id, platform, auth.sessionId);
  use_screenshot_access(platform, auth.sessionId, lock.locked);
  const [nav, set_nav] = useState<NavigationState>(initial_navigation);
  if (!keeps_contacts_filter(nav, lock.locked) && nav.contactsFilter !== "") set_nav({ ...nav, contactsFilter: "" });
  // A URL invitation covers the chat only while a landing exists to show it.
  const landing_token = GroupInvitationLanding ? url_token : null;

  const on_notification_open = useCallback((id: string) => set_nav((state) => navigate(state, { type: "notification-opened", id }).state), []);
  const notifications = use_notification_switch(auth.user.id, auth.sessionId);
  const privacy = use_notification_privacy(auth.user.id);
  const push_reminder = use_push_reminder(auth.sessionId, notifications);
  const core = use_chat_core({
    platform,
    directoryVisible: nav.scope === "contacts" && nav.page === "contacts" && !lock.locked,
    auth,
    signOut,
    conversationObscured: conversation_obscured(nav, landing_token),
    locked: lock.locked,
    isLocked: lock.isLocked,
    passwordLockEnabled: lock.settings.enabled,
    readPasswordLock: lock.notificationPrivacy,
    onNotificationOpen: on_notification_open,
    onSessionLost,
    notificationsEnabled: notifications.enabled,
    remindNotifications: push_reminder.request,
  });
  const notification_controller = use_notification_controller({
    platform,
    sessionId: auth.sessionId,
    hideContent: notification_hide_flag(privacy.hideNotificationContent, lock.locked),
    onOpen: core.openConversation,
    enabled: notifications.enabled,
    shouldShow: core.shouldNotify,
    viewing: core.viewing,
  });
  const bind_notifications = core.setNotificationController;
  useLayoutEffect(() => {
    bind_notifications(notification_controller);
    return () => bind_notifications(null);
  }, [bind_notifications, notification_controller]);
  useEffect(() => install_sounds(auth.user.id), [auth.user.id]);
  const profile = use_profile_model(auth, core.profile, core.refreshContacts);
  const sound = use_sound_setting(auth.user.id);
  const user_id = auth.user.id;
  const data_cache = useMemo(() => ({ size: () => local_cache_size(user_id), clear: () => clear_local_cache(user_id) }), [user_id]);

  useEffect(() => {
    if (signed_in_marked) return;
    signed_in_marked = true;
    performance.mark("quorvin:signed-in");
  }, []);

  // From the state at the time it lands: a chat opened after a request must not bring back the
  // navigation state of the click that began it. The steps depend on the event alone.
  const dispatch = useCallback(
    (event: NavigationEvent) => {
      set_nav((state) => navigate(state, event).state);
      apply_steps(core, navigate(nav, event).steps);
    },
    [nav, core],
  );
  const show_conversation = useCallback((id: string) => dispatch({ type: "show-conversation", id }), [dispatch]);
  const openers = useMemo(() => {
    const context = {
      sessionId: auth.sessionId,
      refreshConversationAvailability: core.refreshConversationAvailability,
      show_conversation,
    };
    return {
      open_group_chat: (conversationId: string, peerId: string, signal?: AbortSignal) =>
        open_group_chat(context, conversationId, peerId, signal),
      open_member_chat: (groupId: string, otherUserId: string, signal?: AbortSignal) =>
        open_member_chat(context, groupId, otherUserId, signal),
      /** Shows a conversation opened elsewhere once the list has it. */
      show_opened: async (conversationId: string) => {
        if (!(await core.refreshConversationAvailability(conversationId))) throw new ApiError(404, "conversation_not_found");
        show_conversation(conversationId);
      },
    };
  }, [auth.sessionId, core.refreshConversationAvailability, show_conversation]);
  // Chat from a user's details: the listed direct conversation with them, else the one the service
  // opens; nothing moves once the details were closed meanwhile (their signal aborted).
  const open_direct = async (otherUserId: string, signal?: AbortSignal) => {
    const id = listed_direct_conversation(core.conversations, otherUserId) ?? (await open_direct_conversation(otherUserId, auth.sessionId, signal));
    if (!(await core.refreshConversationAvailability(id, signal)) && !signal?.aborted) throw new ApiError(404, "conversation_not_found");
    if (signal?.aborted) return;
    dispatch({ type: "chat-started-from-contact", id });
  };
  const remark_map = use_contact_remarks(auth.user.id);
  const remarks = useMemo(() => Object.fromEntries(remark_map), [remark_map]);
  const details_props = {
    currentUserId: auth.user.id,
    sessionId: auth.sessionId,
    online: core.online,
    onOpenGroupChat: openers.open_group_chat,
    onOpenMemberChat: openers.open_member_chat,
    onOpenDirect: open_direct,
    onCall: core.handleCallAction,
    onContactsChanged: core.refreshContacts,
  };

  // The overlays of a conversation no longer open close, whatever changed the selection; so do
  // those that could not be drawn (the contact details of a deleted account).
  const active = core.active;
  const open_conversation = active === null ? null : { id: active.id, kind: active.kind, peer: active.otherUser !== undefined && active.otherUser !== null };
  const settled = settle_overlays(nav, core.selected, open_conversation);
  if (settled !== nav) set_nav(settled);
  const invitation = shown_invitation(nav, core.selected, landing_token);
  const close_invitation = () => {
    if (invitation?.source !== null && nav.messageInvitation) {
      set_nav({ ...nav, messageInvitation: null });
      return;
    }
    set_search_params(without_invitation(search_params), { replace: true });
  };
  useEffect(
    () => extend_test_probe({ download: download_probe({ userId: auth.user.id, sessionId: auth.sessionId, deviceId: auth.deviceId }) }),
    [auth.user.id, auth.sessionId, auth.deviceId],
  );
  const enter_invitation = async (conversationId: string, signal: AbortSignal) => {
    if (invitation?.source === conversationId) {
      close_invitation();
      return;
    }
    if (!core.conversations.some((conversation) => conversation.id === conversationId)) await core.reload();
    if (signal.aborted) return;
    dispatch({ type: "opened-from-directory", id: conversationId });
    close_invitation();
  };

  const unread_total = Object.values(core.unreadCounts).reduce((sum, count) => sum + count, 0);
  if (lock.locked) return <LockScreen model={lock} unreadCount={unread_total} />;

  const contacts_scope = nav.scope === "contacts";
  const selected_request = nav.page === "contacts" && core.selected.startsWith("request:") && nav.selectedContact === null;
  const on_pages = nav.page === "settings" || nav.page === "me";
  // The group information, or one member's details from a message row, over the open group.
  const info_group = active?.kind === "GROUP" && (core.groupInfoOpen || nav.memberDetails !== null) ? active : null;
  const covered =
    invitation !== null || nav.contactDetailsId !== "" || core.callNotice !== "" || core.addContactOpen || core.createGroupOpen || nav.shareGroupId !== "" ||
    info_group !== null || core.lanOpen;
  return (
    <>
      {invitation && GroupInvitationLanding && (
        <GroupInvitationLanding
          key={`${invitation.source ?? "link"}:${invitation.token}`}
          token={invitation.token}
          autoEnter={invitation.source !== null}
          onClose={close_invitation}
          onEnter={enter_invitation}
        />
      )}
      <div
        className="chat-shell dock-shell"
        data-page={nav.page}
        data-contact-details={nav.page === "contacts" && nav.selectedContact ? "true" : undefined}
        data-contact-request={selected_request ? "true" : undefined}
        data-mobile-pane={core.selected !== "" ? "chat" : "list"}
      >
        <aside className={contacts_scope ? "conversation-panel contacts-panel" : "conversation-panel"} aria-label={contacts_scope ? "联系人" : undefined}>
          <SidebarHeader
            scope={nav.scope}
            reconnecting={core.reconnecting}
            query={contacts_scope ? nav.contactsFilter : core.searchQuery}
            onQueryChange={(text: string) => (contacts_scope ? set_nav({ ...nav, contactsFilter: text }) : core.setSearchQuery(text))}
            onLock={lock.settings.enabled ? lock.lock : undefined}
            onAddContact={() => core.setAddContactOpen(true)}
            onCreateGroup={() => core.setCreateGroupOpen(true)}
            onLan={() => core.setLanOpen(true)}
          />
          {contacts_scope ? (
            <ContactsDirectory
              query={nav.contactsFilter}
              userId={auth.user.id}
              conversations={core.conversations}
              contactRequests={core.contactRequests}
              selectedRequestId={core.selected.startsWith("request:") ? core.selected.slice("request:".length) : ""}
              onSelectRequest={(id: string) => dispatch({ type: "friend-request-chosen", id })}
              selectedContactId={nav.selectedContact?.id ?? ""}
              onSelectContact={(contact: { id: string }) => dispatch({ type: "contact-chosen", contact })}
              onOpen={(id: string) => dispatch({ type: "opened-from-directory", id })}
              conversationLoad={core.conversationLoad}
              conversationSnapshotReady={core.conversationSnapshotReady}
              retryConversations={core.retryConversations}
              requestLoad={core.requestLoad}
              requestsReady={core.requestsReady}
              retryRequests={core.retryRequests}
            />
          ) : (
            <ConversationList
              userId={auth.user.id}
              remarks={remarks}
              conversationLoad={core.conversationLoad}
              conversationSnapshotReady={core.conversationSnapshotReady}
              retryConversations={core.retryConversations}
              selected={core.selected}
              setSelected={(id: string) => dispatch({ type: "conversation-chosen", id })}
              unreadCounts={core.unreadCounts}
              searchQuery={core.searchQuery}
              visibleConversations={core.visibleConversations}
              openSearchHit={(hit) => {
                // The core shows a failure over the conversation's composer.
                void core.openSearchHit({ conversationId: hit.conversationId, messageId: hit.id, seq: hit.seq });
                dispatch({ type: "search-hit-chosen" });
              }}
              searchHighlight={core.searchHighlight}
              searchStatus={core.pages.searchStatus}
              retrySearch={core.pages.retrySearch}
              pinConversation={core.pinConversation}
              setConversationMuted={core.setConversationMuted}
              removeConversationFromList={core.removeConversationFromList}
              clearConversationHistory={core.clearConversationHistory}
              onViewDetails={
                ContactDetails || GroupInfoDialog
                  ? (conversation) =>
                      dispatch(
                        (conversation.kind === "GROUP" ? GroupInfoDialog : ContactDetails)
                          ? { type: "details-requested", id: conversation.id, kind: conversation.kind }
                          : { type: "conversation-chosen", id: conversation.id },
                      )
                  : undefined
              }
            />
          )}
        </aside>
        <SidebarResizer />
        <div className="dock-message-region" hidden={on_pages || (nav.page === "contacts" && nav.selectedContact !== null)}>
          <ConversationView
            core={core}
            auth={auth}
            onGroupInvitation={GroupInvitationLanding ? (token: string) => set_nav({ ...nav, messageInvitation: { token, source: core.selected } }) : undefined}
            onOpenContactDetails={ContactDetails && open_conversation?.peer ? () => set_nav({ ...nav, contactDetailsId: core.selected }) : undefined}
            onOpenGroupChat={openers.open_group_chat}
            onOpenMemberChat={openers.open_member_chat}
            setGroupInfoOpen={GroupInfoDialog ? core.setGroupInfoOpen : undefined}
            onOpenMember={
              GroupInfoDialog
                ? (user_id: string) => set_nav({ ...nav, memberDetails: { conversationId: core.selected, userId: user_id } })
                : undefined
            }
          />
        </div>
        {nav.page === "contacts" && nav.selectedContact && ContactDetails && (
          <ContactDetails
            key={nav.selectedContact.id}
            embedded
            user={nav.selectedContact}
            {...details_props}
            onBack={() => set_nav({ ...nav, selectedContact: null })}
          />
        )}
        {on_pages && (
          <ProfilePage
            page={nav.page === "me" ? "me" : "settings"}
            lock={lock}
            reconnecting={core.reconnecting}
            notifications={notifications}
            privacy={privacy}
            profile={profile}
            auth={auth}
            signOut={signOut}
            sound={sound}
            sendKey={core}
            shell={is_native_shell()}
            touchOnly={is_touch_only()}
            cache={data_cache}
          />
        )}
        <AppDock
          page={nav.page}
          avatarId={profile.profileAvatar}
          requestCount={core.contactRequests.length}
          unread={unread_total}
          onChange={(item: NavigationState["page"]) =>
            dispatch({ type: "dock-item-chosen", item, wide: is_wide_window(), firstRequestId: core.contactRequests[0]?.id ?? null })
          }
        />
      </div>
      {nav.contactDetailsId !== "" && ContactDetails && (
        <ContactDetails
          user={active?.otherUser}
          directConversationId={active?.id}
          {...details_props}
          onClose={() => set_nav({ ...nav, contactDetailsId: "" })}
        />
      )}
      {core.addContactOpen && (
        <AddContactDialog auth={auth} onClose={() => core.setAddContactOpen(false)} onContactsChanged={core.refreshContacts} onOpenConversation={openers.show_opened} />
      )}
      {core.createGroupOpen && (
        <CreateGroupDialog
          selfUser={{ ...auth.user, ...core.profile }}
          sessionId={auth.sessionId}
          onClose={() => core.setCreateGroupOpen(false)}
          onCreated={async (id: string) => {
            await core.refreshConversationAvailability(id);
            dispatch({ type: "conversation-started", id, dialog: "create-group" });
          }}
        />
      )}
      {info_group && GroupInfoDialog && (
        <GroupInfoDialog
          key={`${auth.sessionId}:${info_group.id}:${info_group.historyStartSeq ?? ""}:${core.groupInfoOpen ? "panel" : nav.memberDetails?.userId}`}
          sessionId={auth.sessionId}
          selfUserId={auth.user.id}
          conversation={info_group}
          reload={() => void core.reload()}
          applyAvatar={core.applyGroupAvatar}
          detailsProps={details_props}
          memberOnlyId={core.groupInfoOpen ? undefined : nav.memberDetails?.userId}
          onShare={() => set_nav((state) => ({ ...state, shareGroupId: info_group.id }))}
          onClose={() => {
            set_nav((state) => ({ ...state, memberDetails: null }));
            core.setGroupInfoOpen(false);
          }}
        />
      )}
      {nav.shareGroupId !== "" && active && (
        <GroupShareDialog
          key={`${auth.sessionId}:${active.id}`}
          group={{ id: active.id, name: active.group?.name ?? "" }}
          userId={auth.user.id}
          sessionId={auth.sessionId}
          online={core.online}
          conversations={core.conversations}
          forwardSelection={core.forwardSelection}
          onClose={() => set_nav((state) => ({ ...state, shareGroupId: "" }))}
        />
      )}
      {core.lanOpen && <LanPanel online={core.online} sessionId={auth.sessionId} onClose={() => core.setLanOpen(false)} />}
      {push_reminder.open && !covered && <PushReminderDialog reminder={push_reminder} enable={notifications.enable} />}
      {core.callNotice === CREDENTIAL_STORE_UNREADABLE && (
        <DeviceKeyNotice text={core.callNotice} onClose={() => core.setCallNotice("")} onRenew={core.renewDeviceKey} />
      )}
      {core.callNotice !== "" && core.callNotice !== CREDENTIAL_STORE_UNREADABLE && (
        <ConfirmDialog
          open
          tone="info"
          title="提示"
          description={core.callNotice}
          confirmText="知道了"
          onConfirm={() => core.setCallNotice("")}
        />
      )}
    </>
  );
}
