// Control API for account suites: a user's last login-name change, and devices with backups of
// any version (so a client meets backups it must leave alone, or a listing that went stale).
import { randomUUID } from "node:crypto";
import type { RouteContext } from "../route-context.ts";
import { badRequest, notFound } from "../errors.ts";
import { obj, optStr, str, type Router } from "../http.ts";
import type { KeyBackup } from "../model.ts";

function backupOf(value: unknown): KeyBackup {
  const body = obj(value);
  const version = body.version;
  if (typeof version !== "number" || !Number.isInteger(version) || version < 1) throw badRequest("invalid_backup", "version must be a positive integer");
  return { version, salt: str(body, "salt", "invalid_backup"), nonce: str(body, "nonce", "invalid_backup"), ciphertext: str(body, "ciphertext", "invalid_backup") };
}

export function registerAccountControlRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  // {usernameChangedAt: date-time text or null}: moves the login-name cooldown.
  router.add("PATCH", "/users/:id", (ctx) => {
    const user = store.users.get(ctx.params[0]!);
    if (!user) throw notFound("user_not_found");
    const body = obj(ctx.body);
    if (!("usernameChangedAt" in body)) throw badRequest("invalid_request", "usernameChangedAt is required");
    const at = body.usernameChangedAt;
    if (at !== null && (typeof at !== "string" || Number.isNaN(Date.parse(at)))) throw badRequest("invalid_request", "usernameChangedAt must be a date-time or null");
    user.usernameChangedAt = at === null ? null : new Date(at).toISOString();
    return { body: { id: user.id, usernameChangedAt: user.usernameChangedAt } };
  });

  // Another device of the account, optionally with a backup of any version.
  router.add("POST", "/devices", (ctx) => {
    const body = obj(ctx.body);
    const user = store.users.get(str(body, "userId"));
    if (!user) throw notFound("user_not_found");
    const backup = body.backup === undefined || body.backup === null ? null : backupOf(body.backup);
    const id = randomUUID();
    store.devices.set(id, { id, userId: user.id, name: optStr(body, "name") ?? "其他设备", platform: optStr(body, "platform") ?? "WINDOWS", publicKey: null, backup });
    return { body: { id } };
  });

  // Replaces a device's backup, as another installation's upload would.
  router.add("PUT", "/devices/:id/backup", (ctx) => {
    const device = store.devices.get(ctx.params[0]!);
    if (!device) throw notFound("device_not_found");
    device.backup = backupOf(ctx.body);
    return { status: 204 };
  });
}
