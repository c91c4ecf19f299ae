import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { startStandin, type Standin } from "../client.ts";
import { api, DEMO, jpegDeclaring, login, proof, solvePow } from "./helpers.ts";

const b64 = (b: Uint8Array) => Buffer.from(b).toString("base64url");
const QUESTION = "你出生的城市是哪里？";

describe("account endpoints", () => {
  let s: Standin;
  before(async () => (s = await startStandin({ powDifficulty: 4 })));
  after(() => s.stop());

  test("self sign-up: proof bound to the session key, reservation, idempotent claim, then sign-in", async () => {
    const session = b64(randomBytes(32));
    const open = (pow?: unknown) => api(s, "/registration/self-signup", { body: { action: "open", supportsRegistrationPow: true, session, ...(pow ? { pow } : {}) } });
    const first = await open();
    assert.deepEqual([first.body.error, typeof first.body.message], ["registration_pow_required", "string"]);
    const otherKey = (await api(s, "/registration/self-signup/pow/challenge", { body: { session: b64(randomBytes(32)) } })).body;
    const foreign = await open({ challengeId: otherKey.challengeId, nonce: solvePow(otherKey.payload, otherKey.difficulty) });
    assert.equal(foreign.body.error, "registration_pow_invalid", "a challenge of another session key");
    const ch = (await api(s, "/registration/self-signup/pow/challenge", { body: { session } })).body;
    const reservation = await open({ challengeId: ch.challengeId, nonce: solvePow(ch.payload, ch.difficulty) });
    assert.equal(reservation.body.status, "choose");
    assert.ok(Date.parse(reservation.body.expiresAt) > Date.now());
    const claim = {
      action: "claim", session, accountNumber: reservation.body.numbers[0], username: " newcomer01 ",
      password: "secret-pass", confirmPassword: "secret-pass", recoveryQuestion: QUESTION, recoveryAnswer: " 上海 ",
    };
    const claimed = await api(s, "/registration/self-signup", { body: claim });
    assert.deepEqual(claimed.body, { status: "created", accountNumber: claim.accountNumber, username: "newcomer01" });
    const repeated = await api(s, "/registration/self-signup", { body: claim });
    assert.equal(repeated.body.status, "claimed");
    await login(s, { accountNumber: "NEWCOMER01", password: "secret-pass" });
  });

  test("password reset by security answer ends the sessions and drops the stale backups", async () => {
    const before = await login(s, DEMO.b);
    const backup = { version: 1, salt: b64(randomBytes(16)), nonce: b64(randomBytes(12)), ciphertext: b64(randomBytes(48)) };
    await api(s, "/devices/key-backup", { method: "PUT", token: before.accessToken, body: backup });
    const reset = (answer: string) => api(s, "/auth/recovery/reset", {
      body: { accountNumber: "10002", recoveryQuestion: QUESTION, recoveryAnswer: answer, newPassword: "fresh-pass", confirmPassword: "fresh-pass" },
    });
    const withPow = async (answer: string) => api(s, "/auth/recovery/reset", {
      body: { accountNumber: "10002", recoveryQuestion: QUESTION, recoveryAnswer: answer, newPassword: "fresh-pass", confirmPassword: "fresh-pass", pow: await proof(s) },
    });
    assert.equal((await reset("杭州")).body.error, "pow_challenge_unknown");
    assert.equal((await withPow("北京")).body.error, "invalid_recovery_credentials");
    assert.equal((await withPow("杭州")).status, 204);
    assert.equal((await api(s, "/auth/me", { token: before.accessToken })).status, 401);
    const after = await login(s, { accountNumber: "10002", password: "fresh-pass" });
    assert.deepEqual((await api(s, "/devices/key-backups", { token: after.accessToken })).body.backups, []);
  });

  test("password change checks the old password and the backup snapshot", async () => {
    const a = await login(s, DEMO.c);
    const old = { version: 1, salt: b64(randomBytes(16)), nonce: b64(randomBytes(12)), ciphertext: b64(randomBytes(48)) };
    await api(s, "/devices/key-backup", { method: "PUT", token: a.accessToken, body: old });
    const rewrapped = { deviceId: a.deviceId, previousCiphertext: old.ciphertext, salt: b64(randomBytes(16)), nonce: b64(randomBytes(12)), ciphertext: b64(randomBytes(48)) };
    const change = (body: object) => api(s, "/auth/password", { method: "PUT", token: a.accessToken, body });
    const base = { oldPassword: DEMO.c.password, newPassword: "changed-pass", backups: [rewrapped], backupSnapshot: [{ deviceId: a.deviceId, ciphertext: old.ciphertext }] };
    const cases: [string, object, number, string | null][] = [
      ["wrong old password", { ...base, oldPassword: "nope" }, 400, "incorrect_password"],
      ["stale snapshot", { ...base, backupSnapshot: [] }, 409, "backup_changed"],
      ["too short", { ...base, newPassword: "abc" }, 400, "invalid_new_password"],
      ["accepted", base, 204, null],
    ];
    for (const [name, body, status, code] of cases) {
      const res = await change(body);
      assert.deepEqual([res.status, res.body?.error ?? null], [status, code], name);
    }
    const listed = (await api(s, "/devices/key-backups", { token: a.accessToken })).body.backups;
    assert.equal(listed[0].ciphertext, rewrapped.ciphertext);
  });

  test("login name, profile and avatars", async () => {
    const a = await login(s, DEMO.a);
    const rename = (username: string) => api(s, "/auth/username", { method: "PUT", token: a.accessToken, body: { username } });
    const cases: [string, number, string | null][] = [
      ["linxiaoyu", 400, "username_unchanged"],
      ["user12345", 400, "username_number_mismatch"],
      ["chenmingyuan", 409, "username_taken"],
      ["9abcdef", 400, "invalid_username"],
      ["xiaoyuLin", 200, null],
      ["xiaoyuLin2", 409, "username_cooldown"],
    ];
    for (const [name, status, code] of cases) {
      const res = await rename(name);
      assert.deepEqual([res.status, res.body.error ?? null], [status, code], name);
    }
    const me = (await api(s, "/auth/me", { token: a.accessToken })).body.user;
    assert.equal(me.username, "xiaoyuLin");

    const jpeg = jpegDeclaring(200, 200);
    const profile = await api(s, "/auth/profile", { method: "PUT", token: a.accessToken, body: { avatarJpeg: jpeg.toString("base64") } });
    assert.equal(profile.status, 200);
    const link = await api(s, `/avatars/${profile.body.avatarId}?delivery=url`);
    assert.match(link.body.url, /^http:\/\/127\.0\.0\.1:\d+\//);
    const image = await fetch(link.body.url);
    assert.equal(image.headers.get("content-type"), "image/jpeg");
    assert.deepEqual(Buffer.from(await image.arrayBuffer()), jpeg);
    assert.equal((await api(s, "/avatars/999999?delivery=url")).status, 404);
    const named = await api(s, "/auth/profile", { method: "PUT", token: a.accessToken, body: { displayName: " 晓雨 " } });
    assert.deepEqual(named.body, { displayName: "晓雨", avatarId: profile.body.avatarId });
  });

  test("profile changes: nickname length, built-in and own uploaded avatars, the uploaded picture's frame and size", async () => {
    const a = await login(s, DEMO.a);
    // 10003's password was changed by a test above.
    const b = await login(s, { accountNumber: "10003", password: "changed-pass" });
    const put = (token: string, body: unknown) => api(s, "/auth/profile", { method: "PUT", token, body });
    const uploaded = (await put(b.accessToken, { avatarJpeg: jpegDeclaring(200, 200).toString("base64") })).body.avatarId as number;
    const b64 = (bytes: Buffer) => bytes.toString("base64");
    const cases: [string, unknown, number, string | null][] = [
      ["one code point", { displayName: " 晓 " }, 400, "invalid_display_name"],
      ["two code points", { displayName: "晓雨" }, 200, null],
      ["twenty astral code points", { displayName: "𠀀".repeat(20) }, 200, null],
      ["twenty-one code points", { displayName: "晓".repeat(21) }, 400, "invalid_display_name"],
      ["not a text", { displayName: 12 }, 400, "invalid_display_name"],
      ["built-in 31", { avatarId: 31 }, 200, null],
      ["built-in 0", { avatarId: 0 }, 400, "invalid_avatar"],
      ["32, stored by nobody", { avatarId: 32 }, 400, "invalid_avatar"],
      ["another user's upload", { avatarId: uploaded }, 400, "invalid_avatar"],
      ["a 200 × 200 frame", { avatarJpeg: b64(jpegDeclaring(200, 200)) }, 200, null],
      ["a 201 × 200 frame", { avatarJpeg: b64(jpegDeclaring(201, 200)) }, 400, "invalid_avatar"],
      ["no frame header", { avatarJpeg: b64(Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 0xff, 0xd9])) }, 400, "invalid_avatar"],
      ["131,072 bytes", { avatarJpeg: b64(jpegDeclaring(200, 200, 131_072 - jpegDeclaring(200, 200).length)) }, 200, null],
      ["131,073 bytes", { avatarJpeg: b64(jpegDeclaring(200, 200, 131_073 - jpegDeclaring(200, 200).length)) }, 400, "invalid_avatar"],
      ["not base64", { avatarJpeg: "**" }, 400, "invalid_avatar"],
    ];
    for (const [name, body, status, code] of cases) {
      const res = await put(a.accessToken, body);
      assert.deepEqual([res.status, res.body.error ?? null], [status, code], name);
    }
    // An upload keeps the built-in index in use (31, set above) in its low five bits and can be chosen again.
    const own = (await put(a.accessToken, { avatarJpeg: b64(jpegDeclaring(200, 200)) })).body.avatarId as number;
    assert.equal(own % 32, 31);
    assert.equal((await put(a.accessToken, { avatarId: 3 })).status, 200);
    assert.deepEqual((await put(a.accessToken, { avatarId: own })).body.avatarId, own);
    assert.equal((await put(b.accessToken, { avatarId: uploaded })).status, 200);
  });

  test("canned avatar failures answer the profile change", async () => {
    const a = await login(s, DEMO.a);
    for (const code of ["avatar_upload_busy", "avatar_unavailable"]) {
      await s.control.queueFailure({ path: "/auth/profile", method: "PUT", status: 503, code });
      const res = await api(s, "/auth/profile", { method: "PUT", token: a.accessToken, body: { avatarId: 2 } });
      assert.deepEqual([res.status, res.body.error], [503, code]);
    }
  });

  test("conversations and upload init", async () => {
    const a = await login(s, DEMO.a);
    // 10003's password was changed by the test above.
    const c = await login(s, { accountNumber: "10003", password: "changed-pass" });
    const open = () => api(s, "/conversations", { token: a.accessToken, body: { otherUserId: c.user.id } });
    const direct = await open();
    assert.equal(direct.status, 200);
    assert.equal((await open()).body.id, direct.body.id, "found again, not made twice");
    const fromC = await api(s, "/conversations", { token: c.accessToken, body: { groupId: "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c01", otherUserId: a.user.id } });
    assert.equal(fromC.body.id, direct.body.id);
    const group = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c01";
    assert.equal((await api(s, `/conversations/${group}/open-group`, { token: a.accessToken, body: { peerId: c.user.id } })).body.id, group);
    const init = await api(s, "/files/init", {
      token: a.accessToken,
      body: { conversationId: group, filename: "报告.pdf", size: "10485761", mime: "application/pdf", fileKey: b64(randomBytes(32)), noncePrefix: b64(randomBytes(8)), encryptionVersion: 1, keyEnvelopes: [] },
    });
    assert.deepEqual([init.status, init.body.chunkSize, init.body.chunkCount], [200, 5_242_880, 3]);
  });
  test("control hooks: the name-change time moves the cooldown; devices with backups of any version; a replaced backup goes stale", async () => {
    const seeded = await s.control.seed({
      users: [
        { accountNumber: "30001", username: "alphaname1", displayName: "甲", password: "alpha-pass" },
        { accountNumber: "30002", displayName: "乙", password: "beta-pass" },
      ],
    });
    const [a, b] = [await login(s, { accountNumber: "30001", password: "alpha-pass" }), await login(s, { accountNumber: "30002", password: "beta-pass" })];
    const rename = (token: string, username: string) => api(s, "/auth/username", { method: "PUT", token, body: { username } });
    assert.equal((await rename(a.accessToken, "alphaname2")).status, 200);
    assert.equal((await rename(a.accessToken, "alphaname3")).body.error, "username_cooldown");
    const moved = new Date(Date.now() - 31 * 86_400_000).toISOString();
    await s.control.setUsernameChangedAt(seeded.users["30001"]!, moved);
    assert.equal((await api(s, "/auth/me", { token: a.accessToken })).body.user.usernameChangedAt, moved);
    assert.equal((await rename(a.accessToken, "alphaname3")).status, 200);
    // Both earlier names were given up within the week: protected from others, not taken.
    assert.deepEqual([(await rename(b.accessToken, "AlphaName1")).body.error, (await rename(b.accessToken, "alphaname2")).body.error], ["username_protected", "username_protected"]);
    await s.control.setUsernameChangedAt(seeded.users["30001"]!, null);
    assert.equal((await api(s, "/auth/me", { token: a.accessToken })).body.user.usernameChangedAt, null);
    await assert.rejects(s.control.setUsernameChangedAt(seeded.users["30001"]!, "someday"), /400/);
    await assert.rejects(s.control.setUsernameChangedAt("no-such-user", null), /404/);

    const v2 = { version: 2, salt: "s2", nonce: "n2", ciphertext: "c2" };
    const other = await s.control.addDevice({ userId: seeded.users["30002"]!, name: "平板", platform: "ANDROID", backup: v2 });
    await s.control.addDevice({ userId: seeded.users["30002"]! });
    const listed = async () => (await api(s, "/devices/key-backups", { token: b.accessToken })).body.backups;
    assert.deepEqual(await listed(), [{ deviceId: other.id, ...v2 }], "only the device with a backup is listed");
    const snapshot = [{ deviceId: other.id, ciphertext: "c2" }];
    await s.control.replaceBackup(other.id, { ...v2, ciphertext: "c3" });
    const change = (backupSnapshot: unknown) =>
      api(s, "/auth/password", { method: "PUT", token: b.accessToken, body: { oldPassword: "beta-pass", newPassword: "beta-pass-2", backups: [], backupSnapshot } });
    assert.deepEqual([(await change(snapshot)).status, (await change(snapshot)).body.error], [409, "backup_changed"]);
    assert.equal((await change([{ deviceId: other.id, ciphertext: "c3" }])).status, 204);
    assert.deepEqual(await listed(), [{ deviceId: other.id, ...v2, ciphertext: "c3" }], "a version-2 backup is left as it was");
    await assert.rejects(s.control.addDevice({ userId: seeded.users["30002"]!, backup: { ...v2, version: 0 } }), /400/);
    await assert.rejects(s.control.replaceBackup("no-such-device", v2), /404/);
  });

  test("login sessions of other devices: added by the control API, listed in order, ended only by their own account", async () => {
    const me = await login(s, DEMO.a);
    const created = "2026-01-02T03:04:05.000Z";
    const expires = new Date(Date.now() + 90 * 60_000).toISOString();
    const linux = await s.control.addSession({ accountNumber: "10001", deviceName: "", platform: "LINUX", createdAt: created, expiresAt: expires });
    const phone = await s.control.addSession({ accountNumber: "10001", deviceName: "我的手机", platform: "ANDROID" });
    const listed = await api(s, "/sessions", { token: me.accessToken });
    const rows = (listed.body.sessions as { id: string; current: boolean; expiresAt: string }[]).filter((row) => [me.sessionId, linux.id, phone.id].includes(row.id));
    assert.deepEqual(rows.map((row) => row.id), [me.sessionId, linux.id, phone.id]);
    assert.deepEqual(rows[1], { id: linux.id, deviceName: "", platform: "LINUX", current: false, createdAt: created, expiresAt: expires });
    assert.equal(rows[0]!.current, true);
    assert.ok(Date.parse(rows[2]!.expiresAt) > Date.now());

    const other = await login(s, { accountNumber: "10002", password: "fresh-pass" });
    const foreign = await api(s, `/sessions/${encodeURIComponent(linux.id)}`, { method: "DELETE", token: other.accessToken });
    assert.deepEqual([foreign.status, foreign.body.error], [404, "session_not_found"]);
    const unknown = await api(s, "/sessions/no-such-session", { method: "DELETE", token: me.accessToken });
    assert.deepEqual([unknown.status, unknown.body.error], [404, "session_not_found"]);
    assert.equal((await api(s, `/sessions/${encodeURIComponent(linux.id)}`, { method: "DELETE", token: me.accessToken })).status, 204);
    const live = (await s.control.users()).users.find((u) => u.accountNumber === "10001")!.sessions.map((one) => one.id);
    assert.ok(!live.includes(linux.id) && live.includes(phone.id));

    await assert.rejects(s.control.addSession({ accountNumber: "99999", deviceName: "x", platform: "WEB" }), /404/);
    await assert.rejects(s.control.addSession({ accountNumber: "10001", deviceName: "x", platform: "WEB", expiresAt: "later" }), /400/);
  });
});
