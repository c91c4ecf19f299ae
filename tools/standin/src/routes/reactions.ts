// Reactions: the snapshot of up to 100 messages and setting one reaction (never a toggle, so a
// repeat is harmless); a real change goes out as a REACTIONS receipt to every member's devices.
import type { RouteContext } from "../route-context.ts";
import { visibleTo, type Conversation, type Member, type StoredMessage } from "../conversations.ts";
import { badRequest, notFound } from "../errors.ts";
import { bool, obj, str, type Router } from "../http.ts";
import { membership as memberOf, notifyChange } from "../messaging.ts";

const QUERY_LIMIT = 100;

/** The twenty emoji a reaction may carry. */
export const REACTION_EMOJIS: readonly string[] = [
  "\u2764\uFE0F", "\u{1F44D}", "\u{1F44E}", "\u{1F525}", "\u{1F389}", "\u{1F44F}", "\u{1F602}", "\u{1F631}", "\u{1F62D}", "\u{1F4A9}",
  "\u{1F601}", "\u{1F914}", "\u{1F60D}", "\u{1FAE1}", "\u{1F64F}", "\u{1F91D}", "\u{1F4AF}", "\u{1F929}", "\u{1F970}", "\u{1F622}",
];

export function registerReactionRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  const membership = (conversationId: string, userId: string) => memberOf(app, conversationId, userId);

  const reactable = (conversation: Conversation, member: Member, m: StoredMessage | undefined): m is StoredMessage =>
    m !== undefined && m.recalledAt === null && visibleTo(conversation, member, m, app.clock.now());

  router.add("POST", "/conversations/:id/reactions/query", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const ids = obj(ctx.body).messageIds;
    if (!Array.isArray(ids) || ids.some((id) => typeof id !== "string")) throw badRequest("invalid_request", "缺少或无效的字段：messageIds");
    if (ids.length > QUERY_LIMIT) throw badRequest("too_many_messages", "一次最多查询 100 条消息");
    const reply: Record<string, { emoji: string; count: number; mine: boolean }[]> = {};
    for (const id of ids as string[]) {
      if (reactable(conversation, member, conversation.byId.get(id))) reply[id] = store.reactions.rows(id, user.id);
    }
    return { body: reply };
  });

  router.add("PUT", "/conversations/:id/reactions", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const body = obj(ctx.body);
    const messageId = str(body, "messageId");
    const emoji = str(body, "emoji", "invalid_reaction");
    const selected = bool(body, "selected");
    if (!REACTION_EMOJIS.includes(emoji)) throw badRequest("invalid_reaction", "不支持的表情回应");
    if (!reactable(conversation, member, conversation.byId.get(messageId))) throw notFound("message_not_found", "消息不存在");
    if (store.reactions.set(messageId, emoji, user.id, selected)) notifyChange(app, conversation, "REACTIONS", messageId);
    return { body: { ok: true } };
  });
}
