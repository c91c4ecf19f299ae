// Control API: messages sent, recalled and deleted as a user through the service's own paths,
// and the history search's indexing switch.
import type { RouteContext } from "../route-context.ts";
import type { Attachment } from "../conversations.ts";
import { badRequest, notFound } from "../errors.ts";
import { acceptMessage, deleteMessage, recallMessage } from "../messaging.ts";
import { obj, optStr, str, type Router } from "../http.ts";
import { messageView } from "./conversations.ts";

export function registerMessageControlRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  const user = (id: string) => {
    if (!store.users.has(id)) throw notFound("user_not_found", "用户不存在");
    return id;
  };

  router.add("POST", "/send", (ctx) => {
    const body = obj(ctx.body);
    const userId = user(str(body, "userId"));
    const conversationId = str(body, "conversationId");
    const files = body.files ?? [];
    if (!Array.isArray(files)) throw badRequest("invalid_files", "files must be a list of attachments");
    const text = body.text ?? null;
    if (text !== null && typeof text !== "string") throw badRequest("invalid_text");
    const message = acceptMessage(app, conversationId, {
      senderUserId: userId,
      senderDeviceId: optStr(body, "deviceId") ?? store.devicesOf(userId)[0]?.id ?? null,
      text,
      files: files as Attachment[],
      ...(body.quoteMessageId !== undefined ? { quoteMessageId: str(body, "quoteMessageId") } : {}),
    });
    const conversation = store.conversations.get(conversationId)!;
    return { body: { message: messageView(app, conversation, conversation.members.get(userId)!, message, app.clock.now()) } };
  });

  router.add("POST", "/recall", (ctx) => {
    const body = obj(ctx.body);
    recallMessage(app, str(body, "conversationId"), user(str(body, "userId")), str(body, "messageId"));
    return { status: 204 };
  });

  router.add("POST", "/delete", (ctx) => {
    const body = obj(ctx.body);
    deleteMessage(app, str(body, "conversationId"), user(str(body, "userId")), str(body, "messageId"), optStr(body, "scope") ?? "EVERYONE");
    return { status: 204 };
  });

  const held = (conversationId: string, messageId: string) => {
    const conversation = store.conversations.get(conversationId);
    const message = conversation?.byId.get(messageId);
    if (!conversation || !message) throw notFound("message_not_found", "消息不存在");
    return { conversation, message };
  };

  // Pins a message for everyone in its sender's name (or takes its shared pins off).
  router.add("POST", "/pin", (ctx) => {
    const body = obj(ctx.body);
    const { conversation, message } = held(str(body, "conversationId"), str(body, "messageId"));
    const pinned = body.pinned ?? true;
    if (typeof pinned !== "boolean") throw badRequest("invalid_request", "pinned must be a boolean");
    const shared = store.pins.ofMessage(conversation.id, message.id).filter((p) => p.scope === "EVERYONE");
    if (!pinned) for (const pin of shared) store.pins.remove(pin.id);
    else if (shared.length === 0) {
      store.pins.add({ conversationId: conversation.id, messageId: message.id, scope: "EVERYONE", actorUserId: message.senderUserId, createdAt: app.clock.iso(), anchorSeq: conversation.nextSeq });
    }
    return { status: 204 };
  });

  // Finishes the upload of a placeholder file message: its first file gets an id and its chunks.
  router.add("POST", "/finish-placeholder", (ctx) => {
    const body = obj(ctx.body);
    const { message } = held(str(body, "conversationId"), str(body, "messageId"));
    const file = message.files[0];
    if (!file || file.id !== "") throw badRequest("not_a_placeholder", "the message has no placeholder file");
    file.id = store.newFileId();
    file.chunkCount = Math.max(1, Math.ceil(Number(file.size) / file.chunkSize));
    return { body: { fileId: file.id } };
  });

  router.add("PUT", "/search-indexing", (ctx) => {
    const indexing = obj(ctx.body).indexing;
    if (typeof indexing !== "boolean") throw badRequest("invalid_request", "indexing must be a boolean");
    app.searchIndexing = indexing;
    return { status: 204 };
  });
}
