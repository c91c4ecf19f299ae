// Page events of the session: those whose detail is built from a service reply, and the
// notification controller's suspension.

/** Suspends the notification controller (sign-out, a push switch turned off): it closes what it shows and waits for the next hand-off. */
export const notifications_suspend_event = "quorvin-notifications-suspend";

/** Sent by the real-time channel after every authentication but the first since its start. */
export const server_reconnected_event = "quorvin-server-reconnected";

/** Sent when the service ended the session; detail `{ sessionId }`. */
export const session_revoked_event = "quorvin-session-revoked";

export interface SessionRevokedDetail {
  sessionId: string | null;
}

/** A login-name change of a session: its user record takes the detail's name and change time. */
export const username_changed_event = "quorvin-username-changed";

export interface SessionBinding {
  userId: string;
  sessionId: string;
}

/** The reply's members, then the binding: a reply can never pose as another user or session. */
export function reply_event_detail<T extends object>(reply: T | null | undefined, binding: SessionBinding): T & SessionBinding {
  const members = reply && typeof reply === "object" ? reply : ({} as T);
  return { ...members, userId: binding.userId, sessionId: binding.sessionId };
}

export function dispatch_reply_event(name: string, reply: object | null | undefined, binding: SessionBinding): void {
  window.dispatchEvent(new CustomEvent(name, { detail: reply_event_detail(reply, binding) }));
}
