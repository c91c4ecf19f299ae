import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { WebSocket } from "ws";
import { startStandin, type Standin } from "../client.ts";
import { api, authedSocket, DEMO, login, Socket } from "./helpers.ts";

const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";

describe("real-time channel", () => {
  let s: Standin;
  before(async () => (s = await startStandin()));
  after(() => s.stop());

  test("authenticate is answered with authenticated for the session's user and device", async () => {
    const a = await login(s, DEMO.a);
    const socket = new Socket(s.wsUrl);
    await socket.opened();
    socket.send({ case: "authenticate", value: { $typeName: "quorvin.v1.Authenticate", accessToken: a.accessToken } });
    const reply = await socket.next();
    assert.equal(reply.protocolVersion, 1);
    assert.equal(reply.body.case, "authenticated");
    assert.deepEqual([reply.body.value.userId, reply.body.value.deviceId], [a.user.id, a.deviceId]);
    socket.close();
  });

  test("bad, expired or missing authentication closes the socket instead of leaving it waiting", async () => {
    const a = await login(s, DEMO.a);
    const cases: [string, (socket: Socket) => void, number, string][] = [
      ["unknown token", (ws) => ws.send({ case: "authenticate", value: { $typeName: "quorvin.v1.Authenticate", accessToken: "nope" } }), 4401, "unauthorized"],
      ["typing before authenticate", (ws) => ws.send({ case: "typing", value: { $typeName: "quorvin.v1.Typing", conversationId: DIRECT_AB, userId: "", active: true } }), 4003, "authenticate_first"],
      ["not protobuf", (ws) => ws.ws.send(Buffer.from([0xff, 0xff, 0xff])), 4007, "invalid_protobuf"],
    ];
    for (const [name, act, code, reason] of cases) {
      const socket = new Socket(s.wsUrl);
      await socket.opened();
      act(socket);
      assert.deepEqual(await socket.closed, { code, reason }, name);
    }
    // Fifteen minutes and a bit later the access token has expired.
    await s.control.setClockOffset(16 * 60_000);
    try {
      const socket = new Socket(s.wsUrl);
      await socket.opened();
      socket.send({ case: "authenticate", value: { $typeName: "quorvin.v1.Authenticate", accessToken: a.accessToken } });
      assert.deepEqual(await socket.closed, { code: 4401, reason: "unauthorized" });
    } finally {
      await s.control.setClockOffset(0);
    }
  });

  test("revoking a session closes its sockets with 4001 session_revoked, and only those", async () => {
    const [one, two] = [await login(s, DEMO.a), await login(s, DEMO.a)];
    const [revoked, kept] = [await authedSocket(s, one.accessToken), await authedSocket(s, two.accessToken)];
    await s.control.revoke(one.sessionId);
    assert.deepEqual(await revoked.closed, { code: 4001, reason: "session_revoked" });

    // Ending a session from the device list does the same.
    const listed = await api(s, "/sessions", { token: one.accessToken });
    assert.equal(listed.status, 401, "the revoked session's token is refused");
    const del = await api(s, `/sessions/${encodeURIComponent(two.sessionId)}`, { method: "DELETE", token: two.accessToken });
    assert.equal(del.status, 204);
    assert.deepEqual(await kept.closed, { code: 4001, reason: "session_revoked" });
  });

  test("typing is relayed to the other members with the sender taken from the connection", async () => {
    const [a, b, c] = [await login(s, DEMO.a), await login(s, DEMO.b), await login(s, DEMO.c)];
    const [wa, wb, wc] = await Promise.all([a, b, c].map((x) => authedSocket(s, x.accessToken)));
    await Promise.all([wa, wb, wc].map((w) => w.drain()));
    wa.send({ case: "typing", value: { $typeName: "quorvin.v1.Typing", conversationId: DIRECT_AB, userId: c.user.id, active: true } });
    const got = await wb.next();
    assert.equal(got.body.case, "typing");
    assert.deepEqual([got.body.value.conversationId, got.body.value.userId, got.body.value.active], [DIRECT_AB, a.user.id, true]);
    assert.ok(await wc.silent(), "not a member of the conversation");
    assert.ok(await wa.silent(), "not echoed to the sender");
    // A non-member cannot type into the conversation.
    wc.send({ case: "typing", value: { $typeName: "quorvin.v1.Typing", conversationId: DIRECT_AB, userId: "", active: true } });
    assert.ok(await wb.silent());
    [wa, wb, wc].forEach((w) => w.close());
  });

  test("signals reach only the same account's target device, with the sender device from the connection", async () => {
    const [a1, a2, b] = [await login(s, DEMO.a), await login(s, DEMO.a), await login(s, DEMO.b)];
    const [w1, w2, wb] = await Promise.all([a1, a2, b].map((x) => authedSocket(s, x.accessToken)));
    await Promise.all([w1, w2, wb].map((w) => w.drain()));
    const signal = (target: string) => ({
      case: "webRtcSignal" as const,
      value: { $typeName: "quorvin.v1.WebRtcSignal" as const, conversationId: "lan-v1", targetDeviceId: target, senderDeviceId: b.deviceId, transferId: "t1", kind: "offer", payload: "{}" },
    });
    w1.send(signal(b.deviceId));
    assert.ok(await wb.silent(), "another account's device gets nothing");
    w1.send(signal(a2.deviceId));
    const got = await w2.next();
    assert.equal(got.body.case, "webRtcSignal");
    assert.deepEqual([got.body.value.senderDeviceId, got.body.value.targetDeviceId, got.body.value.transferId], [a1.deviceId, a2.deviceId, "t1"]);
    assert.ok(await wb.silent());
    [w1, w2, wb].forEach((w) => w.close());
  });

  test("pushes from the control API reach a user's sockets", async () => {
    const b = await login(s, DEMO.b);
    const wb = await authedSocket(s, b.accessToken);
    await wb.drain();
    const { delivered } = await s.control.push({ userId: b.user.id }, { contactsChanged: { conversationId: DIRECT_AB } });
    assert.equal(delivered, 1);
    const got = await wb.next();
    assert.deepEqual([got.protocolVersion, got.body.case], [1, "contactsChanged"]);
    wb.close();
  });
});

// Only here are pings short (150 ms), so that a mute socket is dropped quickly; a stall of a
// loaded machine elsewhere in the file must not drop a healthy socket.
describe("real-time pings", () => {
  let s: Standin;
  before(async () => (s = await startStandin({ pingIntervalMs: 150 })));
  after(() => s.stop());

  test("a socket that stops answering pings is dropped; one that answers stays", async () => {
    const a = await login(s, DEMO.a);
    const mute = new WebSocket(s.wsUrl, { origin: "quorvin://localhost", autoPong: false });
    const closed = new Promise<number>((resolve) => mute.on("close", (code) => resolve(code)));
    const healthy = await authedSocket(s, a.accessToken);
    assert.equal(await closed, 1006);
    assert.equal(healthy.ws.readyState, WebSocket.OPEN);
    healthy.close();
  });
});
