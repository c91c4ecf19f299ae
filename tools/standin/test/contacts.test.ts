import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Standin } from "../client.ts";
import { seededStandin } from "./helpers.ts";

describe("contacts", () => {
  let s: Standin;

  before(async () => {
    ({ s } = await seededStandin([], {
      users: [
        { accountNumber: "52001", displayName: "甲", password: "pw-contacts-1" },
        { accountNumber: "52002", displayName: "乙", password: "pw-contacts-2" },
        { accountNumber: "52003", displayName: "丙", password: "pw-contacts-3" },
        { accountNumber: "52004", displayName: "丁", password: "pw-contacts-4" },
      ],
      contacts: [
        ["52001", "52002"],
        ["52001", "52003"],
      ],
    }));
  });

  after(() => s.stop());

  it("lists the caller's contacts with their fields, never the caller, and nobody else", async () => {
    const a = await s.signIn("52001", "pw-contacts-1");
    const reply = await s.api(a.accessToken, "GET", "/contacts");
    assert.equal(reply.status, 200);
    const contacts = reply.body.contacts as any[];
    assert.deepEqual(contacts.map((c) => c.accountNumber).sort(), ["52002", "52003"]);
    for (const c of contacts) {
      assert.deepEqual(Object.keys(c).filter((k) => k !== "username").sort(), ["accountNumber", "avatarId", "displayName", "id", "online", "remark"]);
      assert.equal(typeof c.id, "string");
      assert.equal(typeof c.avatarId, "number");
      assert.equal(c.online, false);
      assert.equal(c.remark, "");
    }
    const b = await s.signIn("52002", "pw-contacts-2");
    const of_b = await s.api(b.accessToken, "GET", "/contacts");
    assert.deepEqual((of_b.body.contacts as any[]).map((c) => c.displayName), ["甲"]);
    const d = await s.signIn("52004", "pw-contacts-4");
    assert.deepEqual((await s.api(d.accessToken, "GET", "/contacts")).body.contacts, []);
  });

  it("refuses a caller without a session", async () => {
    const reply = await s.api(null, "GET", "/contacts");
    assert.equal(reply.status, 401);
  });
});
