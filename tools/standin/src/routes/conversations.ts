import type { RouteContext } from "../route-context.ts";
import {
  contactShielded,
  directBetween as directConversation,
  isHidden,
  newestVisible,
  previewText,
  unreadCount,
  visibleTo,
  type Conversation,
  type Member,
  type StoredMessage,
} from "../conversations.ts";
import { badRequest, forbidden, notFound } from "../errors.ts";
import { bool, obj, str, type Router } from "../http.ts";
import { clearHistory, markRead, membership as memberOf } from "../messaging.ts";
import { activeMute, seesPendingMembers } from "./groups.ts";

const RECALLED = "原消息已撤回";
const REMOVED = "原消息已删除";
const PAGE_LIMIT = 200;
const AROUND_SIZE = 50;
const READERS_ID_LIMIT = 200;

/** The message as member R sees it: recalled ones in their recalled form, quotes of gone messages marked. */
export function messageView(app: RouteContext, conversation: Conversation, member: Member, m: StoredMessage, nowMs: number) {
  const recalled = m.recalledAt !== null;
  let quote = null;
  if (!recalled && m.quote) {
    const target = conversation.byId.get(m.quote.messageId);
    if (target?.recalledAt) quote = { ...m.quote, summary: RECALLED, recalled: true };
    else if (!target || !visibleTo(conversation, member, target, nowMs)) quote = { ...m.quote, summary: REMOVED, recalled: true };
    else quote = { ...m.quote, recalled: false };
  }
  const files = recalled ? [] : m.files;
  return {
    id: m.id,
    conversationId: m.conversationId,
    senderUserId: m.senderUserId,
    ...(m.senderDeviceId === null ? {} : { senderDeviceId: m.senderDeviceId }),
    clientMessageId: m.clientMessageId,
    seq: String(m.seq),
    payloadKind: m.payloadKind,
    text: recalled ? null : m.text,
    encryptedPayload: recalled ? null : m.encryptedPayload,
    file: files[0] ?? null,
    files,
    acceptedAt: m.acceptedAt,
    quote,
    recalledAt: m.recalledAt,
    expiresAt: m.expiresAt,
    retentionVersion: String(m.retentionVersion),
    ...(conversation.kind === "group" ? { groupSenderName: app.store.users.get(m.senderUserId)?.displayName ?? "" } : {}),
  };
}

/** One entry of R's conversation list. */
export function conversationView(app: RouteContext, conversation: Conversation, member: Member, nowMs: number) {
  const { store, hub } = app;
  const last = newestVisible(conversation, member, nowMs);
  const base = {
    id: conversation.id,
    kind: conversation.kind === "group" ? "GROUP" : "DIRECT",
    lastMessage: last && {
      id: last.id,
      seq: String(last.seq),
      text: last.recalledAt ? "" : previewText(last),
      acceptedAt: last.acceptedAt,
      ...(conversation.kind === "group" ? { groupSenderName: store.users.get(last.senderUserId)?.displayName ?? "" } : {}),
      expiresAt: last.expiresAt,
      retentionVersion: String(last.retentionVersion),
    },
    lastReadSeq: String(member.lastReadSeq),
    unreadCount: unreadCount(conversation, member, nowMs),
    nextSeq: String(conversation.nextSeq),
    pinnedAt: member.pinnedAt,
    notificationMuted: member.notificationMuted,
    createdAt: conversation.createdAt,
  };
  if (conversation.kind === "group") {
    return {
      ...base,
      historyStartSeq: String(member.historyStartSeq),
      group: {
        name: conversation.name,
        avatarId: conversation.avatarId,
        memberCount: conversation.memberIds.length,
        onlineMemberCount: conversation.memberIds.filter((id) => hub.isOnline(id)).length,
        ownerUserId: conversation.ownerUserId ?? "",
        inviteApprovalRequired: conversation.inviteApprovalRequired,
        memberContactRestricted: conversation.memberContactRestricted,
        fileSharingRestricted: conversation.fileSharingRestricted,
      },
    };
  }
  const assistant = conversation.fileAssistantOf !== null;
  const peerId = assistant ? member.userId : conversation.memberIds.find((id) => id !== member.userId);
  const peer = peerId === undefined ? undefined : store.users.get(peerId);
  if (!peer) return base;
  const peerMember = conversation.members.get(peer.id);
  return {
    ...base,
    otherUser: {
      id: peer.id,
      displayName: peer.displayName,
      avatarId: peer.avatarId,
      accountNumber: peer.accountNumber,
      online: hub.isOnline(peer.id),
      isFileAssistant: assistant,
      lastReadSeq: String(peerMember?.lastReadSeq ?? 0),
    },
  };
}

const SEQ_PARAM = /^\d{1,19}$/;

function seqParam(query: URLSearchParams, key: string): number | undefined {
  const v = query.get(key);
  if (v === null) return undefined;
  if (!SEQ_PARAM.test(v)) throw badRequest("invalid_seq", `无效的参数：${key}`);
  return Number(v);
}

export function registerConversationRoutes(router: Router, app: RouteContext): void {
  const { store, clock } = app;

  const membership = (conversationId: string, userId: string) => memberOf(app, conversationId, userId);

  const listFor = (userId: string): { conversation: Conversation; member: Member }[] => {
    store.fileAssistantOf(userId, clock.iso());
    const out: { conversation: Conversation; member: Member }[] = [];
    for (const conversation of store.conversations.values()) {
      const member = conversation.members.get(userId);
      if (member) out.push({ conversation, member });
    }
    return out;
  };

  router.add("GET", "/conversations", (ctx) => {
    const { user } = app.auth(ctx);
    const now = clock.now();
    const entries = listFor(user.id);
    if (ctx.query.get("summary") !== "1") {
      return { body: { conversations: entries.map((e) => conversationView(app, e.conversation, e.member, now)) } };
    }
    const listed = entries.filter((e) => !isHidden(e.conversation, e.member));
    return {
      body: {
        conversations: listed.map((e) => conversationView(app, e.conversation, e.member, now)),
        hiddenConversationIds: entries.filter((e) => isHidden(e.conversation, e.member)).map((e) => e.conversation.id),
        notificationMutedConversationIds: entries.filter((e) => e.member.notificationMuted).map((e) => e.conversation.id),
      },
    };
  });

  // The member's own settings of a conversation: pin, notifications, hiding it from the list.
  router.add("PATCH", "/conversations/:id/pin", (ctx) => {
    const { user } = app.auth(ctx);
    const { member } = membership(ctx.params[0]!, user.id);
    const pinned = bool(obj(ctx.body), "pinned");
    // Each pin renews the time, so the conversation pinned last comes first.
    member.pinnedAt = pinned ? clock.iso() : null;
    return { body: { pinnedAt: member.pinnedAt } };
  });

  router.add("PATCH", "/conversations/:id/notifications", (ctx) => {
    const { user } = app.auth(ctx);
    const { member } = membership(ctx.params[0]!, user.id);
    const muted = bool(obj(ctx.body), "muted");
    member.notificationMuted = muted;
    return { body: { notificationMuted: member.notificationMuted } };
  });

  // Hidden until a newer message arrives.
  router.add("POST", "/conversations/:id/hide", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    member.hiddenThroughSeq = conversation.nextSeq;
    return { body: { hiddenThroughSeq: String(conversation.nextSeq) } };
  });

  router.add("POST", "/conversations/:id/clear-history", (ctx) => {
    const { user } = app.auth(ctx);
    membership(ctx.params[0]!, user.id);
    clearHistory(app, ctx.params[0]!, user.id);
    return { status: 204 };
  });

  router.add("GET", "/conversations/group-online-counts", (ctx) => {
    const { user } = app.auth(ctx);
    const counts: Record<string, number> = {};
    for (const { conversation } of listFor(user.id)) {
      if (conversation.kind === "group") counts[conversation.id] = conversation.memberIds.filter((id) => app.hub.isOnline(id)).length;
    }
    return { body: { counts } };
  });

  const pageLimit = (value: string | null, fallback: number): number => {
    const text = value ?? String(fallback);
    if (!/^\d{1,3}$/.test(text) || Number(text) < 1 || Number(text) > PAGE_LIMIT) throw badRequest("invalid_limit", "无效的参数：limit");
    return Number(text);
  };

  // A page of R's visible messages, ascending: after a seq, or before one (the newest when neither);
  // or the window around one message.
  router.add("GET", "/conversations/:id/messages", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const now = clock.now();
    const visible = conversation.messages.filter((m) => visibleTo(conversation, member, m, now));
    const around = ctx.query.get("aroundMessageId");
    if (around !== null) {
      const at = visible.findIndex((m) => m.id === around);
      if (at < 0) throw notFound("message_not_found", "消息不存在");
      const start = Math.max(0, Math.min(at - Math.floor(AROUND_SIZE / 2), visible.length - AROUND_SIZE));
      const page = visible.slice(start, start + AROUND_SIZE);
      return {
        body: {
          messages: page.map((m) => messageView(app, conversation, member, m, now)),
          hasOlder: start > 0,
          hasNewer: start + page.length < visible.length,
        },
      };
    }
    const after = seqParam(ctx.query, "afterSeq");
    const before = seqParam(ctx.query, "beforeSeq");
    if (after !== undefined && before !== undefined) throw badRequest("invalid_request", "参数冲突：beforeSeq 与 afterSeq 不能同时使用");
    const limit = pageLimit(ctx.query.get("limit"), 50);
    let page: StoredMessage[];
    let hasMore: boolean;
    if (after !== undefined) {
      const rest = visible.filter((m) => m.seq > after);
      page = rest.slice(0, limit);
      hasMore = rest.length > limit;
    } else {
      const rest = before === undefined ? visible : visible.filter((m) => m.seq < before);
      page = rest.slice(Math.max(0, rest.length - limit));
      hasMore = rest.length > limit;
    }
    return { body: { messages: page.map((m) => messageView(app, conversation, member, m, now)), hasMore } };
  });

  // A group's or direct conversation's members, for members only. A plain member of a group that
  // restricts member contact sees no account number or username of other plain members.
  router.add("GET", "/conversations/:id/members", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const now = clock.now();
    const members = conversation.memberIds.flatMap((id) => {
      const m = conversation.members.get(id);
      const u = store.users.get(id);
      if (!m || !u) return [];
      const shielded = contactShielded(conversation, member, m);
      return [
        {
          id,
          displayName: m.groupNickname || u.displayName,
          personalDisplayName: u.displayName,
          ...(m.groupNickname ? { groupNickname: m.groupNickname } : {}),
          ...(shielded ? {} : { accountNumber: u.accountNumber, ...(u.username ? { username: u.username } : {}) }),
          avatarId: u.avatarId,
          online: app.hub.isOnline(id),
          role: m.role,
          ...(activeMute(m.mutedUntil, now) ? { mutedUntil: m.mutedUntil } : {}),
        },
      ];
    });
    // Invitations waiting for approval are shown to the managers who decide them.
    const pendingMembers = !seesPendingMembers(member.role)
      ? []
      : conversation.pendingMembers.flatMap((p) => {
          const u = store.users.get(p.userId);
          if (!u) return [];
          const inviter = store.users.get(p.inviterId);
          const inviterName = conversation.members.get(p.inviterId)?.groupNickname || inviter?.displayName;
          return [{ id: u.id, displayName: u.displayName, accountNumber: u.accountNumber, ...(inviterName ? { inviterName } : {}) }];
        });
    return { body: { members, pendingMembers } };
  });

  // Raises the caller's read mark (never down, never past the newest seq); the other members and
  // the caller's other devices get a READ receipt when it rose.
  router.add("POST", "/conversations/:id/read", (ctx) => {
    const { user, session } = app.auth(ctx);
    membership(ctx.params[0]!, user.id);
    const seq = str(obj(ctx.body), "seq");
    if (!SEQ_PARAM.test(seq)) throw badRequest("invalid_seq", "无效的字段：seq");
    return { body: markRead(app, ctx.params[0]!, user.id, Number(seq), session.deviceId) };
  });

  // Who has read each of the given messages: members other than the sender who can see it and
  // whose read mark is at or above its seq. Numbers and login names follow the members' rule.
  router.add("POST", "/conversations/:id/message-readers", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const ids = obj(ctx.body).messageIds;
    if (!Array.isArray(ids) || ids.some((id) => typeof id !== "string")) throw badRequest("invalid_request", "缺少或无效的字段：messageIds");
    if (ids.length > READERS_ID_LIMIT) throw badRequest("too_many_message_ids", `messageIds 最多 ${READERS_ID_LIMIT} 个`);
    const now = clock.now();
    const readers = [];
    for (const messageId of new Set(ids as string[])) {
      const m = conversation.byId.get(messageId);
      if (!m || !visibleTo(conversation, member, m, now)) continue;
      for (const id of conversation.memberIds) {
        const reader = conversation.members.get(id);
        const u = store.users.get(id);
        if (!reader || !u || id === m.senderUserId || reader.lastReadSeq < m.seq || !visibleTo(conversation, reader, m, now)) continue;
        readers.push({
          messageId,
          id,
          displayName: reader.groupNickname || u.displayName,
          avatarId: u.avatarId,
          ...(contactShielded(conversation, member, reader) ? {} : { accountNumber: u.accountNumber, ...(u.username ? { username: u.username } : {}) }),
          role: reader.role,
        });
      }
    }
    return { body: { readers } };
  });

  // History search: visible messages after a seq whose text or a file name holds the query,
  // case-insensitive; `nextCursor` is the last seq scanned.
  router.add("POST", "/conversations/:id/search", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const body = obj(ctx.body);
    const query = str(body, "query").toLowerCase();
    if (query === "") throw badRequest("invalid_request", "无效的参数：query");
    const afterText = body.afterSeq ?? "0";
    if (typeof afterText !== "string" || !SEQ_PARAM.test(afterText)) throw badRequest("invalid_seq", "无效的参数：afterSeq");
    const after = Number(afterText);
    const limitValue = body.limit ?? 200;
    if (typeof limitValue !== "number" || !Number.isInteger(limitValue) || limitValue < 1 || limitValue > PAGE_LIMIT) {
      throw badRequest("invalid_limit", "无效的参数：limit");
    }
    if (app.searchIndexing) return { body: { messages: [], hasMore: false, nextCursor: afterText, indexing: true } };
    const now = clock.now();
    const matches = (m: StoredMessage) =>
      m.recalledAt === null && ((m.text ?? "").toLowerCase().includes(query) || m.files.some((f) => f.filename.toLowerCase().includes(query)));
    const hits: StoredMessage[] = [];
    let scanned = after;
    let hasMore = false;
    for (const m of conversation.messages) {
      if (m.seq <= after) continue;
      if (hits.length === limitValue) {
        hasMore = true;
        break;
      }
      scanned = m.seq;
      if (visibleTo(conversation, member, m, now) && matches(m)) hits.push(m);
    }
    return {
      body: {
        messages: hits.map((m) => messageView(app, conversation, member, m, now)),
        hasMore,
        nextCursor: String(scanned),
        indexing: false,
      },
    };
  });

  const directBetween = (a: string, b: string): string => directConversation(store.conversations, a, b, clock.iso()).id;

  // Opens (or finds) the direct conversation with another user; from a group only with a fellow member.
  router.add("POST", "/conversations", (ctx) => {
    const { user } = app.auth(ctx);
    const body = obj(ctx.body);
    const otherUserId = str(body, "otherUserId");
    if (otherUserId === user.id) throw badRequest("invalid_peer", "不能与自己建立会话");
    if (!store.users.has(otherUserId)) throw notFound("user_not_found", "用户不存在");
    if (body.groupId !== undefined) {
      const group = store.conversations.get(str(body, "groupId"));
      if (!group || group.kind !== "group" || !group.members.has(user.id)) {
        throw notFound("conversation_not_found", "会话不存在");
      }
      if (!group.members.has(otherUserId)) throw notFound("user_not_found", "该用户不在群内");
      // A group that restricts member contact opens no chat between two plain members who are not contacts.
      const plain = (id: string) => group.members.get(id)?.role === "MEMBER";
      if (group.memberContactRestricted && plain(user.id) && plain(otherUserId) && !store.contacts.get(user.id)?.has(otherUserId)) {
        throw forbidden("group_chat_not_allowed", "当前群权限或成员状态不允许发起单聊");
      }
    }
    return { body: { id: directBetween(user.id, otherUserId) } };
  });

  // The auto-delete state of one message the caller can see, with the service's time.
  router.add("GET", "/conversations/:id/message-expiry", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const messageId = ctx.query.get("messageId");
    if (messageId === null || messageId === "") throw badRequest("invalid_request", "缺少参数：messageId");
    const message = conversation.byId.get(messageId);
    if (!message || !visibleTo(conversation, member, message, clock.now())) throw notFound("message_not_found", "消息不存在");
    return { body: { retention: message.retention, expiresAt: message.expiresAt, serverNow: clock.iso() } };
  });

  // Catch-up lists, by seq after an exclusive cursor, members only (hidden conversations too).
  const catchUpPage = <T>(ctx: { query: URLSearchParams }, entries: StoredMessage[], view: (m: StoredMessage) => T) => {
    const after = seqParam(ctx.query, "afterSeq") ?? 0;
    const size = app.options.catchUpPageSize;
    const rest = entries.filter((m) => m.seq > after);
    return { messages: rest.slice(0, size).map(view), hasMore: rest.length > size };
  };

  // Messages removed for the caller: deleted for them or for everyone, or cleared from their history.
  router.add("GET", "/conversations/:id/deletions", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const removed = conversation.messages.filter((m) => m.deletedForEveryone || m.deletedFor.has(user.id) || m.seq <= member.clearedThroughSeq);
    return { body: catchUpPage(ctx, removed, (m) => ({ id: m.id, seq: String(m.seq) })) };
  });

  // Recalled messages the caller can still see, in their recalled form.
  router.add("GET", "/conversations/:id/recalls", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const now = clock.now();
    const recalled = conversation.messages.filter((m) => m.recalledAt !== null && visibleTo(conversation, member, m, now));
    return { body: catchUpPage(ctx, recalled, (m) => messageView(app, conversation, member, m, now)) };
  });

  // Every message stamped with a retention; `deleted` once deleted for everyone or expired.
  router.add("GET", "/conversations/:id/retention-state", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation } = membership(ctx.params[0]!, user.id);
    const now = clock.now();
    const stamped = conversation.messages.filter((m) => m.retentionVersion > 0 || m.expiresAt !== null || m.retention !== null);
    const page = catchUpPage(ctx, stamped, (m) => ({
      id: m.id,
      seq: String(m.seq),
      expiresAt: m.expiresAt,
      retentionVersion: String(m.retentionVersion),
      deleted: m.deletedForEveryone || (m.expiresAt !== null && Date.parse(m.expiresAt) <= now),
    }));
    return { body: { ...page, serverNow: clock.iso() } };
  });

  router.add("POST", "/conversations/:id/open-group", (ctx) => {
    const { user } = app.auth(ctx);
    const group = store.conversations.get(ctx.params[0]!);
    if (!group || group.kind !== "group" || !group.members.has(user.id)) {
      throw notFound("conversation_not_found", "会话不存在");
    }
    const peerId = obj(ctx.body ?? {}).peerId;
    if (peerId !== undefined && (typeof peerId !== "string" || !group.members.has(peerId))) {
      throw notFound("user_not_found", "该用户不在群内");
    }
    return { body: { id: group.id } };
  });
}
