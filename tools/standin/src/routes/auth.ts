import type { RouteContext } from "../route-context.ts";
import { badRequest } from "../errors.ts";
import { obj, optStr, str, type Router } from "../http.ts";
import { verifySecret } from "../passwords.ts";
import { sessionReply } from "../views.ts";

const PLATFORMS = new Set(["WINDOWS", "MACOS", "LINUX", "ANDROID", "WEB"]);

export function registerAuthRoutes(router: Router, app: RouteContext): void {
  router.add("POST", "/auth/pow/challenge", () => ({ body: app.pow.issue() }));

  router.add("POST", "/auth/login", (ctx) => {
    const body = obj(ctx.body);
    // The proof is checked, and spent, before the credentials are looked at.
    app.pow.require(body.pow);
    const login = str(body, "accountNumber", "invalid_credentials").trim();
    const password = str(body, "password", "invalid_credentials");
    const user = app.store.userByLogin(login);
    // The same refusal for an unknown account and a wrong password; never 401 here.
    if (!user || !verifySecret(password, user.password)) {
      throw badRequest("invalid_credentials", "账号或密码错误");
    }
    const platform = optStr(body, "platform") ?? "WEB";
    if (!PLATFORMS.has(platform)) throw badRequest("invalid_platform", "不支持的平台");
    const deviceName = (optStr(body, "deviceName") ?? "").trim().slice(0, 64) || platform;
    const session = app.sessions.create({
      user,
      deviceId: optStr(body, "deviceId"),
      deviceName,
      platform,
      remember: body.rememberDevice === true,
    });
    return { body: sessionReply(app, session) };
  });

  router.add("POST", "/auth/refresh", async (ctx) => {
    const body = obj(ctx.body ?? {});
    const token = optStr(body, "refreshToken");
    if (!token) throw badRequest("refresh_token_required", "缺少刷新令牌");
    const session = await app.sessions.refresh(token, optStr(body, "sessionId"));
    return { body: sessionReply(app, session) };
  });

  // Ends the session named by a token the caller proves to hold; otherwise does nothing.
  router.add("POST", "/auth/logout", (ctx) => {
    const body = ctx.body && typeof ctx.body === "object" ? (ctx.body as Record<string, unknown>) : {};
    const bearer = /^Bearer (.+)$/.exec(ctx.req.headers.authorization ?? "")?.[1];
    const byAccess = app.sessions.authenticate(bearer)?.session;
    const refreshToken = typeof body.refreshToken === "string" ? body.refreshToken : undefined;
    const byRefresh = refreshToken ? app.sessions.sessionOfRefreshToken(refreshToken) : undefined;
    const session = byAccess ?? byRefresh;
    if (session && (typeof body.sessionId !== "string" || body.sessionId === session.id)) app.sessions.revoke(session);
    return { status: 204 };
  });
}
