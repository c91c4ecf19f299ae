// Message retention settings of the caller: per contact ("CONTACT" + user id) or group ("GROUP" +
// conversation id); a set value stamps the caller's new messages there, `/history` the earlier ones.
import type { RouteContext } from "../route-context.ts";
import type { Conversation } from "../conversations.ts";
import { badRequest, notFound } from "../errors.ts";
import { obj, type Router } from "../http.ts";
import { applyRetentionToHistory, RETENTION_VALUES, retentionKey } from "../messaging.ts";

type Kind = "CONTACT" | "GROUP";

export function registerRetentionRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  /** The conversation the setting governs; 404 unless the target is the caller's contact or group. */
  const target = (userId: string, kindText: string, id: string): { kind: Kind; conversation: Conversation | null } => {
    if (kindText === "CONTACT") {
      if (!store.contacts.get(userId)?.has(id)) throw notFound("contact_not_found", "联系人不存在");
      const direct = [...store.conversations.values()].find((c) => c.kind === "direct" && c.fileAssistantOf === null && c.members.has(userId) && c.members.has(id));
      return { kind: "CONTACT", conversation: direct ?? null };
    }
    if (kindText === "GROUP") {
      const group = store.conversations.get(id);
      if (!group || group.kind !== "group" || !group.members.has(userId)) throw notFound("conversation_not_found", "会话不存在");
      return { kind: "GROUP", conversation: group };
    }
    throw notFound("not_found", "接口不存在");
  };

  const value = (body: unknown): string => {
    const retention = obj(body ?? {}).retention;
    if (typeof retention !== "string" || !(RETENTION_VALUES as readonly string[]).includes(retention)) {
      throw badRequest("invalid_retention", `retention: ${RETENTION_VALUES.join(", ")}`);
    }
    return retention;
  };

  router.add("GET", "/message-retention/:kind/:id", (ctx) => {
    const { user } = app.auth(ctx);
    const { kind } = target(user.id, ctx.params[0]!, ctx.params[1]!);
    return { body: { retention: store.retentionSettings.get(retentionKey(user.id, kind, ctx.params[1]!)) ?? null } };
  });

  router.add("PUT", "/message-retention/:kind/:id", (ctx) => {
    const { user } = app.auth(ctx);
    const { kind } = target(user.id, ctx.params[0]!, ctx.params[1]!);
    const retention = value(ctx.body);
    store.retentionSettings.set(retentionKey(user.id, kind, ctx.params[1]!), retention);
    return { body: { retention } };
  });

  router.add("POST", "/message-retention/:kind/:id/history", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation } = target(user.id, ctx.params[0]!, ctx.params[1]!);
    const retention = value(ctx.body);
    const appliedCount = conversation ? applyRetentionToHistory(app, conversation, user.id, retention) : 0;
    return { body: { appliedCount } };
  });
}
