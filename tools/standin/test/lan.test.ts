import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin, type Standin } from "../client.ts";
import { api, authedSocket, DEMO, login } from "./helpers.ts";

const TRANSFER = "0e0f2c5a-1b2c-4d5e-8f90-0123456789ab";

function signal(kind: string, targetDeviceId: string, payload = "", conversationId = "lan-v1", transferId = TRANSFER) {
  return {
    case: "webRtcSignal" as const,
    value: { $typeName: "quorvin.v1.WebRtcSignal" as const, conversationId, targetDeviceId, senderDeviceId: "", transferId, kind, payload },
  };
}

describe("direct transfer between own devices", () => {
  let s: Standin;
  before(async () => (s = await startStandin()));
  after(() => s.stop());

  const device = (name: string, who = DEMO.a) => login(s, who, { deviceName: name, platform: "LINUX" });
  const devices = async (token: string) => (await api(s, "/lan/devices", { token })).body.devices;

  test("a posted presence lists the device for the account's other devices for 15 s", async () => {
    const [a, b, other] = [await device("Linux (lan-a)"), await device("Linux (lan-b)"), await device("Linux (x)", DEMO.b)];
    const posted = await api(s, "/lan/presence", { body: { visible: true }, token: a.accessToken });
    assert.deepEqual([posted.status, posted.body], [200, { visible: true }]);
    assert.deepEqual(await devices(b.accessToken), [{ deviceId: a.deviceId, name: "Linux (lan-a)", displayName: "林晓雨", platform: "LINUX" }]);
    assert.deepEqual(await devices(a.accessToken), [], "never the caller itself");
    assert.deepEqual(await devices(other.accessToken), [], "never another account's device");
    assert.deepEqual((await s.control.lanDevices()).map((d) => [d.deviceId, d.name]), [[a.deviceId, "Linux (lan-a)"]]);
    try {
      await s.control.setClockOffset(14_000);
      assert.equal((await devices(b.accessToken)).length, 1, "still visible at 14 s");
      await api(s, "/lan/presence", { body: { visible: true }, token: a.accessToken });
      await s.control.setClockOffset(28_000);
      assert.equal((await devices(b.accessToken)).length, 1, "a post renews the 15 s");
      await s.control.setClockOffset(29_001);
      assert.deepEqual(await devices(b.accessToken), [], "gone 15 s after the last post");
    } finally {
      await s.control.setClockOffset(0);
    }
  });

  test("a hidden presence post or signal ends the visibility at once; a visible signal reaches nobody", async () => {
    const [a, b] = [await device("Linux (lan-a)"), await device("Linux (lan-b)")];
    const [wa, wb] = await Promise.all([a, b].map((x) => authedSocket(s, x.accessToken)));
    await Promise.all([wa, wb].map((w) => w.drain()));
    await api(s, "/lan/presence", { body: { visible: true }, token: a.accessToken });
    wa.send(signal("presence", "", "visible", "lan-v1", ""));
    assert.ok(await wb.silent(), "presence is not relayed");
    assert.equal((await devices(b.accessToken)).filter((d: { deviceId: string }) => d.deviceId === a.deviceId).length, 1);
    wa.send(signal("presence", "", "hidden", "lan-v1", ""));
    await wb.silent(150);
    assert.deepEqual((await devices(b.accessToken)).filter((d: { deviceId: string }) => d.deviceId === a.deviceId), []);
    await api(s, "/lan/presence", { body: { visible: true }, token: a.accessToken });
    const hidden = await api(s, "/lan/presence", { body: { visible: false }, token: a.accessToken });
    assert.deepEqual(hidden.body, { visible: false });
    assert.deepEqual((await devices(b.accessToken)).filter((d: { deviceId: string }) => d.deviceId === a.deviceId), []);
    [wa, wb].forEach((w) => w.close());
  });

  test("presence needs a signed-in caller and a boolean", async () => {
    const a = await device("Linux (lan-a)");
    assert.equal((await api(s, "/lan/presence", { body: { visible: true } })).status, 401);
    assert.equal((await api(s, "/lan/devices")).status, 401);
    for (const visible of ["true", 1, null]) {
      const res = await api(s, "/lan/presence", { body: { visible }, token: a.accessToken });
      assert.deepEqual([res.status, res.body.error], [400, "invalid_visible"], String(visible));
    }
  });

  test("only lan-v1 signals are relayed, and the control API lists them by kind with candidate lines", async () => {
    await s.control.clearLanSignals();
    const [a, b] = [await device("Linux (lan-a)"), await device("Linux (lan-b)")];
    const [wa, wb] = await Promise.all([a, b].map((x) => authedSocket(s, x.accessToken)));
    await Promise.all([wa, wb].map((w) => w.drain()));
    wa.send(signal("offer", b.deviceId, "{}", "lan-v2"));
    assert.ok(await wb.silent(), "another conversation id is dropped");
    const line = "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host";
    wa.send(signal("offer", b.deviceId, '{"sdp":"v=0"}'));
    wa.send(signal("candidate", b.deviceId, JSON.stringify({ candidate: line, sdpMid: "application0", sdpMLineIndex: 0 })));
    for (const kind of ["offer", "candidate"]) {
      const got = await wb.next();
      assert.equal(got.body.case, "webRtcSignal");
      if (got.body.case === "webRtcSignal") assert.deepEqual([got.body.value.kind, got.body.value.senderDeviceId], [kind, a.deviceId]);
    }
    assert.deepEqual(await s.control.lanSignals("candidate"), [{ kind: "candidate", senderDeviceId: a.deviceId, targetDeviceId: b.deviceId, transferId: TRANSFER, candidate: line }]);
    assert.deepEqual((await s.control.lanSignals()).map((x) => x.kind), ["offer", "candidate"]);
    await s.control.clearLanSignals();
    assert.deepEqual(await s.control.lanSignals(), []);
    [wa, wb].forEach((w) => w.close());
  });

  test("closing a device's sockets drops them without revoking the session", async () => {
    const [a, b] = [await device("Linux (lan-a)"), await device("Linux (lan-b)")];
    const [wa, wb] = await Promise.all([a, b].map((x) => authedSocket(s, x.accessToken)));
    assert.equal(await s.control.closeDeviceSockets(b.deviceId), 1);
    assert.deepEqual(await wb.closed, { code: 1012, reason: "service_restart" });
    assert.ok(await wa.silent(150), "the other device's socket stays");
    const again = await authedSocket(s, b.accessToken);
    assert.equal((await api(s, "/lan/devices", { token: b.accessToken })).status, 200);
    [wa, again].forEach((w) => w.close());
  });
});
