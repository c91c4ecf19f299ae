import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import { PresencePatcher } from "../core/presence-patch";
import { query_seam } from "../model/query-seam";
import { CONTACTS_NO_SESSION, ContactsRevisionWatch, contacts_key, contacts_query } from "./contacts-query";

use_signed_in_session();

const wire = (id: string, online = false) => ({ id, displayName: `Name ${id}`, accountNumber: "10086", avatarId: 3, online, remark: "" });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("contacts_query", () => {
  it("fails with its own text without a session, and sends nothing", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, { contacts: [] }));
    const client = new QueryClient();
    await expect(client.fetchQuery(contacts_query("me", () => undefined))).rejects.toThrow(CONTACTS_NO_SESSION);
    expect(calls).toHaveLength(0);
  });

  it("fetches GET /contacts with the session, leaves the own account out and never retries", async () => {
    let fail = true;
    const { calls } = install_fake_fetch(() => (fail ? json_reply(500, { error: "boom" }) : json_reply(200, { contacts: [wire("me"), { ...wire("u2"), username: "li" }, { displayName: "no id" }] })));
    const client = new QueryClient();
    await expect(client.fetchQuery(contacts_query("me"))).rejects.toBeTruthy();
    expect(calls).toHaveLength(1);
    fail = false;
    expect(await client.fetchQuery(contacts_query("me"))).toEqual([{ ...wire("u2"), username: "li" }]);
    expect(calls.map((c) => [c.method, c.path, c.headers.Authorization])).toEqual([
      ["GET", "/contacts", "Bearer token"],
      ["GET", "/contacts", "Bearer token"],
    ]);
  });

  it("a revision bump refetches it; the same revision does not; presence patches it in place", async () => {
    let online = false;
    const { calls } = install_fake_fetch(() => json_reply(200, { contacts: [wire("u2", online)] }));
    const client = new QueryClient();
    const observer = new QueryObserver(client, contacts_query("me"));
    const stop = observer.subscribe(() => {});
    await settle();
    expect(calls).toHaveLength(1);
    const watch = new ContactsRevisionWatch(client, "me");
    watch.update(1);
    watch.update(1);
    await settle();
    expect(calls).toHaveLength(1);
    online = true;
    watch.update(2);
    await settle();
    expect(calls).toHaveLength(2);
    expect(client.getQueryData(contacts_key("me"))).toEqual([wire("u2", true)]);

    const patcher = new PresencePatcher(query_seam(client), "me", "s1");
    const done = patcher.start();
    patcher.patch({ userId: "u2", online: false, groupOnlineCounts: {} });
    expect(client.getQueryData(contacts_key("me"))).toEqual([wire("u2", false)]);
    expect(calls).toHaveLength(2);
    done();
    stop();
  });
});

it("shows its user texts as written", () => {
  expect(CONTACTS_NO_SESSION).toBe("联系人查询缺少登录会话");
});
