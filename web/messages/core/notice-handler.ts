// The real-time notices of a session, handled for the chat core: presence, the channel's state,
// profile and contact changes, reactions, pins, retention, deletions, recalls, receipts and new messages.
import type { RealtimeNotice } from "../../service/realtime/realtime-notices";
import { group_roster_key } from "../model/chat-core-seams";
import { message_notification_title, notification_body } from "../model/notification-text";
import { is_recalled, recalled_form, seq_compare, type ConversationRecord, type MessageRecord } from "../model/records";
import { unread_count } from "../model/read-state";
import { message_summary_text } from "../model/summary";
import { incoming_sound_key, new_message_outcome, PINS_CHANGED_EVENT, REACTIONS_CHANGED_EVENT } from "./notice-rules";
import { apply_peer_receipt, own_receipt_is_new } from "./read-marks";
import type { CoreInternals } from "./core-state";

/** Handles one notice; the core publishes the state once afterwards. */
export function handle_notice(core: CoreInternals, notice: RealtimeNotice): void {
  const events = core.deps.events;
  switch (notice.type) {
    case "presenceChanged": {
      const presence = { userId: notice.userId, online: notice.online, groupOnlineCounts: notice.groupOnlineCounts };
      core.note_presence(presence);
      core.presence_patcher.patch(presence);
      return;
    }
    case "authenticated":
      refetch_rosters(core);
      core.s.online = true;
      core.s.reconnecting = false;
      core.seams.readMarks.reconnected();
      core.s.contacts_revision += 1;
      core.emit();
      if (!core.s.inputs.locked && !core.deps.isLocked()) core.operations.retry_tick(true);
      core.update_group_counts();
      core.resume_sync(core.life, true).catch((error) => {
        if (!core.disposed) core.log("恢复会话同步失败", error);
      });
      core.seams.directTransfer.attach(core.realtime);
      return;
    case "disconnected":
      core.s.online = false;
      core.s.reconnecting = true;
      core.emit();
      core.seams.directTransfer.attach(null);
      return;
    case "profileUpdated":
      on_profile_updated(core, notice);
      return;
    case "contactsChanged":
      refetch_rosters(core, notice.conversationId);
      core.conversation_loader.invalidate();
      core.s.contacts_revision += 1;
      core.emit();
      void core.reload_requests().catch(() => {});
      core.deps.queries?.invalidateQueries?.({ queryKey: ["mutual-groups"] });
      void core.conversation_loader.request().catch(() => {});
      return;
    case "reactionsChanged":
      events?.dispatch(REACTIONS_CHANGED_EVENT, notice);
      return;
    case "pinsChanged":
      events?.dispatch(PINS_CHANGED_EVENT, { conversationId: notice.conversationId });
      return;
    case "retentionChanged":
      events?.dispatch(PINS_CHANGED_EVENT, { conversationId: notice.conversationId });
      if ("messageId" in notice) {
        const entry = {
          id: notice.messageId,
          conversationId: notice.conversationId,
          expiresAt: notice.expiresAt ?? null,
          retentionVersion: notice.retentionVersion || "0",
          deleted: false,
        };
        core.seams.overlay.apply_retention([entry], false);
      } else {
        core.seams.catchUp.expiry_pass(notice.conversationId, true);
      }
      return;
    case "messageDeleted":
      core.apply_deletions(notice.conversationId, [notice.messageId]).catch(() => {});
      void core.conversation_loader.request().catch(() => {});
      return;
    case "messageRecalled":
      on_recalled(core, notice.conversationId, notice.messageId, notice.recalledAt);
      return;
    case "receipt":
      on_read_receipt(core, notice.conversationId, notice.userId, notice.seq);
      return;
    case "message":
      on_new_message(core, notice.message, notice.groupName);
      return;
    case "webrtc":
      core.seams.directTransfer.signal(notice.signal);
      return;
    case "typing":
      return;
  }
}

function refetch_rosters(core: CoreInternals, conversation_id?: string): void {
  const key = conversation_id === undefined ? group_roster_key(core.session.sessionId) : group_roster_key(core.session.sessionId, conversation_id);
  core.deps.queries?.refetchQueries?.({ queryKey: key });
}

function on_profile_updated(core: CoreInternals, notice: { userId: string; displayName: string; avatarId: number }): void {
  refetch_rosters(core);
  if (notice.userId === core.session.user.id) core.s.profile = { displayName: notice.displayName, avatarId: notice.avatarId };
  core.conversation_loader.invalidate();
  core.s.contacts_revision += 1;
  let changed = false;
  const next = core.s.conversations.map((c) => {
    const peer = c.otherUser;
    if (c.kind !== "DIRECT" || !peer || peer.id !== notice.userId || peer.isFileAssistant) return c;
    if (peer.displayName === notice.displayName && peer.avatarId === notice.avatarId) return c;
    changed = true;
    return { ...c, otherUser: { ...peer, displayName: notice.displayName, avatarId: notice.avatarId } };
  });
  if (changed) core.replace_list(next);
  core.emit();
}

function on_recalled(core: CoreInternals, conversation_id: string, message_id: string, recalled_at: string): void {
  core.seams.overlay.mark_recalled(message_id, recalled_at || undefined);
  core.deps.events?.dispatch(PINS_CHANGED_EVENT, { conversationId: conversation_id });
  const held = core.held_message(conversation_id, message_id);
  if (held) {
    const own_text = held.senderUserId === core.session.user.id && held.payloadKind === "PLAIN" && held.files.length === 0 && !held.file;
    if (own_text && typeof held.text === "string" && held.text !== "") core.seams.recalledText(held);
    core.merge(conversation_id, [recalled_form(held, recalled_at || new Date().toISOString())]);
  } else {
    core.seams.catchUp.recall_catch_up(conversation_id, true);
  }
  void core.conversation_loader.request().catch(() => {});
}

function on_read_receipt(core: CoreInternals, conversation_id: string, reader: string, seq: string): void {
  core.s.receipt_revision += 1;
  const record = core.s.by_id.get(conversation_id);
  if (reader === core.session.user.id) {
    core.emit();
    const listed = core.is_listed(conversation_id) ? record : undefined;
    if (own_receipt_is_new(listed, seq, core.read_marks.in_flight_mark(conversation_id))) void core.conversation_loader.request().catch(() => {});
    return;
  }
  const updated = apply_peer_receipt(record, reader, seq);
  if (record && updated && updated !== record) core.replace_list(core.s.conversations.map((c) => (c === record ? updated : c)));
  core.emit();
}

function on_new_message(core: CoreInternals, message: MessageRecord, group_name?: string): void {
  const id = message.conversationId;
  const own = core.session.user.id;
  const record = core.s.by_id.get(id);
  const live = core.s.live.get(id) ?? [];
  const notifications = core.seams.notifications;
  const seen = core.s.seen_messages.has(message.id);
  const facts = {
    echo: message.id === message.clientMessageId,
    seen,
    locallyDeleted: core.seams.deleted.has(id, message.id),
    inLiveStore: live.some((m) => m.id === message.id),
    alreadyRead: seq_compare(message.seq, core.read_mark(id)) <= 0,
    muted: core.is_muted(id),
    fromSelf: message.senderUserId === own,
    removed: core.s.removed.has(id),
    recalled: is_recalled(message),
    looking: core.is_looking(id),
    notificationsOn: notifications.enabled(),
  };
  const outcome = new_message_outcome(facts);
  if (outcome.remind) notifications.remind();
  core.note_seen_message(message.id);
  if (outcome.sound) core.seams.sounds.play(outcome.sound, incoming_sound_key(own, message.id));
  if (outcome.notify) {
    const unread = record ? unread_count(record, core.s.read_states.get(id), [...live, message], own, core.excluded) : 1;
    core.deliver_notification({
      id: message.id,
      conversationId: id,
      title: message_notification_title(record, group_name),
      body: notification_body(message, core.seams.memberNames(id), own, message.groupSenderName),
      unreadCount: Math.max(1, unread),
      messageSeq: message.seq,
    });
  }
  core.merge(id, [message]);
  const current = core.s.by_id.get(id);
  if (!current || !core.is_listed(id)) {
    void core.conversation_loader.request().catch(() => {});
    return;
  }
  if (current.lastMessage && seq_compare(message.seq, current.lastMessage.seq) <= 0) return;
  const updated: ConversationRecord = {
    ...current,
    nextSeq: seq_compare(message.seq, current.nextSeq) > 0 ? message.seq : current.nextSeq,
    lastMessage: {
      id: message.id,
      seq: message.seq,
      ...(message.groupSenderName !== undefined ? { groupSenderName: message.groupSenderName } : {}),
      text: message_summary_text(message),
      acceptedAt: message.acceptedAt,
    },
  };
  core.replace_list(core.s.conversations.map((c) => (c === current ? updated : c)));
  core.emit();
}
