import { randomBytes } from "node:crypto";
import { fromJson, type JsonValue } from "@bufbuild/protobuf";
import type { CannedFailure, RouteContext } from "../route-context.ts";
import { fromB64, toB64url } from "../b64.ts";
import { badRequest, notFound } from "../errors.ts";
import { sealChunk, wrapFileKey } from "../filecrypto.ts";
import { EnvelopeSchema } from "../gen/quorvin/v1/envelope_pb.ts";
import { obj, optStr, str, type Router } from "../http.ts";
import { AVATAR_FAULT_KINDS, type AvatarFault, type FileKeyEnvelope } from "../model.ts";
import { userView } from "../views.ts";
import { CHUNK_SIZE, fileView } from "./keys.ts";
import { registerSeedRoutes } from "./control-seed.ts";
import { registerMessageControlRoutes } from "./control-messages.ts";
import { registerAccountControlRoutes } from "./control-account.ts";
import { RETENTION_VALUES, retentionKey } from "../messaging.ts";
import { registerFileControlRoutes } from "./control-files.ts";
import { registerInvitationControlRoutes } from "./invitations.ts";

const KINDS: Record<string, [number, string, string]> = {
  refresh_raced: [409, "refresh_raced", "刷新正在进行，请稍后重试"],
  ip_restricted: [403, "ip_restricted", "当前 IP 受到访问限制"],
  rate_limited: [429, "rate_limited", "尝试次数过多，请稍后再试"],
  "429": [429, "rate_limited", "尝试次数过多，请稍后再试"],
  "503": [503, "service_unavailable", "服务暂不可用"],
  "409": [409, "conflict", "请求冲突"],
};

/** The request runs; the connection is then closed unanswered. */
const DROP_REPLY = "drop_reply";

const RETENTIONS = new Set<string>(RETENTION_VALUES);

/** Test-only API, mounted under /__control/ when the service runs with --control. */
export function registerControlRoutes(router: Router, app: RouteContext): void {
  const { store } = app;
  registerSeedRoutes(router, app);
  registerMessageControlRoutes(router, app);
  registerAccountControlRoutes(router, app);
  registerFileControlRoutes(router, app);
  registerInvitationControlRoutes(router, app);

  router.add("GET", "/users", () => ({
    body: {
      users: [...store.users.values()].map((u) => ({
        ...userView(u),
        devices: store.devicesOf(u.id).map((d) => ({
          id: d.id,
          name: d.name,
          publicKey: d.publicKey ? toB64url(d.publicKey) : null,
          hasKeyBackup: d.backup !== null,
        })),
        sessions: app.sessions
          .live(u.id)
          .map((s) => ({ id: s.id, deviceId: s.deviceId, platform: s.platform, deviceName: s.deviceName })),
      })),
      conversations: [...store.conversations.values()].map((c) => ({ id: c.id, kind: c.kind, memberIds: c.memberIds, name: c.name })),
    },
  }));

  // Envelope in the protobuf JSON form, e.g. {"typing": {"conversationId": "c", "userId": "u", "active": true}}.
  router.add("POST", "/push", (ctx) => {
    const body = obj(ctx.body);
    let envelope;
    try {
      envelope = fromJson(EnvelopeSchema, (body.envelope ?? null) as JsonValue);
    } catch (e) {
      throw badRequest("invalid_envelope", e instanceof Error ? e.message : String(e));
    }
    if (envelope.protocolVersion === 0) envelope.protocolVersion = 1;
    const userId = optStr(body, "userId");
    const deviceId = optStr(body, "deviceId");
    if (userId === undefined && deviceId === undefined) throw badRequest("invalid_target", "userId or deviceId is required");
    return { body: { delivered: app.hub.push({ userId, deviceId }, envelope) } };
  });

  // A login session of another device, for the device list; its tokens are never handed out.
  router.add("POST", "/sessions", (ctx) => {
    const body = obj(ctx.body);
    const user = store.userByAccountNumber(str(body, "accountNumber"));
    if (!user) throw notFound("user_not_found");
    const deviceName = str(body, "deviceName");
    const platform = str(body, "platform");
    const time = (key: string): number | undefined => {
      const text = optStr(body, key);
      if (text === undefined) return undefined;
      const value = Date.parse(text);
      if (!Number.isFinite(value)) throw badRequest("invalid_request", `无效的时间：${key}`);
      return value;
    };
    const [createdAt, expiresAt] = [time("createdAt"), time("expiresAt")];
    const session = app.sessions.create({ user, deviceId: undefined, deviceName, platform, remember: false });
    if (createdAt !== undefined) session.createdAt = createdAt;
    if (expiresAt !== undefined) app.sessions.setExpiry(session, expiresAt);
    return { body: { id: session.id } };
  });

  router.add("POST", "/revoke", (ctx) => {
    const session = store.sessions.get(str(obj(ctx.body), "sessionId"));
    if (!session) throw notFound("session_not_found");
    app.sessions.revoke(session);
    return { status: 204 };
  });

  /**
   * A file of the earlier scheme: its key only in per-device envelopes, pending migration.
   * Recipients default to every registered device key of the conversation's members.
   */
  router.add("POST", "/legacy-file", (ctx) => {
    const body = obj(ctx.body);
    const conversation = store.conversations.get(str(body, "conversationId"));
    if (!conversation) throw notFound("conversation_not_found");
    let recipients: { deviceId: string; publicKey: Buffer }[];
    if (Array.isArray(body.recipients)) {
      recipients = body.recipients.map((r) => {
        const entry = obj(r);
        const publicKey = fromB64(entry.publicKey, 32);
        if (!publicKey) throw badRequest("invalid_public_key");
        return { deviceId: str(entry, "deviceId"), publicKey };
      });
    } else {
      recipients = conversation.memberIds.flatMap((m) =>
        store.devicesOf(m).flatMap((d) => (d.publicKey ? [{ deviceId: d.id, publicKey: d.publicKey }] : [])),
      );
    }
    const fileKey = randomBytes(32);
    const noncePrefix = randomBytes(8);
    const plain = randomBytes(typeof body.size === "number" && body.size > 0 && body.size <= CHUNK_SIZE ? body.size : 64);
    const keyEnvelopes: FileKeyEnvelope[] = recipients.map((r) => wrapFileKey(fileKey, r.deviceId, r.publicKey));
    const file = {
      id: store.newFileId(),
      conversationId: conversation.id,
      uploaderId: conversation.memberIds[0]!,
      filename: optStr(body, "filename") ?? "legacy.bin",
      size: String(plain.length),
      mime: "application/octet-stream",
      chunkSize: CHUNK_SIZE,
      chunkCount: 1,
      noncePrefix,
      encryptionVersion: 1,
      fileKey: null,
      keyEnvelopes,
      sealedChunk0: sealChunk(fileKey, noncePrefix, 0, plain),
    };
    store.files.set(file.id, file);
    return { body: { ...fileView(file), fileKey: toB64url(fileKey), plain: toB64url(plain), sealedChunk0: toB64url(file.sealedChunk0) } };
  });

  router.add("POST", "/failures", (ctx) => {
    const body = obj(ctx.body);
    const path = str(body, "path");
    const kind = optStr(body, "kind");
    const drop = kind === DROP_REPLY;
    const preset = kind !== undefined && !drop ? KINDS[kind] : undefined;
    if (kind !== undefined && !preset && !drop) throw badRequest("invalid_kind", `kinds: ${[...Object.keys(KINDS), DROP_REPLY].join(", ")}`);
    const delayMs = body.delayMs ?? 0;
    if (typeof delayMs !== "number" || !Number.isInteger(delayMs) || delayMs < 0 || delayMs > 600_000) throw badRequest("invalid_delay");
    // With only a delay the real reply is sent, late.
    const status = drop ? null : (preset?.[0] ?? body.status ?? (delayMs > 0 ? null : undefined));
    // A 2xx status needs a `body`: the canned answer (a stuck page, a page without cursor …).
    const answer = typeof status === "number" && status >= 200 && status <= 299;
    if (answer && body.body === undefined) throw badRequest("invalid_body", "a 2xx status needs a body");
    if (status !== null && !answer && (typeof status !== "number" || status < 400 || status > 599)) throw badRequest("invalid_status");
    const count = body.count ?? 1;
    if (typeof count !== "number" || !Number.isInteger(count) || (count < 1 && count !== -1)) throw badRequest("invalid_count");
    const failure: CannedFailure = {
      method: optStr(body, "method")?.toUpperCase() ?? null,
      path,
      status,
      code: optStr(body, "code") ?? preset?.[1] ?? `HTTP_${status}`,
      message: optStr(body, "message") ?? preset?.[2] ?? "",
      remaining: count,
      delayMs,
      ...(drop ? { dropReply: true } : {}),
      ...(answer ? { body: body.body } : {}),
    };
    app.failures.push(failure);
    return { status: 204 };
  });

  router.add("DELETE", "/failures", () => {
    app.failures.length = 0;
    return { status: 204 };
  });

  // All requests, or one session's (those that carried its access token) with ?sessionId=.
  router.add("GET", "/counters", (ctx) => {
    const sessionId = ctx.query.get("sessionId");
    const counters = sessionId === null ? app.counters : (app.sessionCounters.get(sessionId) ?? new Map());
    return { body: { counters: Object.fromEntries(counters) } };
  });

  // Self sign-up at run time: reservation mode and lifetime, whether openings need a proof, and two faults.
  router.add("PUT", "/registration", (ctx) => {
    const body = obj(ctx.body);
    const settings = store.registration;
    if (body.mode !== undefined) {
      if (body.mode !== "choose" && body.mode !== "ready") throw badRequest("invalid_mode", "modes: choose, ready");
      settings.mode = body.mode;
    }
    const positive = (key: string): number | undefined => {
      const value = body[key];
      if (value === undefined) return undefined;
      if (typeof value !== "number" || !(value > 0) || !Number.isFinite(value)) throw badRequest("invalid_request", `${key} must be a positive number`);
      return value;
    };
    const batchSize = positive("batchSize");
    if (batchSize !== undefined) settings.batchSize = Math.floor(batchSize);
    const minutes = positive("reservationMinutes");
    if (minutes !== undefined) settings.reservationMinutes = minutes;
    if (body.pow !== undefined) {
      if (typeof body.pow !== "boolean") throw badRequest("invalid_request", "pow must be a boolean");
      app.options.registrationPow = body.pow;
    }
    return { body: { mode: settings.mode, batchSize: settings.batchSize, reservationMinutes: settings.reservationMinutes, pow: app.options.registrationPow } };
  });

  router.add("POST", "/registration/refuse-proofs", (ctx) => {
    const count = obj(ctx.body).count;
    if (typeof count !== "number" || !Number.isInteger(count) || count < 0) throw badRequest("invalid_request", "count must be a whole number");
    app.registrationHooks.refuseProofs = count;
    return { status: 204 };
  });

  router.add("POST", "/registration/commit-then-fail", () => {
    app.registrationHooks.commitThenFail = true;
    return { status: 204 };
  });

  router.add("DELETE", "/counters", () => {
    app.counters.clear();
    app.sessionCounters.clear();
    return { status: 204 };
  });

  // Stores any text as a user's retention setting (values the service itself refuses, "7d" …).
  router.add("PUT", "/retention-setting", (ctx) => {
    const body = obj(ctx.body);
    const userId = str(body, "userId");
    const kind = str(body, "kind");
    const targetId = str(body, "targetId");
    if (kind !== "CONTACT" && kind !== "GROUP") throw badRequest("invalid_kind", "kind: CONTACT, GROUP");
    if (!store.users.has(userId)) throw notFound("user_not_found");
    const retention = body.retention;
    if (retention === null) store.retentionSettings.delete(retentionKey(userId, kind, targetId));
    else if (typeof retention === "string") store.retentionSettings.set(retentionKey(userId, kind, targetId), retention);
    else throw badRequest("invalid_retention");
    return { status: 204 };
  });

  // Stamps a message's retention and expiry directly.
  router.add("POST", "/retention", (ctx) => {
    const body = obj(ctx.body);
    const messageId = str(body, "messageId");
    const retention = body.retention ?? null;
    if (retention !== null && !RETENTIONS.has(retention as string)) throw badRequest("invalid_retention", `retentions: ${[...RETENTIONS].join(", ")}`);
    const expiresAt = body.expiresAt ?? null;
    if (expiresAt !== null && (typeof expiresAt !== "string" || Number.isNaN(Date.parse(expiresAt)))) throw badRequest("invalid_expires_at");
    for (const conversation of store.conversations.values()) {
      const message = conversation.byId.get(messageId);
      if (!message) continue;
      message.retention = retention as string | null;
      message.expiresAt = expiresAt === null ? null : new Date(expiresAt as string).toISOString();
      message.retentionVersion += 1;
      return { body: { messageId, retention: message.retention, expiresAt: message.expiresAt, retentionVersion: String(message.retentionVersion) } };
    }
    throw notFound("message_not_found");
  });

  // Avatars: a picture stored under a chosen id, and one fault that id serves until cleared.
  const avatarId = (text: string | undefined): number => {
    const id = Number(text);
    if (!/^\d+$/.test(text ?? "") || !Number.isSafeInteger(id) || id < 1 || id > 2_147_483_647) throw badRequest("invalid_avatar_id");
    return id;
  };

  router.add("PUT", "/avatars/:id", (ctx) => {
    const id = avatarId(ctx.params[0]);
    const jpeg = fromB64(obj(ctx.body).jpeg);
    if (!jpeg || jpeg.length === 0) throw badRequest("invalid_jpeg", "jpeg must be base64");
    store.avatars.set(id, jpeg);
    return { status: 204 };
  });

  router.add("PUT", "/avatars/:id/fault", (ctx) => {
    const id = avatarId(ctx.params[0]);
    const body = obj(ctx.body);
    const kind = str(body, "kind");
    if (!(AVATAR_FAULT_KINDS as readonly string[]).includes(kind)) throw badRequest("invalid_kind", `kinds: ${AVATAR_FAULT_KINDS.join(", ")}`);
    const ms = body.ms ?? 0;
    if (typeof ms !== "number" || !Number.isInteger(ms) || ms < 0 || ms > 600_000) throw badRequest("invalid_delay");
    store.avatarFaults.set(id, { kind: kind as AvatarFault["kind"], ms });
    return { status: 204 };
  });

  router.add("DELETE", "/avatars/:id/fault", (ctx) => {
    store.avatarFaults.delete(avatarId(ctx.params[0]));
    return { status: 204 };
  });

  // Refresh rotations held inside their session lock until released; GET tells how many wait.
  router.add("PUT", "/refresh-hold", (ctx) => {
    const held = obj(ctx.body).held;
    if (typeof held !== "boolean") throw badRequest("invalid_request", "held must be true or false");
    app.sessions.holdRotations(held);
    return { body: { held, waiting: app.sessions.heldRotations } };
  });
  router.add("GET", "/refresh-hold", () => ({ body: { waiting: app.sessions.heldRotations } }));

  router.add("PUT", "/clock", (ctx) => {
    const offsetMs = obj(ctx.body).offsetMs;
    if (typeof offsetMs !== "number" || !Number.isSafeInteger(offsetMs)) throw badRequest("invalid_offset");
    app.clock.offsetMs = offsetMs;
    return { body: { offsetMs, now: app.clock.iso() } };
  });
}
