import { describe, expect, it } from "vitest";
import { deferred, install_fake_fetch, json_reply, use_signed_in_session, type FakeCall } from "../../service/client/test-fetch";
import { direct } from "../model/test-records";
import { test_core } from "./test-core";

use_signed_in_session();

const request = (id: string) => ({ id, user: { id: `u-${id}`, displayName: `申请人${id}`, avatarId: 1 }, message: "", source: "number_search", sourceGroupName: "", createdAt: "2026-01-01T00:00:00.000Z" });

/**
 * A service whose pending requests and conversations follow the answers; `answer` may hold a reply
 * back, and with `commitFirst` the answer takes effect before its reply is sent.
 */
function service(answer: (call: FakeCall) => Response | Promise<Response>, commitFirst = false) {
  let pending = ["r1", "r2"];
  const conversations = [direct("c1")];
  const fake = install_fake_fetch((call) => {
    if (call.path === "/contact-requests?scope=incoming") return json_reply(200, { incoming: pending.map(request) });
    if (call.path === "/conversations?summary=1") return json_reply(200, { conversations });
    if (call.method === "POST" && call.path.startsWith("/contact-requests/")) {
      const commit = () => {
        pending = pending.filter((p) => p !== call.path.split("/")[2]);
        if (call.path.endsWith("/accept")) conversations.push(direct("c-new"));
      };
      if (commitFirst) commit();
      return Promise.resolve(answer(call)).then((reply) => {
        if (reply.ok && !commitFirst) commit();
        return reply;
      });
    }
    return json_reply(404, { error: "not_found" });
  });
  const loads = (path: string) => fake.calls.filter((c) => c.path === path).length;
  return { calls: fake.calls, loads };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

async function started(opened: string[] = [], dispatched: string[] = []) {
  const { core } = test_core({
    onNotificationOpen: (id) => void opened.push(id),
    events: { listen: () => () => {}, dispatch: (name) => void dispatched.push(name) },
  });
  await core.reload();
  await core.reload_requests();
  return core;
}

describe("respond_to_request", () => {
  it("accepting the selected request opens the new conversation; declining it clears the selection", async () => {
    const s = service((call) => json_reply(call.path.endsWith("/accept") ? 200 : 204, { conversationId: "c-new" }));
    const opened: string[] = [];
    const dispatched: string[] = [];
    const core = await started(opened, dispatched);
    core.set_selected("request:r1");
    await core.respond_to_request("r1", true);
    expect(opened).toEqual(["c-new"]);
    expect(core.get_snapshot().selected).toBe("c-new");
    expect(dispatched).toContain("quorvin-unread-changed");
    await settle();
    expect(core.get_snapshot().conversations.map((c) => c.id)).toContain("c-new");
    expect(core.get_snapshot().contactRequests.map((r) => r.id)).toEqual(["r2"]);

    core.set_selected("request:r2");
    await core.respond_to_request("r2", false);
    expect(core.get_snapshot()).toMatchObject({ selected: "", selectedRequest: null });
    expect(opened).toEqual(["c-new"]);
    expect(s.calls.filter((c) => c.method === "POST").map((c) => c.path)).toEqual(["/contact-requests/r1/accept", "/contact-requests/r2/decline"]);
    core.dispose();
  });

  it("leaves another selection alone and drops the answered request at once", async () => {
    const held = deferred<Response>();
    service(() => held.promise);
    const opened: string[] = [];
    const core = await started(opened);
    core.set_selected("c1");
    const answering = core.respond_to_request("r1", true);
    expect(core.get_snapshot().respondingRequestIds.has("r1")).toBe(true);
    held.resolve(json_reply(200, { conversationId: "c-new" }));
    await answering;
    expect(core.get_snapshot()).toMatchObject({ selected: "c1" });
    expect(core.get_snapshot().requestIds.has("r1")).toBe(false);
    expect(core.get_snapshot().respondingRequestIds.size).toBe(0);
    expect(opened).toEqual([]);
    core.dispose();
  });

  it("a failure still unmarks, moves the contacts revision on and reloads, and rejects", async () => {
    const s = service(() => json_reply(500, { error: "boom", message: "服务暂不可用" }));
    const core = await started();
    core.set_selected("request:r1");
    const revision = core.get_snapshot().contactsRevision;
    const before = [s.loads("/contact-requests?scope=incoming"), s.loads("/conversations?summary=1")];
    await expect(core.respond_to_request("r1", true)).rejects.toThrow();
    await settle();
    const snap = core.get_snapshot();
    expect(snap.respondingRequestIds.size).toBe(0);
    expect(snap.contactsRevision).toBe(revision + 1);
    expect([s.loads("/contact-requests?scope=incoming"), s.loads("/conversations?summary=1")]).toEqual([before[0]! + 1, before[1]! + 1]);
    // The request is still pending, so it stays selected.
    expect(snap.selected).toBe("request:r1");
    expect(snap.selectedRequest?.id).toBe("r1");
    core.dispose();
  });

  it("a reload that lands while the answer is under way keeps the request selected", async () => {
    const held = deferred<Response>();
    service(() => held.promise, true);
    const core = await started();
    core.set_selected("request:r1");
    const answering = core.respond_to_request("r1", false);
    await settle();
    // The service no longer lists it; the reload commits a list without it.
    await core.reload_requests();
    expect(core.get_snapshot().contactRequests.map((r) => r.id)).toEqual(["r2"]);
    expect(core.get_snapshot().selected).toBe("request:r1");
    held.resolve(json_reply(204, null));
    await answering;
    expect(core.get_snapshot().selected).toBe("");
    core.dispose();
  });
});
