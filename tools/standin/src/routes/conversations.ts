import { randomUUID } from "node:crypto";
import type { App } from "../app.ts";
import { badRequest, notFound } from "../errors.ts";
import { obj, str, type Router } from "../http.ts";

export function registerConversationRoutes(router: Router, app: App): void {
  const { store } = app;

  const directBetween = (a: string, b: string): string => {
    for (const c of store.conversations.values()) {
      if (c.kind === "direct" && c.memberIds.length === 2 && c.memberIds.includes(a) && c.memberIds.includes(b)) return c.id;
    }
    const id = randomUUID();
    store.conversations.set(id, { id, kind: "direct", name: "", avatarId: 0, memberIds: [a, b] });
    return id;
  };

  // Opens (or finds) the direct conversation with another user; from a group only with a fellow member.
  router.add("POST", "/conversations", (ctx) => {
    const { user } = app.auth(ctx);
    const body = obj(ctx.body);
    const otherUserId = str(body, "otherUserId");
    if (otherUserId === user.id) throw badRequest("invalid_peer", "不能与自己建立会话");
    if (!store.users.has(otherUserId)) throw notFound("user_not_found", "用户不存在");
    if (body.groupId !== undefined) {
      const group = store.conversations.get(str(body, "groupId"));
      if (!group || group.kind !== "group" || !group.memberIds.includes(user.id)) {
        throw notFound("conversation_not_found", "会话不存在");
      }
      if (!group.memberIds.includes(otherUserId)) throw notFound("user_not_found", "该用户不在群内");
    }
    return { body: { id: directBetween(user.id, otherUserId) } };
  });

  router.add("POST", "/conversations/:id/open-group", (ctx) => {
    const { user } = app.auth(ctx);
    const group = store.conversations.get(ctx.params[0]!);
    if (!group || group.kind !== "group" || !group.memberIds.includes(user.id)) {
      throw notFound("conversation_not_found", "会话不存在");
    }
    const peerId = obj(ctx.body ?? {}).peerId;
    if (peerId !== undefined && (typeof peerId !== "string" || !group.memberIds.includes(peerId))) {
      throw notFound("user_not_found", "该用户不在群内");
    }
    return { body: { id: group.id } };
  });
}
