import { randomUUID } from "node:crypto";
import type { RouteContext } from "../route-context.ts";
import { contactShielded, directBetween } from "../conversations.ts";
import { badRequest, conflict, forbidden, notFound } from "../errors.ts";
import { obj, optStr, str, type Router } from "../http.ts";

const MESSAGE_LIMIT = 200;
const REMARK_LIMIT = 20;
const ACCOUNT_NUMBER = /^[0-9]{3,11}$/;

export function registerContactRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  const isContact = (a: string, b: string) => store.contacts.get(a)?.has(b) ?? false;
  const pendingFrom = (from: string, to: string) =>
    [...store.contactRequests.values()].some((r) => r.fromUserId === from && r.toUserId === to && r.status === "pending");

  // The caller's contacts (never the caller), by display name, each with the caller's own remark.
  router.add("GET", "/contacts", (ctx) => {
    const { user } = app.auth(ctx);
    const contacts = [...(store.contacts.get(user.id) ?? [])]
      .filter((id) => id !== user.id)
      .flatMap((id) => {
        const other = store.users.get(id);
        if (!other) return [];
        const contact: Record<string, unknown> = {
          id: other.id,
          displayName: other.displayName,
          accountNumber: other.accountNumber,
          avatarId: other.avatarId,
          online: app.hub.isOnline(other.id),
          remark: store.remarks.get(user.id)?.get(other.id) ?? "",
        };
        if (other.username) contact.username = other.username;
        return [contact];
      })
      .sort((a, b) => ((a.displayName as string) < (b.displayName as string) ? -1 : (a.displayName as string) > (b.displayName as string) ? 1 : 0));
    return { body: { contacts } };
  });

  // Pending requests to the caller, newest first.
  router.add("GET", "/contact-requests", (ctx) => {
    const { user } = app.auth(ctx);
    if (ctx.query.get("scope") !== "incoming") throw badRequest("invalid_scope", "scope 须为 incoming");
    const incoming = [...store.contactRequests.values()]
      .filter((r) => r.toUserId === user.id && r.status === "pending")
      .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0))
      .flatMap((r) => {
        const from = store.users.get(r.fromUserId);
        if (!from) return [];
        return [
          {
            id: r.id,
            user: { id: from.id, displayName: from.displayName, avatarId: from.avatarId },
            message: r.message,
            source: r.source,
            sourceGroupName: r.sourceGroupName,
            createdAt: r.createdAt,
          },
        ];
      });
    return { body: { incoming } };
  });

  // A request to the owner of an account number, with an optional note and where it was made.
  router.add("POST", "/contact-requests", (ctx) => {
    const { user } = app.auth(ctx);
    const body = obj(ctx.body);
    const accountNumber = str(body, "accountNumber");
    const message = optStr(body, "message") ?? "";
    if ([...message].length > MESSAGE_LIMIT) throw badRequest("message_too_long", "验证留言不能超过 200 个字");
    const sourceGroupId = optStr(body, "sourceGroupId");
    const sourceDirectId = optStr(body, "sourceDirectId");
    const target = store.userByAccountNumber(accountNumber);
    if (!target) throw notFound("user_not_found", "未找到该用户");
    if (target.id === user.id) throw badRequest("cannot_add_self", "不能添加自己为联系人");
    let source = "number_search";
    let sourceGroupName = "";
    if (sourceGroupId !== undefined) {
      // Only a group the requester belongs to can be named as where the request came from.
      const group = store.conversations.get(sourceGroupId);
      const mine = group?.kind === "group" ? group.members.get(user.id) : undefined;
      if (!group || !mine) throw forbidden("forbidden", "无权以该群聊发起好友请求");
      const theirs = group.members.get(target.id);
      if (theirs && contactShielded(group, mine, theirs)) throw forbidden("group_chat_not_allowed", "当前群权限或成员状态不允许添加联系人");
      source = "group";
      sourceGroupName = group.name;
    } else if (sourceDirectId !== undefined) {
      const direct = store.conversations.get(sourceDirectId);
      if (!direct || direct.kind !== "direct" || !direct.members.has(user.id)) throw forbidden("forbidden", "无权以该会话发起好友请求");
      source = "direct_chat";
    }
    if (isContact(user.id, target.id)) throw conflict("already_contact", "对方已在联系人列表");
    if (pendingFrom(user.id, target.id)) throw conflict("request_pending", "已发送请求，等待对方处理");
    const id = randomUUID();
    store.contactRequests.set(id, {
      id,
      fromUserId: user.id,
      toUserId: target.id,
      message,
      source,
      sourceGroupName,
      createdAt: app.clock.iso(),
      status: "pending",
    });
    app.hub.pushContactsChanged([user.id, target.id]);
    return { status: 204 };
  });

  // Only the addressee answers a pending request; anyone else is told there is no such request.
  const answerable = (id: string, userId: string) => {
    const request = store.contactRequests.get(id);
    if (!request || request.toUserId !== userId || request.status !== "pending") throw notFound("request_not_found", "好友请求不存在");
    return request;
  };

  router.add("POST", "/contact-requests/:id/accept", (ctx) => {
    const { user } = app.auth(ctx);
    const request = answerable(ctx.params[0]!, user.id);
    request.status = "accepted";
    store.addContact(request.fromUserId, request.toUserId);
    const conversation = directBetween(store.conversations, request.toUserId, request.fromUserId, app.clock.iso());
    app.hub.pushContactsChanged([request.fromUserId, request.toUserId], conversation.id);
    return { body: { conversationId: conversation.id } };
  });

  router.add("POST", "/contact-requests/:id/decline", (ctx) => {
    const { user } = app.auth(ctx);
    const request = answerable(ctx.params[0]!, user.id);
    request.status = "declined";
    app.hub.pushContactsChanged([request.fromUserId, request.toUserId]);
    return { status: 204 };
  });

  // A user by account number, with whether they are a contact or already asked by the caller.
  router.add("GET", "/users/lookup", (ctx) => {
    const { user } = app.auth(ctx);
    const number = ctx.query.get("number") ?? "";
    if (!ACCOUNT_NUMBER.test(number)) throw badRequest("invalid_account_number", "请输入 3–11 位数字号码");
    const found = store.userByAccountNumber(number);
    if (!found) throw notFound("user_not_found", "未找到该用户");
    return {
      body: {
        user: {
          id: found.id,
          displayName: found.displayName,
          accountNumber: found.accountNumber,
          avatarId: found.avatarId,
          isContact: isContact(user.id, found.id),
          pendingRequest: pendingFrom(user.id, found.id),
        },
      },
    };
  });

  // The groups the caller shares with another user.
  router.add("GET", "/contacts/:id/mutual-groups", (ctx) => {
    const { user } = app.auth(ctx);
    const otherId = ctx.params[0]!;
    if (!store.users.has(otherId)) throw notFound("user_not_found", "用户不存在");
    const groups = [...store.conversations.values()]
      .filter((c) => c.kind === "group" && c.members.has(user.id) && c.members.has(otherId))
      .map((c) => ({ id: c.id, name: c.name, avatarId: c.avatarId }));
    return { body: { groups } };
  });

  // The caller's private name for a contact; "" clears it. Only the caller's own devices hear of it.
  router.add("PUT", "/contacts/:id/remark", (ctx) => {
    const { user } = app.auth(ctx);
    const otherId = ctx.params[0]!;
    const remark = str(obj(ctx.body), "remark").trim();
    if ([...remark].length > REMARK_LIMIT) throw badRequest("invalid_remark", "备注不能超过 20 个字");
    if (!isContact(user.id, otherId)) throw notFound("contact_not_found", "对方不在联系人中");
    let mine = store.remarks.get(user.id);
    if (!mine) store.remarks.set(user.id, (mine = new Map()));
    if (remark === "") mine.delete(otherId);
    else mine.set(otherId, remark);
    app.hub.pushContactsChanged([user.id]);
    return { body: { remark } };
  });
}
