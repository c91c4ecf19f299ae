import type { Session, User } from "./model.ts";
import type { RouteContext } from "./route-context.ts";

export function userView(user: User) {
  return {
    id: user.id,
    accountNumber: user.accountNumber,
    username: user.username,
    usernameChangedAt: user.usernameChangedAt,
    displayName: user.displayName,
    avatarId: user.avatarId,
  };
}

/** The reply of login and refresh: the session's current pair and its account. */
export function sessionReply(app: RouteContext, session: Session) {
  const user = app.store.users.get(session.userId)!;
  return {
    accessToken: session.current.accessToken,
    refreshToken: session.current.refreshToken,
    sessionId: session.id,
    deviceId: session.deviceId,
    ...(session.rememberedUntil !== null ? { rememberedUntil: app.clock.iso(session.rememberedUntil) } : {}),
    user: userView(user),
  };
}
