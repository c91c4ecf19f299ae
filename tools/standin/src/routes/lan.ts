import type { RouteContext } from "../route-context.ts";
import { badRequest, notFound } from "../errors.ts";
import { obj, str, type Router } from "../http.ts";

/** Presence of the transfer panel and the list of the account's other visible devices. */
export function registerLanRoutes(router: Router, app: RouteContext): void {
  const { store, lan } = app;

  router.add("POST", "/lan/presence", (ctx) => {
    const { session } = app.auth(ctx);
    const visible = obj(ctx.body).visible;
    if (typeof visible !== "boolean") throw badRequest("invalid_visible", "visible 须为布尔值");
    if (visible) lan.show(session.deviceId);
    else lan.hide(session.deviceId);
    return { body: { visible } };
  });

  router.add("GET", "/lan/devices", (ctx) => {
    const { user, session } = app.auth(ctx);
    const devices = store
      .devicesOf(user.id)
      .filter((d) => d.id !== session.deviceId && lan.visible(d.id))
      .map((d) => ({ deviceId: d.id, name: d.name, displayName: user.displayName, platform: d.platform }));
    return { body: { devices } };
  });
}

/** Test-only: visible devices, closing a device's sockets without revoking it, relayed signals. */
export function registerLanControlRoutes(router: Router, app: RouteContext): void {
  const { store, lan } = app;

  router.add("GET", "/lan/devices", () => ({
    body: {
      devices: lan.visibleDevices().map(({ deviceId, visibleUntil }) => {
        const device = store.devices.get(deviceId);
        return { deviceId, userId: device?.userId ?? "", name: device?.name ?? "", platform: device?.platform ?? "", visibleUntil: new Date(visibleUntil).toISOString() };
      }),
    },
  }));

  router.add("POST", "/lan/close-sockets", (ctx) => {
    const deviceId = str(obj(ctx.body), "deviceId");
    if (!store.devices.has(deviceId)) throw notFound("device_not_found", "设备不存在");
    return { body: { closed: app.hub.closeDevice(deviceId) } };
  });

  router.add("GET", "/lan/signals", (ctx) => {
    const kind = ctx.query.get("kind");
    return { body: { signals: lan.relayed.filter((s) => kind === null || s.kind === kind) } };
  });

  router.add("DELETE", "/lan/signals", () => {
    lan.relayed.length = 0;
    return { status: 204 };
  });
}
