// Pinned messages: the pins and pin events a member sees in a seq window, and pinning or
// unpinning (EVERYONE by the conversation's managers, SELF by anyone for themself). A change goes
// out as a PINS receipt to every member (EVERYONE) or to the actor's own devices (SELF).
import type { RouteContext } from "../route-context.ts";
import { visibleTo, type Conversation, type Member } from "../conversations.ts";
import { badRequest, forbidden, notFound } from "../errors.ts";
import { bool, obj, optStr, str, type Router } from "../http.ts";
import { membership as memberOf, notifyChange } from "../messaging.ts";
import type { PinScope, StoredPin } from "../pins.ts";
import { messageView } from "./conversations.ts";

/** Who may pin for everyone: any member of a direct conversation, in groups the owner and admins; never in the file assistant. */
function mayPinForEveryone(conversation: Conversation, member: Member): boolean {
  if (conversation.fileAssistantOf !== null) return false;
  if (conversation.kind === "direct") return true;
  return conversation.ownerUserId === member.userId || member.role === "OWNER" || member.role === "ADMIN";
}

function seqParam(value: string | null, name: string): number | null {
  if (value === null || value === "") return null;
  if (!/^\d{1,15}$/.test(value)) throw badRequest("invalid_request", `无效的参数：${name}`);
  return Number(value);
}

export function registerPinRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  const membership = (conversationId: string, userId: string) => memberOf(app, conversationId, userId);

  const actorName = (pin: StoredPin) => store.users.get(pin.actorUserId)?.displayName ?? "";

  router.add("GET", "/conversations/:id/pins", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const after = seqParam(ctx.query.get("afterSeq"), "afterSeq") ?? 0;
    const before = seqParam(ctx.query.get("beforeSeq"), "beforeSeq");
    const now = app.clock.now();
    const shown = store.pins.visibleTo(conversation.id, user.id).flatMap((pin) => {
      const message = conversation.byId.get(pin.messageId);
      return message && message.recalledAt === null && visibleTo(conversation, member, message, now) ? [{ pin, message }] : [];
    });
    const pins = shown.map(({ pin, message }) => ({ id: pin.id, scope: pin.scope, actorUserId: pin.actorUserId, actorName: actorName(pin), message: messageView(app, conversation, member, message, now) }));
    const events = shown
      .filter(({ pin }) => pin.anchorSeq >= after && (before === null || pin.anchorSeq <= before))
      .map(({ pin, message }) => ({ id: pin.eventId, pinId: pin.id, anchorSeq: String(pin.anchorSeq), createdAt: pin.createdAt, actorName: actorName(pin), message: messageView(app, conversation, member, message, now) }));
    return { body: { pins, events } };
  });

  router.add("POST", "/conversations/:id/pins", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const body = obj(ctx.body);
    const messageId = str(body, "messageId");
    const scope = str(body, "scope", "invalid_scope");
    const remove = bool(body, "remove");
    const pinId = optStr(body, "pinId");
    if (scope !== "SELF" && scope !== "EVERYONE") throw badRequest("invalid_scope", "无效的参数：scope");
    if (scope === "EVERYONE" && !mayPinForEveryone(conversation, member)) throw forbidden("message_pin_forbidden", "无权修改共享置顶");
    const message = conversation.byId.get(messageId);
    if (!message || message.recalledAt !== null || !visibleTo(conversation, member, message, app.clock.now())) throw notFound("message_not_found", "消息不存在");
    // The pins this change is about: the one named, else the scope's pins of the message (SELF ones only the caller's own).
    const of_scope = store.pins.ofMessage(conversation.id, messageId).filter((p) => p.scope === scope && (scope === "EVERYONE" || p.actorUserId === user.id));
    if (remove) {
      const targets = pinId === undefined ? of_scope : of_scope.filter((p) => p.id === pinId);
      if (pinId !== undefined && targets.length === 0) {
        const other = store.pins.get(pinId);
        if (other && other.scope === "SELF" && other.actorUserId !== user.id) throw forbidden("message_pin_forbidden", "只能取消自己的置顶");
      }
      for (const pin of targets) store.pins.remove(pin.id);
      if (targets.length === 0) return { status: 204 };
    } else {
      // Pinning again renews the pin: the earlier one of the scope gives way.
      for (const pin of of_scope) store.pins.remove(pin.id);
      store.pins.add({ conversationId: conversation.id, messageId, scope: scope as PinScope, actorUserId: user.id, createdAt: app.clock.iso(), anchorSeq: conversation.nextSeq });
    }
    notifyChange(app, conversation, "PINS", messageId, scope === "SELF" ? user.id : null);
    return { status: 204 };
  });
}
