// Groups: creation, the whole-group and per-member mutes, settings, the own nickname, adding and
// removing members, managers, join approvals, owner transfer, leaving and dissolving. Every route
// under a conversation is for its members only (404 otherwise); each right is checked against the
// shared permission table. Joins and mutes post service notices; roster, role and setting changes
// go out as `contacts_changed` with the group's id.
import type { RouteContext } from "../route-context.ts";
import { fromB64 } from "../b64.ts";
import { addMember, newConversation, removeMember, type Conversation, type Member, type Role } from "../conversations.ts";
import { badRequest, conflict, forbidden, notFound } from "../errors.ts";
import { groupActionAllowed, requireGroupRight, type GroupAction, type GroupTarget } from "../group-rights.ts";
import { bool, obj, str, type Router } from "../http.ts";
import { jpegFrameSize } from "../jpeg.ts";
import { membership, postNotice } from "../messaging.ts";
import { builtinAvatarIndex } from "../model.ts";

export const GROUP_LIMIT = 5_000;
const AVATAR_LIMIT = 131_072;
const NICKNAME_LIMIT = 20;
const PERMANENT = "9999-12-31T23:59:59.999Z";
/** The durations a mute may take (seconds; −1 permanent, 0 lifts it). */
export const MUTE_SECONDS = [0, 3_600, 21_600, 86_400, 604_800, -1] as const;

// The group-name rule of the interface: no line breaks or control characters (the two joiners
// allowed), 2 to 32 visible grapheme clusters after trimming.
const NAME_REFUSED = /[\p{Cc}\p{Zl}\p{Zp}]|(?![\u200C\u200D])\p{Cf}/u;
const INVISIBLE = /^[\s\p{Default_Ignorable_Code_Point}\p{M}]*$/u;
const segmenter = new Intl.Segmenter("zh-CN", { granularity: "grapheme" });

export function groupNameProblem(name: string): boolean {
  if (NAME_REFUSED.test(name)) return true;
  const visible = [...segmenter.segment(name.trim())].filter((s) => !INVISIBLE.test(s.segment)).length;
  return visible < 2 || visible > 32;
}

function muteDuration(body: Record<string, unknown>): number {
  const value = body.durationSeconds;
  if (typeof value !== "number" || !(MUTE_SECONDS as readonly number[]).includes(value)) {
    throw badRequest("invalid_duration", "禁言时长须为 0、3600、21600、86400、604800 或 -1 秒");
  }
  return value;
}

const muteEnd = (seconds: number, nowMs: number): string | null =>
  seconds === 0 ? null : seconds < 0 ? PERMANENT : new Date(nowMs + seconds * 1000).toISOString();

/** "1 小时", "6 小时", "1 天", "7 天". */
const durationText = (seconds: number): string => (seconds >= 86_400 ? `${seconds / 86_400} 天` : `${seconds / 3_600} 小时`);

export function registerGroupRoutes(router: Router, app: RouteContext): void {
  const { store, clock } = app;

  /** The group and the caller's membership; 404 for a non-member or a conversation that is no group. */
  const groupOf = (conversationId: string, userId: string): { conversation: Conversation; member: Member } => {
    const found = membership(app, conversationId, userId);
    if (found.conversation.kind !== "group") throw notFound("conversation_not_found", "会话不存在");
    return found;
  };

  const targetOf = (conversation: Conversation, viewer: Member, userId: string): { target: Member; as: GroupTarget } => {
    const target = conversation.members.get(userId);
    if (!target) throw notFound("member_not_found", "该用户不在群内");
    return { target, as: target.userId === viewer.userId ? "self" : target.role };
  };

  const nameIn = (conversation: Conversation, userId: string): string => memberName(app, conversation, userId);

  const actorWord = (member: Member) => (member.role === "OWNER" ? "群主" : "管理员");

  /** Tells the members (and anyone who just left) that the group's roster or settings changed. */
  const announce = (conversation: Conversation, alsoUserIds: string[] = []) =>
    app.hub.pushContactsChanged([...conversation.memberIds, ...alsoUserIds], conversation.id);

  const isContact = (a: string, b: string) => store.contacts.get(a)?.has(b) ?? false;

  const userIdList = (body: Record<string, unknown>, key: string): string[] => {
    const value = body[key];
    if (!Array.isArray(value) || value.some((id) => typeof id !== "string" || id === "")) throw badRequest("invalid_request", `缺少或无效的字段：${key}`);
    return [...new Set(value as string[])];
  };

  router.add("POST", "/conversations/groups", (ctx) => {
    const { user } = app.auth(ctx);
    const body = obj(ctx.body);
    const name = str(body, "name").trim();
    if (groupNameProblem(name)) throw badRequest("invalid_group_name", "群名称须为 2～32 个可见字符（首尾空白不计）");
    const avatarId = body.avatarId;
    if (typeof avatarId !== "number" || !Number.isInteger(avatarId) || avatarId < 1 || avatarId > 9) throw badRequest("invalid_avatar", "群头像无效");
    const invited = userIdList(body, "memberUserIds").filter((id) => id !== user.id);
    if (invited.length === 0) throw badRequest("members_required", "请至少选择一位联系人");
    if (invited.some((id) => !store.users.has(id) || !isContact(user.id, id))) throw forbidden("contact_required", "只能邀请自己的联系人");
    if (invited.length + 1 > GROUP_LIMIT) throw conflict("group_too_large", "群人数已达上限");
    const conversation = newGroup(app, name, avatarId);
    addMember(conversation, user.id, "OWNER");
    for (const id of invited) addMember(conversation, id, "MEMBER");
    for (const id of invited) welcome(app, conversation, id);
    announce(conversation);
    return { body: { id: conversation.id } };
  });

  // The whole-group mute: any member may read it, managers set it (plain members are held by it).
  router.add("GET", "/conversations/:id/mute", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation } = groupOf(ctx.params[0]!, user.id);
    return { body: { mutedUntil: activeMute(conversation.mutedUntil, clock.now()) } };
  });

  router.add("PUT", "/conversations/:id/mute", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    requireGroupRight(member.role, "self", "settings");
    const seconds = muteDuration(obj(ctx.body));
    conversation.mutedUntil = muteEnd(seconds, clock.now());
    const said = seconds === 0 ? "解除了全群禁言" : seconds < 0 ? "开启了永久全群禁言" : `开启了全群禁言，时长 ${durationText(seconds)}`;
    postNotice(app, conversation, user.id, `${actorWord(member)}${said}`);
    announce(conversation);
    return { body: { mutedUntil: conversation.mutedUntil } };
  });

  // One setting at a time: the approval switch is the owner's, the rest the managers'.
  router.add("PATCH", "/conversations/:id/group", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    const body = obj(ctx.body);
    const fields = ["memberContactRestricted", "fileSharingRestricted", "inviteApprovalRequired", "name", "avatarId", "avatarJpeg"].filter((k) => body[k] !== undefined);
    if (fields.length !== 1) throw badRequest("invalid_request", "每次只能修改一项群设置");
    const field = fields[0]!;
    const right: GroupAction = field === "inviteApprovalRequired" ? "approval" : field === "name" ? "rename" : "settings";
    requireGroupRight(member.role, "self", right);
    let reply: Record<string, unknown>;
    if (field === "memberContactRestricted" || field === "fileSharingRestricted" || field === "inviteApprovalRequired") {
      conversation[field] = bool(body, field);
      reply = { [field]: conversation[field] };
    } else if (field === "name") {
      const name = str(body, "name").trim();
      if (groupNameProblem(name)) throw badRequest("invalid_group_name", "群名称须为 2～32 个可见字符（首尾空白不计）");
      conversation.name = name;
      reply = { name };
    } else if (field === "avatarId") {
      const id = body.avatarId;
      const builtin = typeof id === "number" && Number.isInteger(id) && id >= 1 && id <= 9;
      if (!builtin && !(typeof id === "number" && store.avatarOwners.get(id) === conversation.id)) throw badRequest("invalid_avatar", "群头像无效");
      conversation.avatarId = id as number;
      reply = { avatarId: conversation.avatarId };
    } else {
      const jpeg = typeof body.avatarJpeg === "string" ? fromB64(body.avatarJpeg) : null;
      if (jpeg && jpeg.length > AVATAR_LIMIT) throw badRequest("avatar_too_large", "群头像须为不超过 128 KB 的 JPEG 图片");
      if (!jpeg || jpegFrameSize(jpeg) === null) throw badRequest("invalid_avatar", "群头像须为不超过 128 KB 的 JPEG 图片");
      const fallback = Math.min(9, builtinAvatarIndex(conversation.avatarId));
      conversation.avatarId = store.newAvatar(jpeg, "group", fallback, conversation.id);
      reply = { avatarId: conversation.avatarId };
    }
    announce(conversation);
    return { body: reply };
  });

  router.add("PUT", "/conversations/:id/members/me/nickname", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    const nickname = str(obj(ctx.body), "nickname").trim();
    if ([...nickname].length > NICKNAME_LIMIT || /[\p{Cc}\p{Zl}\p{Zp}]/u.test(nickname)) throw badRequest("invalid_nickname", "群昵称最多 20 个字，且不能包含换行");
    member.groupNickname = nickname;
    announce(conversation);
    return { body: { nickname } };
  });

  // Adds the caller's contacts; a plain member's invitation waits for a manager while approval is required.
  router.add("POST", "/conversations/:id/members", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    const ids = userIdList(obj(ctx.body), "userIds");
    if (ids.length === 0) throw badRequest("invalid_request", "缺少或无效的字段：userIds");
    if (ids.some((id) => !store.users.has(id) || !isContact(user.id, id))) throw forbidden("contact_required", "只能邀请自己的联系人");
    const fresh = ids.filter((id) => !conversation.members.has(id));
    const pending = conversation.inviteApprovalRequired && member.role === "MEMBER";
    if (pending) {
      for (const id of fresh) {
        if (!conversation.pendingMembers.some((p) => p.userId === id)) conversation.pendingMembers.push({ userId: id, inviterId: user.id });
      }
    } else {
      if (conversation.memberIds.length + fresh.length > GROUP_LIMIT) throw conflict("group_too_large", "群人数已达上限");
      for (const id of fresh) addMember(conversation, id, "MEMBER");
      conversation.pendingMembers = conversation.pendingMembers.filter((p) => !fresh.includes(p.userId));
      for (const id of fresh) welcome(app, conversation, id);
    }
    announce(conversation);
    return { body: { pending } };
  });

  router.add("DELETE", "/conversations/:id/members/:uid", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    const { target, as } = targetOf(conversation, member, ctx.params[1]!);
    requireGroupRight(member.role, as, "remove");
    removeMember(conversation, target.userId);
    announce(conversation, [target.userId]);
    return { status: 204 };
  });

  router.add("PUT", "/conversations/:id/members/:uid/mute", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    const { target, as } = targetOf(conversation, member, ctx.params[1]!);
    requireGroupRight(member.role, as, "mute");
    const seconds = muteDuration(obj(ctx.body));
    target.mutedUntil = muteEnd(seconds, clock.now());
    const said = seconds === 0 ? "解除禁言" : seconds < 0 ? "永久禁言" : `禁言 ${durationText(seconds)}`;
    postNotice(app, conversation, target.userId, `${nameIn(conversation, target.userId)} 被${actorWord(member)}${said}`);
    announce(conversation);
    return { body: { mutedUntil: target.mutedUntil } };
  });

  // Hands the group to a manager; the old owner becomes a plain member.
  router.add("POST", "/conversations/:id/owner", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    const { target, as } = targetOf(conversation, member, str(obj(ctx.body), "userId"));
    requireGroupRight(member.role, as, "transfer");
    target.role = "OWNER";
    member.role = "MEMBER";
    conversation.ownerUserId = target.userId;
    announce(conversation);
    return { status: 204 };
  });

  router.add("PATCH", "/conversations/:id/admins", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    const body = obj(ctx.body);
    const { target, as } = targetOf(conversation, member, str(body, "userId"));
    const admin = bool(body, "admin");
    requireGroupRight(member.role, as, admin ? "appoint" : "revoke");
    target.role = admin ? "ADMIN" : "MEMBER";
    announce(conversation);
    return { body: { role: target.role } };
  });

  router.add("POST", "/conversations/:id/join-requests", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    requireGroupRight(member.role, "self", "settings");
    const body = obj(ctx.body);
    const userId = str(body, "userId");
    const approve = bool(body, "approve");
    const at = conversation.pendingMembers.findIndex((p) => p.userId === userId);
    if (at < 0) throw notFound("join_request_not_found", "入群申请不存在或已处理");
    if (approve) {
      if (conversation.memberIds.length + 1 > GROUP_LIMIT) throw conflict("group_too_large", "群人数已达上限");
      conversation.pendingMembers.splice(at, 1);
      if (!conversation.members.has(userId)) {
        addMember(conversation, userId, "MEMBER");
        welcome(app, conversation, userId);
      }
    } else {
      conversation.pendingMembers.splice(at, 1);
    }
    announce(conversation);
    return { status: 204 };
  });

  router.add("POST", "/conversations/:id/leave", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    requireGroupRight(member.role, "self", "leave");
    removeMember(conversation, user.id);
    announce(conversation, [user.id]);
    return { status: 204 };
  });

  router.add("DELETE", "/conversations/:id", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = groupOf(ctx.params[0]!, user.id);
    requireGroupRight(member.role, "self", "dissolve");
    const former = [...conversation.memberIds];
    store.conversations.delete(conversation.id);
    app.hub.pushContactsChanged(former, conversation.id);
    return { status: 204 };
  });
}

/** The group nickname, else the user's name. */
const memberName = (app: RouteContext, conversation: Conversation, userId: string): string =>
  conversation.members.get(userId)?.groupNickname || app.store.users.get(userId)?.displayName || "";

/** The notice "欢迎<name>入群" for a new member, however they joined. */
export const welcome = (app: RouteContext, conversation: Conversation, userId: string) =>
  postNotice(app, conversation, userId, `欢迎${memberName(app, conversation, userId)}入群`);

function newGroup(app: RouteContext, name: string, avatarId: number): Conversation {
  const conversation = newConversation({ kind: "group", name, avatarId, createdAt: app.clock.iso() });
  app.store.conversations.set(conversation.id, conversation);
  return conversation;
}

/** A mute still in force, else null. */
export const activeMute = (until: string | null | undefined, nowMs: number): string | null =>
  typeof until === "string" && Date.parse(until) > nowMs ? until : null;

/** Whether a member may see the group's pending invitations (managers). */
export const seesPendingMembers = (role: Role): boolean => groupActionAllowed(role, "self", "settings");
