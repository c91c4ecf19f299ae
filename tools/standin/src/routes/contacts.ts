import type { RouteContext } from "../route-context.ts";
import { badRequest } from "../errors.ts";
import type { Router } from "../http.ts";

export function registerContactRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

  // The caller's contacts (never the caller), by display name; no remarks are kept yet.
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
          remark: "",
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
}
