// Group sharing: the share settings and registration tokens of a group
// (`/conversations/<c>/registration-link`) and the invitation they open (`/group-invitations/<token>`).
import type { RouteContext } from "../route-context.ts";
import { addMember, appendMessage, isHidden, type Conversation } from "../conversations.ts";
import { ApiError, badRequest, forbidden, notFound } from "../errors.ts";
import { obj, str, type Router } from "../http.ts";
import type { Invitation } from "../invitations.ts";
import { newMessageEnvelope, pushToMembers } from "../messaging.ts";

/** A group's members with its owner; joins past it are refused. */
export const MAX_GROUP_MEMBERS = 5_000;

export function registerInvitationRoutes(router: Router, app: RouteContext): void {
  const { store, clock } = app;
  const invitations = store.invitations;

  // Members only; anyone else is told there is no such conversation.
  const groupOf = (conversationId: string, userId: string) => {
    const conversation = store.conversations.get(conversationId);
    const member = conversation?.kind === "group" ? conversation.members.get(userId) : undefined;
    if (!conversation || !member) throw notFound("conversation_not_found", "会话不存在");
    return { conversation, member };
  };

  const settings = (conversation: Conversation, userId: string) => {
    const role = conversation.members.get(userId)?.role;
    return { enabled: invitations.sharingEnabled(conversation.id), canManage: role === "OWNER" || role === "ADMIN" };
  };

  router.add("GET", "/conversations/:id/registration-link", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation } = groupOf(ctx.params[0]!, user.id);
    return { body: settings(conversation, user.id) };
  });

  router.add("PATCH", "/conversations/:id/registration-link", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    const enabled = obj(ctx.body).enabled;
    if (typeof enabled !== "boolean") throw badRequest("invalid_request", "enabled 须为布尔值");
    if (member.role !== "OWNER" && member.role !== "ADMIN") throw forbidden("group_manager_required", "只有群主和管理员可以更改群分享设置");
    invitations.setSharing(conversation.id, enabled);
    return { body: settings(conversation, user.id) };
  });

  router.add("POST", "/conversations/:id/registration-link", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation } = groupOf(ctx.params[0]!, user.id);
    if (!invitations.sharingEnabled(conversation.id)) throw forbidden("group_sharing_disabled", "群分享已停用，无法生成邀请");
    const invitation = invitations.issue(conversation.id, user.id, clock.now() + app.options.invitationTtlSeconds * 1000);
    return { body: { token: invitation.token } };
  });

  // The token's group, or why it cannot be used: unknown 404, ended or switched off 403, expired 410.
  const usable = (token: string): { invitation: Invitation; conversation: Conversation } => {
    const invitation = invitations.get(token);
    const conversation = invitation === undefined ? undefined : store.conversations.get(invitation.conversationId);
    if (!invitation || !conversation) throw notFound("invitation_not_found", "群邀请不存在");
    if (invitation.ended || !invitations.sharingEnabled(conversation.id)) throw forbidden("group_invitation_disabled", "群聊邀请已失效");
    if (clock.now() >= invitation.expiresAt) throw new ApiError(410, "invitation_expired", "群邀请已过期");
    return { invitation, conversation };
  };

  const view = (conversation: Conversation, userId: string) => {
    const member = conversation.members.get(userId);
    const status = member ? "member" : invitations.request(conversation.id, userId) ? "pending" : "available";
    return {
      status,
      hidden: member ? isHidden(conversation, member) : false,
      id: conversation.id,
      name: conversation.name,
      avatarId: conversation.avatarId,
      memberCount: conversation.memberIds.length,
    };
  };

  const countCard = (ctx: { query: URLSearchParams }, invitation: Invitation) => {
    if (ctx.query.get("from") === "card") invitation.fromCard += 1;
  };

  router.add("GET", "/group-invitations/:token", (ctx) => {
    const { user } = app.auth(ctx);
    const { invitation, conversation } = usable(ctx.params[0]!);
    countCard(ctx, invitation);
    return { body: view(conversation, user.id) };
  });

  // Joins (or asks to join under approval); with ?restore=1 shows a hidden member's conversation again.
  router.add("POST", "/group-invitations/:token", (ctx) => {
    const { user } = app.auth(ctx);
    const { invitation, conversation } = usable(ctx.params[0]!);
    countCard(ctx, invitation);
    const member = conversation.members.get(user.id);
    if (ctx.query.get("restore") === "1") {
      if (!member) throw badRequest("not_group_member", "你还不是该群成员");
      member.hiddenThroughSeq = null;
      return { body: view(conversation, user.id) };
    }
    if (member || invitations.request(conversation.id, user.id)) return { body: view(conversation, user.id) };
    if (conversation.memberIds.length >= MAX_GROUP_MEMBERS) throw new ApiError(409, "group_too_large", "群人数已达上限");
    if (conversation.inviteApprovalRequired) {
      invitations.addRequest({ conversationId: conversation.id, userId: user.id, token: invitation.token, createdAt: clock.iso() });
      app.hub.pushContactsChanged(managers(conversation), conversation.id);
      return { body: view(conversation, user.id) };
    }
    addMember(conversation, user.id, "MEMBER");
    const notice = appendMessage(conversation, { senderUserId: user.id, senderDeviceId: null, system: true, text: `${user.displayName} 加入了群聊`, acceptedAt: clock.iso() });
    pushToMembers(app, conversation, newMessageEnvelope(app, conversation, notice));
    app.hub.pushContactsChanged(conversation.memberIds, conversation.id);
    return { body: view(conversation, user.id) };
  });
}

const managers = (conversation: Conversation): string[] =>
  [...conversation.members.values()].filter((m) => m.role === "OWNER" || m.role === "ADMIN").map((m) => m.userId);

/** Test-only: expiring a token now, and the tokens issued with how often cards opened them. */
export function registerInvitationControlRoutes(router: Router, app: RouteContext): void {
  const invitations = app.store.invitations;

  router.add("POST", "/expire-invitation", (ctx) => {
    const invitation = invitations.get(str(obj(ctx.body), "token"));
    if (!invitation) throw notFound("invitation_not_found", "群邀请不存在");
    invitation.expiresAt = app.clock.now();
    return { status: 204 };
  });

  router.add("GET", "/invitations", () => ({
    body: {
      invitations: invitations.all().map((i) => ({
        token: i.token,
        conversationId: i.conversationId,
        issuerId: i.issuerId,
        expiresAt: new Date(i.expiresAt).toISOString(),
        ended: i.ended,
        fromCard: i.fromCard,
      })),
    },
  }));
}
