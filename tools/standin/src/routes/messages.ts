// Members' writes on messages: sending text (idempotent per sender and client message id),
// forwarding files, recalling, deleting, and the updates of placeholder attachments. Accepting,
// recalling and deleting go through the one messaging module with its fan-out.
import type { RouteContext } from "../route-context.ts";
import { visibleTo, type Attachment, type Conversation, type Member, type StoredMessage } from "../conversations.ts";
import { badRequest, conflict, forbidden, notFound } from "../errors.ts";
import { obj, str, type Router } from "../http.ts";
import { acceptMessage, deleteMessage, membership as memberOf, recallMessage, refuseMutedSender } from "../messaging.ts";
import { messageView } from "./conversations.ts";
import { canReadFile } from "../file-access.ts";
import { acceptUploadPost, logMessagePost, reportUpload } from "./upload-messages.ts";

const TEXT_LIMIT = 16_384;
const FORWARD_FILE_LIMIT = 20;
const UPDATE_ID_LIMIT = 100;
const RECALL_WINDOW_MS = 120_000;
const MEDIA = /^(image|audio|video)\//;

export function registerMessageRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  const membership = (conversationId: string, userId: string) => memberOf(app, conversationId, userId);

  /** A forwarded file as an attachment of the new message: the copy a message of the sender's conversations carries, else the stored file. */
  const forwardedFile = (userId: string, fileId: string): Attachment => {
    const file = store.files.get(fileId);
    if (file && !canReadFile(store, fileId, userId, app.clock.now())) throw notFound("file_not_found", "文件不存在");
    if (file && !file.fileKey) throw conflict("file_key_migration_pending", "文件密钥等待迁移");
    let carried: Attachment | undefined;
    for (const conversation of store.conversations.values()) {
      if (!conversation.members.has(userId)) continue;
      carried = conversation.messages.flatMap((m) => m.files).find((f) => f.id === fileId);
      if (carried) break;
    }
    if (carried) return { ...carried, keyEnvelopes: [...carried.keyEnvelopes] };
    if (!file) throw notFound("file_not_found", "文件不存在");
    return {
      id: file.id,
      conversationId: file.conversationId,
      filename: file.filename,
      size: file.size,
      mime: file.mime,
      chunkSize: file.chunkSize,
      chunkCount: file.chunkCount,
      blake3: "",
      noncePrefix: file.noncePrefix.toString("base64"),
      encryptionVersion: file.encryptionVersion,
      voiceDurationMs: 0,
      imageWidth: 0,
      imageHeight: 0,
      imagePreview: "",
      keyEnvelopes: [],
    };
  };

  const view = (conversation: Conversation, member: Member, m: StoredMessage) => messageView(app, conversation, member, m, app.clock.now());

  router.add("POST", "/conversations/:id/messages", (ctx) => {
    const { user, session } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const body = obj(ctx.body);
    const clientMessageId = str(body, "clientMessageId", "invalid_client_message_id");
    if (clientMessageId === "" || clientMessageId.length > 128) throw badRequest("invalid_client_message_id", "缺少或无效的字段：clientMessageId");
    refuseMutedSender(app, conversation, member);
    const uploaded = acceptUploadPost(app, { userId: user.id, deviceId: session.deviceId, conversation, member, clientMessageId, body });
    if (uploaded) return { body: { message: view(conversation, member, uploaded) } };
    const text = str(body, "text", "invalid_text");
    if (text.length > TEXT_LIMIT) throw badRequest("text_too_long", "缺少或无效的字段：text");
    const quoteId = body.quoteMessageId ?? undefined;
    if (quoteId !== undefined && (typeof quoteId !== "string" || quoteId === "")) throw badRequest("invalid_request", "无效的字段：quoteMessageId");
    const fileIds = body.forwardFileIds ?? [];
    if (!Array.isArray(fileIds) || fileIds.some((id) => typeof id !== "string")) throw badRequest("invalid_request", "无效的字段：forwardFileIds");
    if (fileIds.length > FORWARD_FILE_LIMIT) throw badRequest("too_many_files", "无效的字段：forwardFileIds");
    const images = body.images ?? [];
    if (!Array.isArray(images)) throw badRequest("invalid_request", "无效的字段：images");

    logMessagePost(app, { userId: user.id, conversationId: conversation.id, clientMessageId, kind: "text", fileIds: fileIds as string[] });
    // A repeat of an accepted send answers the stored message and sends no second notice.
    const held = conversation.messages.find((m) => m.senderUserId === user.id && m.clientMessageId === clientMessageId);
    if (held) return { body: { message: view(conversation, member, held) } };

    if (quoteId !== undefined) {
      const target = conversation.byId.get(quoteId);
      if (!target || target.recalledAt !== null || !visibleTo(conversation, member, target, app.clock.now())) {
        throw badRequest("quote_unavailable", "引用的消息不可用");
      }
    }
    const files = (fileIds as string[]).map((id) => forwardedFile(user.id, id));
    if (conversation.kind === "group" && conversation.fileSharingRestricted && member.role === "MEMBER" && files.some((f) => !MEDIA.test(f.mime))) {
      throw forbidden("group_file_sharing_restricted", "本群仅允许普通成员分享图片、音频和视频");
    }
    for (const entry of images) {
      const image = obj(entry);
      const file = files.find((f) => f.id === image.fileId);
      if (!file) throw badRequest("invalid_request", "无效的字段：images");
      if (typeof image.imageWidth === "number") file.imageWidth = image.imageWidth;
      if (typeof image.imageHeight === "number") file.imageHeight = image.imageHeight;
      if (typeof image.imagePreview === "string") file.imagePreview = image.imagePreview;
    }
    const message = acceptMessage(app, conversation.id, {
      senderUserId: user.id,
      senderDeviceId: session.deviceId,
      clientMessageId,
      text,
      files,
      ...(quoteId !== undefined ? { quoteMessageId: quoteId } : {}),
    });
    return { body: { message: view(conversation, member, message) } };
  });

  router.add("POST", "/conversations/:id/recall", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const messageId = str(obj(ctx.body), "messageId");
    const target = conversation.byId.get(messageId);
    if (!target || target.senderUserId !== user.id || !visibleTo(conversation, member, target, app.clock.now())) {
      throw notFound("message_not_found", "消息不存在");
    }
    if (target.recalledAt === null && app.clock.now() - Date.parse(target.acceptedAt) >= RECALL_WINDOW_MS) {
      throw badRequest("recall_window_expired", "消息已超过可撤回时间");
    }
    const message = recallMessage(app, conversation.id, user.id, messageId);
    return { body: { message: view(conversation, member, message) } };
  });

  router.add("POST", "/conversations/:id/delete", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const body = obj(ctx.body);
    const messageId = str(body, "messageId");
    const scope = str(body, "scope", "invalid_scope");
    const target = conversation.byId.get(messageId);
    if (!target || !visibleTo(conversation, member, target, app.clock.now())) throw notFound("message_not_found", "消息不存在");
    deleteMessage(app, conversation.id, user.id, messageId, scope);
    return { status: 204 };
  });

  router.add("PATCH", "/conversations/:id/attachment-upload", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation } = membership(ctx.params[0]!, user.id);
    reportUpload(conversation, user.id, obj(ctx.body));
    return { status: 204 };
  });

  router.add("POST", "/conversations/:id/attachment-updates", (ctx) => {
    const { user } = app.auth(ctx);
    const { conversation, member } = membership(ctx.params[0]!, user.id);
    const ids = obj(ctx.body).ids;
    if (!Array.isArray(ids) || ids.some((id) => typeof id !== "string")) throw badRequest("invalid_request", "缺少或无效的字段：ids");
    if (ids.length > UPDATE_ID_LIMIT) throw badRequest("too_many_ids", "缺少或无效的字段：ids");
    const now = app.clock.now();
    const messages = (ids as string[])
      .map((id) => conversation.byId.get(id))
      .filter((m): m is StoredMessage => m !== undefined && m.files.length > 0 && visibleTo(conversation, member, m, now))
      .map((m) => view(conversation, member, m));
    return { body: { messages } };
  });
}
