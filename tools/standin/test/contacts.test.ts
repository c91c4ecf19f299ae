import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Standin } from "../client.ts";
import { authedSocket, seededStandin, type Socket } from "./helpers.ts";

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

describe("friend requests, lookups, mutual groups and remarks", () => {
  let s: Standin;
  let ids: Record<string, string>;
  let groups: string[];
  const pw = (n: string) => `pw-requests-${n}`;
  const token = async (n: string) => (await s.signIn(`5210${n}`, pw(n))).accessToken;
  const incoming = async (t: string) => (await s.api(t, "GET", "/contact-requests?scope=incoming")).body.incoming as any[];

  before(async () => {
    const seeded = await seededStandin([], {
      users: ["1", "2", "3", "4", "5", "6", "7"].map((n) => ({ accountNumber: `5210${n}`, displayName: `用户${n}`, password: pw(n) })),
      contacts: [["52101", "52102"]],
      conversations: [
        // 1 owns a group that restricts contact between its plain members 3 and 4.
        { id: "g-restricted", kind: "group", name: "限制群", memberContactRestricted: true, members: [{ account: "52101", role: "OWNER" }, "52103", "52104"] },
        { id: "g-open", kind: "group", name: "开放群", members: [{ account: "52105", role: "OWNER" }, "52106", "52102"] },
        { id: "d-56", kind: "direct", members: ["52105", "52106"] },
      ],
    });
    s = seeded.s;
    ids = seeded.users;
    groups = seeded.conversations;
  });

  after(() => s.stop());

  it("refuses bad requests with their codes and sends nothing", async () => {
    const one = await token("1");
    const three = await token("3");
    const long = "字".repeat(201);
    await s.api(one, "POST", "/contact-requests", { accountNumber: "52107" });
    const cases: [string, string, Record<string, unknown>, number, string][] = [
      ["unknown number", one, { accountNumber: "59999" }, 404, "user_not_found"],
      ["oneself", one, { accountNumber: "52101" }, 400, "cannot_add_self"],
      ["a contact", one, { accountNumber: "52102" }, 409, "already_contact"],
      ["a second pending one", one, { accountNumber: "52107", message: "again" }, 409, "request_pending"],
      ["a note over 200", one, { accountNumber: "52105", message: long }, 400, "message_too_long"],
      ["plain member to plain member of a restricting group", three, { accountNumber: "52104", sourceGroupId: "g-restricted" }, 403, "group_chat_not_allowed"],
      ["a source group the requester is not in", three, { accountNumber: "52105", sourceGroupId: "g-open" }, 403, "forbidden"],
      ["a direct conversation the requester is not in", three, { accountNumber: "52105", sourceDirectId: "d-56" }, 403, "forbidden"],
    ];
    for (const [what, t, body, status, code] of cases) {
      const reply = await s.api(t, "POST", "/contact-requests", body);
      assert.deepEqual([reply.status, reply.body?.error], [status, code], what);
    }
    assert.deepEqual((await incoming(await token("7"))).length, 1);
    for (const n of ["2", "4", "5"]) assert.deepEqual(await incoming(await token(n)), [], n);
    // The note may be exactly 200 characters; the owner may ask a plain member of the restricting group.
    assert.equal((await s.api(one, "POST", "/contact-requests", { accountNumber: "52104", message: "字".repeat(200), sourceGroupId: "g-restricted" })).status, 204);
  });

  it("records where a request came from", async () => {
    const six = await token("6");
    assert.equal((await s.api(six, "POST", "/contact-requests", { accountNumber: "52102", message: "群里见过", sourceGroupId: "g-open" })).status, 204);
    const five = await token("5");
    assert.equal((await s.api(five, "POST", "/contact-requests", { accountNumber: "52106", sourceDirectId: "d-56" })).status, 204);
    const [fromGroup] = await incoming(await token("2"));
    assert.deepEqual([fromGroup.user.id, fromGroup.message, fromGroup.source, fromGroup.sourceGroupName], [ids["52106"], "群里见过", "group", "开放群"]);
    const [fromDirect] = await incoming(six);
    assert.deepEqual([fromDirect.user.id, fromDirect.source], [ids["52105"], "direct_chat"]);
    const [fromNumber] = await incoming(await token("7"));
    assert.equal(fromNumber.source, "number_search");
  });

  it("lets only the addressee answer; accepting makes contacts both ways and opens their conversation", async () => {
    const seven = await token("7");
    const [request] = await incoming(seven);
    const outsider = await token("3");
    for (const answer of ["accept", "decline"]) {
      const reply = await s.api(outsider, "POST", `/contact-requests/${request.id}/${answer}`);
      assert.deepEqual([reply.status, reply.body?.error], [404, "request_not_found"], answer);
    }
    // Not even the requester answers their own request.
    const one = await token("1");
    assert.equal((await s.api(one, "POST", `/contact-requests/${request.id}/accept`)).status, 404);
    assert.equal((await incoming(seven)).length, 1);

    const accepted = await s.api(seven, "POST", `/contact-requests/${request.id}/accept`);
    assert.equal(accepted.status, 200);
    const conversationId = accepted.body.conversationId as string;
    assert.deepEqual(await incoming(seven), []);
    assert.deepEqual(((await s.api(one, "GET", "/contacts")).body.contacts as any[]).map((c) => c.id).sort(), [ids["52102"], ids["52107"]].sort());
    assert.deepEqual(((await s.api(seven, "GET", "/contacts")).body.contacts as any[]).map((c) => c.id), [ids["52101"]]);
    assert.equal((await s.api(one, "POST", "/conversations", { otherUserId: ids["52107"] })).body.id, conversationId);
    assert.equal((await s.api(seven, "POST", `/contact-requests/${request.id}/accept`)).status, 404, "answered once");

    const six = await token("6");
    const [fromFive] = await incoming(six);
    assert.equal((await s.api(six, "POST", `/contact-requests/${fromFive.id}/decline`)).status, 204);
    assert.deepEqual(await incoming(six), []);
    assert.deepEqual((await s.api(six, "GET", "/contacts")).body.contacts, []);
  });

  it("opens no chat from a restricting group between plain members who are not contacts", async () => {
    const three = await token("3");
    const refused = await s.api(three, "POST", "/conversations", { otherUserId: ids["52104"], groupId: "g-restricted" });
    assert.deepEqual([refused.status, refused.body?.error], [403, "group_chat_not_allowed"]);
    assert.equal((await s.api(three, "POST", "/conversations", { otherUserId: ids["52101"], groupId: "g-restricted" })).status, 200, "to the owner");
    assert.equal((await s.api(await token("1"), "POST", "/conversations", { otherUserId: ids["52104"], groupId: "g-restricted" })).status, 200, "from the owner");
  });

  it("looks users up by number", async () => {
    const one = await token("1");
    const found = await s.api(one, "GET", "/users/lookup?number=52104");
    assert.deepEqual(found.body.user, { id: ids["52104"], displayName: "用户4", accountNumber: "52104", avatarId: 1, isContact: false, pendingRequest: true });
    assert.equal((await s.api(one, "GET", "/users/lookup?number=52102")).body.user.isContact, true);
    assert.equal((await s.api(one, "GET", "/users/lookup?number=52105")).body.user.pendingRequest, false);
    const cases: [string, number, string][] = [
      ["59999", 404, "user_not_found"],
      ["123456789012", 400, "invalid_account_number"],
      ["12", 400, "invalid_account_number"],
      ["52a01", 400, "invalid_account_number"],
      ["", 400, "invalid_account_number"],
    ];
    for (const [number, status, code] of cases) {
      const reply = await s.api(one, "GET", `/users/lookup?number=${encodeURIComponent(number)}`);
      assert.deepEqual([reply.status, reply.body?.error], [status, code], number);
    }
  });

  it("lists the groups two users share", async () => {
    const five = await token("5");
    assert.deepEqual((await s.api(five, "GET", `/contacts/${ids["52106"]}/mutual-groups`)).body.groups, [{ id: "g-open", name: "开放群", avatarId: 1 }]);
    assert.deepEqual((await s.api(five, "GET", `/contacts/${ids["52101"]}/mutual-groups`)).body.groups, []);
    assert.equal((await s.api(five, "GET", "/contacts/nobody/mutual-groups")).status, 404);
    assert.ok(groups.includes("g-open"));
  });

  it("keeps a remark private to its owner; an empty one clears it", async () => {
    const one = await token("1");
    const two = await token("2");
    const remarkOf = async (t: string, id: string) => ((await s.api(t, "GET", "/contacts")).body.contacts as any[]).find((c) => c.id === id)?.remark;
    const put = (t: string, id: string, remark: unknown) => s.api(t, "PUT", `/contacts/${id}/remark`, { remark });
    assert.deepEqual((await put(one, ids["52102"], " 老同学 ")).body, { remark: "老同学" });
    assert.equal(await remarkOf(one, ids["52102"]), "老同学");
    assert.equal(await remarkOf(two, ids["52101"]), "");
    assert.deepEqual((await put(one, ids["52102"], "")).body, { remark: "" });
    assert.equal(await remarkOf(one, ids["52102"]), "");
    const cases: [string, unknown, number, string][] = [
      [ids["52102"]!, "字".repeat(21), 400, "invalid_remark"],
      [ids["52105"]!, "陌生人", 404, "contact_not_found"],
      [ids["52102"]!, 7, 400, "invalid_request"],
    ];
    for (const [id, remark, status, code] of cases) {
      const reply = await put(one, id, remark);
      assert.deepEqual([reply.status, reply.body?.error], [status, code], String(remark));
    }
    assert.equal((await put(one, ids["52102"], "😀".repeat(20))).status, 200, "twenty code points");
  });
});

describe("contacts_changed pushes", () => {
  let s: Standin;
  let ids: Record<string, string>;
  const sockets: Socket[] = [];

  before(async () => {
    const seeded = await seededStandin([], {
      users: ["1", "2", "3"].map((n) => ({ accountNumber: `5220${n}`, displayName: `推送${n}`, password: `pw-push-${n}` })),
      contacts: [["52201", "52203"]],
    });
    s = seeded.s;
    ids = seeded.users;
  });

  after(() => {
    for (const socket of sockets) socket.close();
    return s.stop();
  });

  const socketOf = async (n: string) => {
    const session = await s.signIn(`5220${n}`, `pw-push-${n}`);
    const socket = await authedSocket(s, session.accessToken);
    sockets.push(socket);
    return { token: session.accessToken, socket };
  };
  const drainAll = () => Promise.all(sockets.map((x) => x.drain()));
  const expectChanged = async (socket: Socket, conversationId = "") => {
    const got = await socket.next();
    assert.equal(got.body.case, "contactsChanged");
    const value = (got.body as any).value;
    assert.deepEqual([value.presence, value.conversationId], [undefined, conversationId]);
  };

  it("tells both users of a request and its answer, and only the owner of a remark", async () => {
    const one = await socketOf("1");
    const two = await socketOf("2");
    const three = await socketOf("3");
    await drainAll();
    assert.equal((await s.api(one.token, "POST", "/contact-requests", { accountNumber: "52202" })).status, 204);
    await expectChanged(one.socket);
    await expectChanged(two.socket);
    assert.equal(await three.socket.silent(), true);

    const [request] = (await s.api(two.token, "GET", "/contact-requests?scope=incoming")).body.incoming;
    const accepted = await s.api(two.token, "POST", `/contact-requests/${request.id}/accept`);
    await expectChanged(one.socket, accepted.body.conversationId);
    await expectChanged(two.socket, accepted.body.conversationId);

    assert.equal((await s.api(one.token, "PUT", `/contacts/${ids["52203"]}/remark`, { remark: "三号" })).status, 200);
    await expectChanged(one.socket);
    assert.equal(await three.socket.silent(), true);
    assert.equal(await two.socket.silent(), true);
  });
});
