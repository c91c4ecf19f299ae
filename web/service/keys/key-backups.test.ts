import { createCipheriv, createDecipheriv, pbkdf2Sync, randomBytes } from "node:crypto";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_fetch, json_reply } from "../client/test-fetch";

// The local key store, kept in memory; the IndexedDB side has a browser suite of its own.
const stored = vi.hoisted(() => ({ entries: new Map<string, Uint8Array>(), given: [] as Uint8Array[], fail: new Set<string>() }));
vi.mock("./recovered-keys", () => ({
  store_recovered_key: async (user_id: string, device_id: string, secret: Uint8Array) => {
    stored.given.push(secret);
    if (stored.fail.has(device_id)) throw new DOMException("quota", "QuotaExceededError");
    stored.entries.set(`${user_id}/${device_id}`, new Uint8Array(secret));
  },
}));

const backups = await import("./key-backups");
const state = await import("../client/session-state");
const { set_service_base_url } = await import("../client/config");
const { from_base64url } = await import("../client/base64url");

const iterations = 1000;
const user = "user-a";

/** A backup made by node:crypto alone, independent of the client's code. */
function node_backup(device_id: string, password: string, plain: Buffer, version = 1) {
  const salt = randomBytes(16);
  const nonce = randomBytes(12);
  const key = pbkdf2Sync(Buffer.from(password, "utf8"), salt, iterations, 32, "sha256");
  const cipher = createCipheriv("aes-256-gcm", key, nonce);
  const sealed = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
  return { deviceId: device_id, version, salt: salt.toString("base64url"), nonce: nonce.toString("base64url"), ciphertext: sealed.toString("base64url") };
}

function node_open(backup: { salt: string; nonce: string; ciphertext: string }, password: string): Buffer {
  const key = pbkdf2Sync(Buffer.from(password, "utf8"), Buffer.from(backup.salt, "base64url"), iterations, 32, "sha256");
  const sealed = Buffer.from(backup.ciphertext, "base64url");
  const decipher = createDecipheriv("aes-256-gcm", key, Buffer.from(backup.nonce, "base64url"));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
}

function serve(list: unknown[] | (() => Response)) {
  return install_fake_fetch((call) => {
    if (call.path === "/devices/key-backups") return typeof list === "function" ? list() : json_reply(200, { backups: list });
    return json_reply(404, { error: "not_found" });
  });
}

beforeAll(() => {
  set_service_base_url("http://127.0.0.1:9");
  backups.set_backup_iterations_for_tests(iterations);
});
beforeEach(() => {
  stored.entries.clear();
  stored.given = [];
  stored.fail.clear();
  backups.clear_login_password();
  state.reset_session();
  state.set_session_access("token", "session-1");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("backup cipher", () => {
  it("opens a backup made independently with node:crypto, and node:crypto opens the client's", async () => {
    const secret = randomBytes(32);
    const made = node_backup("d1", "密码 with spaces ", secret);
    await expect(backups.open_key_backup(made, "密码 with spaces ")).resolves.toEqual(new Uint8Array(secret));
    const sealed = await backups.seal_key_backup(new Uint8Array(secret), "密码 with spaces ");
    expect(sealed.version).toBe(1);
    expect([16, 12, 48]).toEqual([sealed.salt, sealed.nonce, sealed.ciphertext].map((t) => from_base64url(t).length));
    expect(node_open(sealed, "密码 with spaces ")).toEqual(secret);
  });

  it("uses the password exactly as typed: no trimming, no normalisation", async () => {
    const typed = "caf\u00e9 ";
    const made = node_backup("d1", typed, randomBytes(32));
    await expect(backups.open_key_backup(made, typed)).resolves.toHaveLength(32);
    for (const other of [typed.trim(), typed.normalize("NFD")]) {
      await expect(backups.open_key_backup(made, other)).rejects.toThrow();
    }
  });

  it("draws a fresh salt and nonce every time", async () => {
    const secret = new Uint8Array(32);
    const a = await backups.seal_key_backup(secret, "pw");
    const b = await backups.seal_key_backup(secret, "pw");
    expect(a.salt).not.toBe(b.salt);
    expect(a.nonce).not.toBe(b.nonce);
  });

  it("derives a key that cannot be exported", async () => {
    const key = await backups.derive_backup_key("pw", new Uint8Array(16));
    expect(key.extractable).toBe(false);
    expect(key.algorithm).toMatchObject({ name: "AES-GCM", length: 256 });
    expect([...key.usages].sort()).toEqual(["decrypt", "encrypt"]);
  });
});

describe("recover_key_backups", () => {
  it("stores every version-1 backup the password opens, for the given account, and passes the others over", async () => {
    const good = [randomBytes(32), randomBytes(32)];
    const { calls } = serve([
      node_backup("d-good-1", "pw", good[0]!),
      node_backup("d-version-2", "pw", randomBytes(32), 2),
      node_backup("d-old-password", "earlier pw", randomBytes(32)),
      node_backup("d-short", "pw", randomBytes(31)),
      node_backup("d-long", "pw", randomBytes(33)),
      { ...node_backup("d-not-base64", "pw", randomBytes(32)), salt: "***" },
      { ...node_backup("d-no-salt", "pw", randomBytes(32)), salt: undefined },
      null,
      node_backup("d-good-2", "pw", good[1]!),
    ]);
    backups.hold_login_password("pw");
    await expect(backups.recover_key_backups(user, { sessionId: "session-1" })).resolves.toEqual({ recovered: 2 });
    expect([...stored.entries.keys()]).toEqual([`${user}/d-good-1`, `${user}/d-good-2`]);
    expect(stored.entries.get(`${user}/d-good-1`)).toEqual(new Uint8Array(good[0]!));
    expect(calls.map((c) => [c.method, c.path, c.headers.Authorization])).toEqual([["GET", "/devices/key-backups", "Bearer token"]]);
  });

  it("overwrites its copies of the recovered secrets with zeros", async () => {
    serve([node_backup("d1", "pw", randomBytes(32)), node_backup("d2", "pw", randomBytes(32))]);
    stored.fail.add("d2");
    backups.hold_login_password("pw");
    await expect(backups.recover_key_backups(user)).resolves.toEqual({ recovered: 1 });
    expect(stored.given).toHaveLength(2);
    for (const copy of stored.given) expect(copy.every((b) => b === 0)).toBe(true);
    expect(stored.entries.get(`${user}/d1`)!.some((b) => b !== 0)).toBe(true);
  });

  it("without a held password answers 0 and asks nothing", async () => {
    const { calls } = serve([node_backup("d1", "pw", randomBytes(32))]);
    await expect(backups.recover_key_backups(user)).resolves.toEqual({ recovered: 0 });
    expect(calls).toEqual([]);
  });

  it("a failed listing fails recovery and lets the password go", async () => {
    serve(() => json_reply(503, { error: "unavailable" }));
    backups.hold_login_password("pw");
    await expect(backups.recover_key_backups(user)).rejects.toMatchObject({ status: 503, code: "unavailable" });
    expect(backups.take_login_password()).toBeNull();
  });

  it("keeps the password for the registration that follows a successful recovery", async () => {
    serve([]);
    backups.hold_login_password("pw");
    await backups.recover_key_backups(user);
    expect(backups.take_login_password()).toBe("pw");
  });
});

describe("the held password", () => {
  it("lasts through the sign-in's new session and ends with the next one (sign-out or another sign-in)", () => {
    backups.hold_login_password("pw");
    state.reset_session(); // the sign-in
    state.reset_session(); // the sign-out
    expect(backups.take_login_password()).toBeNull();
    backups.hold_login_password("pw2");
    state.reset_session();
    expect(backups.take_login_password()).toBe("pw2");
    expect(backups.take_login_password()).toBeNull();
  });

  it("a later hold replaces it; clearing empties it", () => {
    backups.hold_login_password("first");
    backups.hold_login_password("second");
    expect(backups.take_login_password()).toBe("second");
    backups.hold_login_password("third");
    backups.clear_login_password();
    expect(backups.take_login_password()).toBeNull();
  });

  it("an expired password makes recovery answer 0 without a request", async () => {
    const { calls } = serve([]);
    backups.hold_login_password("pw");
    state.reset_session();
    state.reset_session();
    await expect(backups.recover_key_backups(user)).resolves.toEqual({ recovered: 0 });
    expect(calls).toEqual([]);
  });
});

describe("rewrap_key_backups", () => {
  it("re-encrypts what the old password opens under the new one, with fresh salts and nonces", async () => {
    const secrets = [randomBytes(32), randomBytes(32), randomBytes(20)];
    const list = [
      node_backup("d1", "old", secrets[0]!),
      node_backup("d2", "another", secrets[1]!),
      node_backup("d3", "old", secrets[2]!),
      node_backup("d4", "old", randomBytes(32), 2),
    ];
    const result = await backups.rewrap_key_backups(list, "old", "new");
    expect(result.map((r) => [r.deviceId, r.previousCiphertext])).toEqual([
      ["d1", list[0]!.ciphertext],
      ["d3", list[2]!.ciphertext],
    ]);
    expect(node_open(result[0]!, "new")).toEqual(secrets[0]);
    // The length is carried over unchecked.
    expect(node_open(result[1]!, "new")).toEqual(secrets[2]);
    expect(result[0]!.salt).not.toBe(list[0]!.salt);
    expect(result[0]!.nonce).not.toBe(list[0]!.nonce);
  });

  it("overwrites the plaintexts with zeros, also when the new encryption fails", async () => {
    const opened: ArrayBuffer[] = [];
    const decrypt = crypto.subtle.decrypt.bind(crypto.subtle);
    vi.spyOn(crypto.subtle, "decrypt").mockImplementation(async (...args) => {
      const plain = await decrypt(...args);
      opened.push(plain);
      return plain;
    });
    const list = [node_backup("d1", "old", randomBytes(32)), node_backup("d2", "old", randomBytes(32))];
    await backups.rewrap_key_backups(list, "old", "new");
    vi.spyOn(crypto.subtle, "encrypt").mockRejectedValue(new DOMException("busy", "OperationError"));
    await expect(backups.rewrap_key_backups(list, "old", "new")).rejects.toThrow("busy");
    expect(opened).toHaveLength(3);
    for (const plain of opened) expect(new Uint8Array(plain).every((b) => b === 0)).toBe(true);
  });
});
