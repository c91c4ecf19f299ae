import type { RouteContext } from "../route-context.ts";
import { badRequest } from "../errors.ts";
import type { Router } from "../http.ts";

export function registerContactRoutes(router: Router, app: RouteContext): void {
  const { store } = app;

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
