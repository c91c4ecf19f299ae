import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes, randomUUID } from "node:crypto";
import { startStandin, type Standin } from "../client.ts";
import { unwrapFileKey, x25519Public } from "../src/filecrypto.ts";
import { api, DEMO, login } from "./helpers.ts";

const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
const b64 = (b: Uint8Array) => Buffer.from(b).toString("base64url");

describe("keys and the checks the client relies on", () => {
  let s: Standin;
  before(async () => (s = await startStandin()));
  after(() => s.stop());

  test("a legacy file key: members only, opened from its envelope, first writer wins", async () => {
    const a = await login(s, DEMO.a);
    const secret = randomBytes(32);
    assert.equal((await api(s, "/devices/key", { method: "PUT", token: a.accessToken, body: { publicKey: b64(x25519Public(secret)) } })).status, 204);
    const file = await s.control.createLegacyFile({ conversationId: DIRECT_AB });
    const path = `/files/${file.id}/key`;

    const pending = await api(s, path, { token: a.accessToken });
    assert.deepEqual([pending.status, pending.body.error], [409, "file_key_migration_pending"]);
    const page = await api(s, "/files/key-migration?after=00000000-0000-0000-0000-000000000000", { token: a.accessToken });
    const listed = page.body.files.find((f: { id: string }) => f.id === file.id);
    const envelope = listed.keyEnvelopes.find((e: { deviceId: string }) => e.deviceId === a.deviceId);
    const key = unwrapFileKey(envelope, secret);
    assert.ok(key && b64(key) === file.fileKey, "the envelope opens with the device secret");

    const c = await login(s, DEMO.c);
    assert.equal((await api(s, path, { token: c.accessToken })).status, 403, "not a member");
    assert.equal((await api(s, path, { method: "PUT", token: c.accessToken, body: { fileKey: b64(key) } })).status, 403);

    const put = (fileKey: string) => api(s, path, { method: "PUT", token: a.accessToken, body: { fileKey } });
    assert.equal((await put(b64(randomBytes(32)))).status, 409, "a key that does not open chunk 0");
    assert.equal((await put(b64(key))).status, 204);
    assert.equal((await put(b64(key))).status, 204, "the same key again");
    assert.equal((await put(b64(randomBytes(32)))).status, 409, "a different key later");
    const got = await api(s, path, { token: a.accessToken });
    assert.deepEqual([got.status, got.body.fileKey], [200, file.fileKey]);
  });

  test("a device id from another account is not reused; one of the same account is", async () => {
    const a = await login(s, DEMO.a);
    const foreign = await login(s, DEMO.b, { deviceId: a.deviceId });
    assert.notEqual(foreign.deviceId, a.deviceId);
    const again = await login(s, DEMO.a, { deviceId: a.deviceId });
    assert.equal(again.deviceId, a.deviceId);
    const fresh = randomUUID();
    assert.equal((await login(s, DEMO.c, { deviceId: fresh })).deviceId, fresh);
  });

  test("key backups: each device writes its own, the account lists all", async () => {
    const [one, two] = [await login(s, DEMO.c), await login(s, DEMO.c)];
    const backup = () => ({ version: 1, salt: b64(randomBytes(16)), nonce: b64(randomBytes(12)), ciphertext: b64(randomBytes(48)) });
    for (const x of [one, two]) {
      assert.equal((await api(s, "/devices/key-backup", { method: "PUT", token: x.accessToken, body: backup() })).status, 204);
    }
    const bad = await api(s, "/devices/key-backup", { method: "PUT", token: one.accessToken, body: { ...backup(), ciphertext: b64(randomBytes(47)) } });
    assert.equal(bad.status, 400);
    const list = await api(s, "/devices/key-backups", { token: two.accessToken });
    const ids = list.body.backups.map((b: { deviceId: string }) => b.deviceId).sort();
    assert.deepEqual(ids, [one.deviceId, two.deviceId].sort());
  });

  test("the control API lists each session's platform and device name and whether a device holds a backup", async () => {
    const x = await login(s, DEMO.b, { deviceName: "Linux (ctl-host)", platform: "LINUX" });
    const user = (await s.control.users()).users.find((u) => u.accountNumber === "10002")!;
    const session = user.sessions.find((one) => one.id === x.sessionId)!;
    assert.deepEqual([session.platform, session.deviceName], ["LINUX", "Linux (ctl-host)"]);
    const device = () => s.control.users().then((all) => all.users.find((u) => u.id === user.id)!.devices.find((d) => d.id === x.deviceId)!);
    assert.equal((await device()).hasKeyBackup, false);
    const backup = { version: 1, salt: b64(randomBytes(16)), nonce: b64(randomBytes(12)), ciphertext: b64(randomBytes(48)) };
    assert.equal((await api(s, "/devices/key-backup", { method: "PUT", token: x.accessToken, body: backup })).status, 204);
    assert.equal((await device()).hasKeyBackup, true);
  });
});
