import { create } from "@bufbuild/protobuf";
import type { RouteContext } from "../route-context.ts";
import { fromB64 } from "../b64.ts";
import { ApiError, badRequest, conflict, notFound } from "../errors.ts";
import { EnvelopeSchema, ProfileUpdatedSchema } from "../gen/quorvin/v1/envelope_pb.ts";
import { obj, str, type Router } from "../http.ts";
import { jpegFrameSize } from "../jpeg.ts";
import { hashSecret, verifySecret } from "../passwords.ts";
import { answerAcceptable, loginNameProblem, passwordAcceptable, SECURITY_QUESTIONS } from "../rules.ts";
import { builtinAvatarIndex } from "../model.ts";
import { userView } from "../views.ts";

const DAY = 86_400_000;
const USERNAME_COOLDOWN = 30 * DAY;
const RELEASED_NAME_PROTECTION = 7 * DAY;
const AVATAR_LIMIT = 131_072;
const AVATAR_SIDE = 200;

export function registerAccountRoutes(router: Router, app: RouteContext): void {
  const { store, clock } = app;

  router.add("GET", "/auth/me", (ctx) => ({ body: { user: userView(app.auth(ctx).user) } }));

  router.add("PUT", "/auth/username", (ctx) => {
    const { user } = app.auth(ctx);
    const username = str(obj(ctx.body), "username", "invalid_username");
    if (username === user.username) throw badRequest("username_unchanged", "请输入与当前不同的登录账号");
    const problem = loginNameProblem(username, user.accountNumber);
    if (problem) throw badRequest(problem);
    const lower = username.toLowerCase();
    const sameName = user.username?.toLowerCase() === lower;
    const holder = store.userByLogin(username);
    if (holder && holder.id !== user.id) throw conflict("username_taken");
    const released = store.releasedNames.get(lower);
    if (released && released.userId !== user.id && released.until > clock.now()) throw conflict("username_protected");
    if (user.usernameChangedAt && Date.parse(user.usernameChangedAt) + USERNAME_COOLDOWN > clock.now()) {
      throw conflict("username_cooldown");
    }
    // A name given up stays protected for its former holder for a week; a change of case releases nothing.
    if (user.username && !sameName) {
      store.releasedNames.set(user.username.toLowerCase(), { userId: user.id, until: clock.now() + RELEASED_NAME_PROTECTION });
    }
    user.username = username;
    user.usernameChangedAt = clock.iso();
    return { body: { username: user.username, usernameChangedAt: user.usernameChangedAt } };
  });

  router.add("PUT", "/auth/password", (ctx) => {
    const { user } = app.auth(ctx);
    const body = obj(ctx.body);
    const oldPassword = str(body, "oldPassword", "incorrect_password");
    const newPassword = str(body, "newPassword", "invalid_new_password");
    if (!verifySecret(oldPassword, user.password)) throw badRequest("incorrect_password");
    if (!passwordAcceptable(newPassword) || newPassword === oldPassword) throw badRequest("invalid_new_password");
    const devices = store.devicesOf(user.id).filter((d) => d.backup);
    // The snapshot must name exactly the backups as they stand now, else the client worked on stale data.
    const snapshot = Array.isArray(body.backupSnapshot) ? (body.backupSnapshot as Record<string, unknown>[]) : null;
    const current = new Map(devices.map((d) => [d.id, d.backup!.ciphertext]));
    if (!snapshot || snapshot.length !== current.size || snapshot.some((s) => current.get(s?.deviceId as string) !== s?.ciphertext)) {
      throw conflict("backup_changed");
    }
    const rewrapped = Array.isArray(body.backups) ? (body.backups as Record<string, unknown>[]) : [];
    const updates = rewrapped.map((b) => {
      const entry = obj(b);
      const deviceId = str(entry, "deviceId");
      if (current.get(deviceId) !== entry.previousCiphertext) throw conflict("backup_changed");
      if (!fromB64(entry.salt, 16) || !fromB64(entry.nonce, 12) || !fromB64(entry.ciphertext, 48)) {
        throw badRequest("invalid_backup");
      }
      return { deviceId, salt: entry.salt as string, nonce: entry.nonce as string, ciphertext: entry.ciphertext as string };
    });
    user.password = hashSecret(newPassword);
    for (const u of updates) Object.assign(store.devices.get(u.deviceId)!.backup!, { version: 1, salt: u.salt, nonce: u.nonce, ciphertext: u.ciphertext });
    return { status: 204 };
  });

  router.add("PUT", "/auth/recovery", (ctx) => {
    const { user } = app.auth(ctx);
    const body = obj(ctx.body);
    if (!verifySecret(str(body, "currentPassword", "incorrect_password"), user.password)) throw badRequest("incorrect_password");
    const question = str(body, "recoveryQuestion", "invalid_recovery_answer");
    const answer = str(body, "recoveryAnswer", "invalid_recovery_answer").trim();
    if (!SECURITY_QUESTIONS.includes(question) || !answerAcceptable(answer)) throw badRequest("invalid_recovery_answer");
    user.recoveryQuestion = question;
    user.recoveryAnswer = hashSecret(answer);
    return { status: 204 };
  });

  router.add("POST", "/auth/recovery/reset", (ctx) => {
    const body = obj(ctx.body);
    app.pow.require(body.pow);
    const user = store.userByLogin(str(body, "accountNumber", "invalid_recovery_credentials").trim());
    const question = str(body, "recoveryQuestion", "invalid_recovery_credentials");
    const answer = str(body, "recoveryAnswer", "invalid_recovery_credentials").trim();
    const ok = user && user.recoveryAnswer && user.recoveryQuestion === question && verifySecret(answer, user.recoveryAnswer);
    if (!ok) throw badRequest("invalid_recovery_credentials");
    const newPassword = str(body, "newPassword", "invalid_new_password");
    if (newPassword !== body.confirmPassword || !passwordAcceptable(newPassword)) throw badRequest("invalid_new_password");
    user.password = hashSecret(newPassword);
    // The backups were made under the forgotten password and can no longer be opened: drop them,
    // so each device uploads a fresh one at its next sign-in. Every session of the account ends.
    for (const device of store.devicesOf(user.id)) device.backup = null;
    app.sessions.revokeAllOf(user.id);
    return { status: 204 };
  });

  router.add("PUT", "/auth/profile", (ctx) => {
    const { user } = app.auth(ctx);
    const body = obj(ctx.body);
    if (body.displayName !== undefined) {
      const name = typeof body.displayName === "string" ? body.displayName.trim() : "";
      const length = [...name].length;
      if (length < 2 || length > 20) throw badRequest("invalid_display_name", "昵称长度须为 2–20 字（首尾空格不计）");
      user.displayName = name;
    } else if (body.avatarId !== undefined) {
      const id = body.avatarId;
      const builtin = typeof id === "number" && Number.isInteger(id) && id >= 1 && id <= 31;
      if (!builtin && !(typeof id === "number" && store.avatarOwners.get(id) === user.id)) throw badRequest("invalid_avatar", "头像无效");
      user.avatarId = id as number;
    } else if (body.avatarJpeg !== undefined) {
      const jpeg = typeof body.avatarJpeg === "string" ? fromB64(body.avatarJpeg) : null;
      const size = jpeg && jpeg.length <= AVATAR_LIMIT ? jpegFrameSize(jpeg) : null;
      if (!jpeg || size?.width !== AVATAR_SIDE || size.height !== AVATAR_SIDE) {
        throw badRequest("invalid_avatar", "头像须为不超过 128 KB 的 200 × 200 JPEG 图片");
      }
      user.avatarId = store.newAvatar(jpeg, "user", builtinAvatarIndex(user.avatarId), user.id);
    } else throw badRequest("invalid_request", "缺少要修改的资料");
    const update = create(EnvelopeSchema, {
      protocolVersion: 1,
      body: { case: "profileUpdated", value: create(ProfileUpdatedSchema, { userId: user.id, displayName: user.displayName, avatarId: user.avatarId }) },
    });
    const audience = new Set([user.id]);
    for (const c of store.conversations.values()) if (c.memberIds.includes(user.id)) c.memberIds.forEach((m) => audience.add(m));
    for (const userId of audience) app.hub.push({ userId }, update);
    return { body: { displayName: user.displayName, avatarId: user.avatarId } };
  });

  router.add("GET", "/sessions", (ctx) => {
    const { user, session } = app.auth(ctx);
    const sessions = app.sessions.live(user.id).map((s) => ({
      id: s.id,
      deviceName: s.deviceName,
      platform: s.platform,
      current: s.id === session.id,
      createdAt: clock.iso(s.createdAt),
      expiresAt: clock.iso(s.expiresAt),
    }));
    return { body: { sessions } };
  });

  router.add("DELETE", "/sessions/:id", (ctx) => {
    const { user } = app.auth(ctx);
    const target = store.sessions.get(ctx.params[0]!);
    if (!target || target.userId !== user.id || target.revoked) throw notFound("session_not_found", "登录设备不存在");
    app.sessions.revoke(target);
    return { status: 204 };
  });

  // Avatars are public pictures: no token, and the URL handed out carries no credentials.
  router.add("GET", "/avatars/:id", (ctx) => {
    const id = Number(ctx.params[0]);
    const fault = store.avatarFaults.get(id);
    if (fault?.kind === "not_found" || !Number.isInteger(id) || !store.avatars.has(id)) throw notFound("avatar_not_found", "头像版本不存在");
    if (ctx.query.get("delivery") === "url") {
      const own = new URL(`${app.baseUrl}/api/avatars/${id}/image.jpg`);
      if (fault?.kind === "other_scheme") own.protocol = "ftp:";
      if (fault?.kind === "credentials") [own.username, own.password] = ["avatar", "secret"];
      return { body: { url: own.href } };
    }
    return { raw: store.avatars.get(id)!, headers: { "Content-Type": "image/jpeg", "Cache-Control": "public, max-age=3600" } };
  });

  router.add("GET", "/avatars/:id/image.jpg", (ctx) => {
    const id = Number(ctx.params[0]);
    const jpeg = store.avatars.get(id);
    if (!jpeg) throw new ApiError(404, "avatar_not_found", "头像版本不存在");
    const headers = { "Content-Type": "image/jpeg", "Cache-Control": "public, max-age=3600" };
    const over = Buffer.alloc(AVATAR_LIMIT + 1, 0xff);
    switch (store.avatarFaults.get(id)?.kind) {
      case "png":
        return { raw: jpeg, headers: { ...headers, "Content-Type": "image/png" } };
      case "oversized_length":
        return { raw: over, headers };
      case "oversized_stream":
        return { stream: [over.subarray(0, 65_536), over.subarray(65_536)], headers };
      case "empty":
        return { raw: Buffer.alloc(0), headers };
      case "delay":
        return { raw: jpeg, headers, delayMs: store.avatarFaults.get(id)!.ms };
      default:
        return { raw: jpeg, headers };
    }
  });
}
