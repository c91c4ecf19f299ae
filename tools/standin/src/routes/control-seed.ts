// Control API: seeding users, contacts, conversations, messages and requests, member changes
// and account deletion, for suites that script the service's state.
import type { RouteContext } from "../route-context.ts";
import { addMember, appendMessage, removeMember } from "../conversations.ts";
import { badRequest, notFound } from "../errors.ts";
import { obj, optStr, str, type Router } from "../http.ts";
import { markRead } from "../messaging.ts";
import { applySeed, SeedError } from "../seed.ts";

const SEQ = /^\d{1,15}$/;

export function registerSeedRoutes(router: Router, app: RouteContext): void {
  const { store, clock } = app;

  router.add("POST", "/seed", (ctx) => {
    const started = Date.now();
    try {
      const result = applySeed(store, ctx.body, { label: "seed", now: clock.iso() });
      return { body: { ...result, elapsedMs: Date.now() - started } };
    } catch (e) {
      if (e instanceof SeedError) throw badRequest("invalid_seed", e.message);
      throw e;
    }
  });

  // One member of one conversation: leave, join (a group's history starts anew), hide, mute, pin,
  // read (the members' own read mark, receipts included), clear.
  router.add("POST", "/members", (ctx) => {
    const body = obj(ctx.body);
    const conversation = store.conversations.get(str(body, "conversationId"));
    if (!conversation) throw notFound("conversation_not_found");
    const user = store.userByAccountNumber(str(body, "account"));
    if (!user) throw notFound("user_not_found");
    const action = str(body, "action");
    const seqText = optStr(body, "seq");
    if (seqText !== undefined && !SEQ.test(seqText)) throw badRequest("invalid_seq");
    const seq = seqText === undefined ? conversation.nextSeq : Number(seqText);
    if (action === "join") {
      if (conversation.members.has(user.id)) throw badRequest("already_member");
      const role = optStr(body, "role") ?? "MEMBER";
      if (role !== "ADMIN" && role !== "MEMBER") throw badRequest("invalid_role");
      addMember(conversation, user.id, role);
      if (conversation.kind === "group") {
        appendMessage(conversation, { senderUserId: user.id, senderDeviceId: null, system: true, text: `${user.displayName} 加入了群聊`, acceptedAt: clock.iso() });
      }
    } else {
      const member = conversation.members.get(user.id);
      if (!member) throw notFound("member_not_found");
      switch (action) {
        case "leave":
          removeMember(conversation, user.id);
          break;
        case "hide":
          member.hiddenThroughSeq = conversation.nextSeq;
          break;
        case "unhide":
          member.hiddenThroughSeq = null;
          break;
        case "mute":
        case "unmute":
          member.notificationMuted = action === "mute";
          break;
        case "pin":
          member.pinnedAt = clock.iso();
          break;
        case "unpin":
          member.pinnedAt = null;
          break;
        case "read":
          markRead(app, conversation.id, user.id, seq, null);
          break;
        case "clear":
          member.clearedThroughSeq = seq;
          break;
        case "role": {
          const role = optStr(body, "role") ?? "";
          if (role !== "OWNER" && role !== "ADMIN" && role !== "MEMBER") throw badRequest("invalid_role");
          member.role = role;
          if (role === "OWNER") conversation.ownerUserId = user.id;
          break;
        }
        case "nickname":
          member.groupNickname = optStr(body, "nickname") ?? "";
          break;
        default:
          throw badRequest("invalid_action", "actions: join, leave, hide, unhide, mute, unmute, pin, unpin, read, clear, role, nickname");
      }
    }
    const member = conversation.members.get(user.id);
    return { body: { member: member ? { ...member } : null, nextSeq: String(conversation.nextSeq) } };
  });

  // A group's restriction switches.
  router.add("POST", "/group-settings", (ctx) => {
    const body = obj(ctx.body);
    const conversation = store.conversations.get(str(body, "conversationId"));
    if (!conversation || conversation.kind !== "group") throw notFound("conversation_not_found");
    for (const key of ["memberContactRestricted", "fileSharingRestricted"] as const) {
      const value = body[key];
      if (value === undefined) continue;
      if (typeof value !== "boolean") throw badRequest("invalid_request", `${key} must be a boolean`);
      conversation[key] = value;
    }
    return { body: { memberContactRestricted: conversation.memberContactRestricted, fileSharingRestricted: conversation.fileSharingRestricted } };
  });

  // Deletes an account: its sessions end, it leaves contacts and requests; conversations stay.
  router.add("DELETE", "/users/:account", (ctx) => {
    const user = store.userByAccountNumber(ctx.params[0]!);
    if (!user) throw notFound("user_not_found");
    for (const session of app.sessions.live(user.id)) app.sessions.revoke(session);
    store.users.delete(user.id);
    store.contacts.delete(user.id);
    for (const set of store.contacts.values()) set.delete(user.id);
    store.remarks.delete(user.id);
    for (const remarks of store.remarks.values()) remarks.delete(user.id);
    for (const [id, r] of store.contactRequests) if (r.fromUserId === user.id || r.toUserId === user.id) store.contactRequests.delete(id);
    return { status: 204 };
  });
}
