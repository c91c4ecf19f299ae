import { createDecipheriv, pbkdf2Sync } from "node:crypto";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_shell } from "../../bridge/native-bridge.fake";
import { deferred, json_reply, type FakeCall } from "../client/test-fetch";

// The shell's key file, kept in memory behind the contract-checked shell; saving refuses halves
// that are not 43 characters, as the shell does.
const shell = {
  file: null as string | null,
  saves: [] as Record<string, unknown>[],
  fail_save: null as string | null,
  hold_load: null as Promise<void> | null,
  // A file the keyring can no longer open: its load answers this text; setting it aside moves it.
  unreadable: null as string | null,
  aside: [] as string[],
  refuse_aside: null as string | null,
};
const native = install_fake_shell()
  .handle("load_identity_key", async () => {
    if (shell.hold_load) await shell.hold_load;
    if (shell.unreadable) throw shell.unreadable;
    return shell.file === null || shell.file.trim() === "" ? null : shell.file;
  })
  .handle("save_identity_key", ({ args }) => {
    shell.saves.push(args as Record<string, unknown>);
    if (shell.fail_save) throw shell.fail_save;
    const { secret, public: pub } = args as { secret: string; public: string };
    if (!/^[A-Za-z0-9_-]{43}$/.test(secret) || !/^[A-Za-z0-9_-]{43}$/.test(pub)) throw "身份密钥长度无效";
    shell.file = `${secret}\n${pub}\n`;
    return null;
  })
  .handle("set_aside_identity_key", () => {
    if (shell.refuse_aside) throw shell.refuse_aside;
    if (shell.file !== null) shell.aside.push(shell.file);
    shell.file = null;
    shell.unreadable = null;
    return null;
  });
afterAll(() => native.uninstall());

const test_iterations = 1000;
// Taken from the module set of each fresh page, so that it sees that page's service address.
let install_fake_fetch: typeof import("../client/test-fetch").install_fake_fetch;

async function fresh() {
  vi.resetModules();
  const keys = await import("./identity-key");
  const backups = await import("./key-backups");
  const state = await import("../client/session-state");
  const { set_service_base_url } = await import("../client/config");
  const { from_base64url, to_base64url } = await import("../client/base64url");
  const { x25519_public_key } = await import("./x25519");
  const test_fetch = await import("../client/test-fetch");
  install_fake_fetch = test_fetch.install_fake_fetch;
  set_service_base_url("http://127.0.0.1:9");
  backups.set_backup_iterations_for_tests(test_iterations);
  return { keys, backups, state, from_base64url, to_base64url, x25519_public_key };
}

const secret_text = "d3BtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo";
// X25519(secret, 9), made with node:crypto.
const public_text = "1KdoVO2HGV-F0lUDhvB3ug5-gyi1bOONLbY1VQFgUFM";
const b64 = (bytes: Buffer) => bytes.toString("base64url");

beforeEach(() => {
  shell.file = null;
  shell.saves = [];
  shell.fail_save = null;
  shell.hold_load = null;
  shell.unreadable = null;
  shell.aside = [];
  shell.refuse_aside = null;
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("get_device_key reading the key file", () => {
  it.each([
    ["secret and public key on two lines", `${secret_text}\n${public_text}\n`],
    ["Windows line ends", `${secret_text}\r\n${public_text}\r\n`],
    ["blanks and tabs around and between", `  \t${secret_text} \t  ${public_text}  \n\n`],
    ["a third value, ignored", `${secret_text}\n${public_text}\nsomething-else\n`],
    ["padded halves", `${secret_text}=\n${public_text}=\n`],
  ])("%s", async (_name, file) => {
    shell.file = file;
    const { keys, from_base64url } = await fresh();
    await expect(keys.get_device_key()).resolves.toEqual({ secret: from_base64url(secret_text), public: from_base64url(public_text) });
    expect(shell.saves).toEqual([]);
  });

  it.each([
    ["one value", `${secret_text}\n`],
    ["one value between blanks", `   ${secret_text}   `],
  ])("fails with the format error for %s, again at the next call, and rewrites nothing", async (_name, file) => {
    shell.file = file;
    const { keys } = await fresh();
    await expect(keys.get_device_key()).rejects.toThrow("设备身份密钥格式无效");
    await expect(keys.get_device_key()).rejects.toThrow("设备身份密钥格式无效");
    expect(shell.saves).toEqual([]);
    expect(shell.file).toBe(file);
  });

  it("passes the decoding error on for a value that is not base64url", async () => {
    shell.file = `not*base64 ${public_text}`;
    const { keys } = await fresh();
    await expect(keys.get_device_key()).rejects.toThrow(/invalid|character|decode/i);
  });

  it("holds the pair for the page: a later change of the file is not read", async () => {
    shell.file = `${secret_text}\n${public_text}\n`;
    const { keys } = await fresh();
    const first = await keys.get_device_key();
    shell.file = null;
    await expect(keys.get_device_key()).resolves.toBe(first);
  });
});

describe("get_device_key without a key file", () => {
  it.each([
    ["no file", null],
    ["a file of white space", " \n\t\n"],
  ])("%s: generates an unclamped secret and its public key and saves both", async (_name, file) => {
    shell.file = file;
    const { keys, to_base64url, x25519_public_key } = await fresh();
    const pair = await keys.get_device_key();
    expect(pair.secret).toHaveLength(32);
    await expect(x25519_public_key(pair.secret)).resolves.toEqual(pair.public);
    expect(shell.saves).toEqual([{ secret: to_base64url(pair.secret), public: to_base64url(pair.public) }]);
  });

  it("keeps the secret as drawn: over many pairs some have the bits that clamping would clear", async () => {
    const { keys } = await fresh();
    let unclamped = false;
    for (let i = 0; i < 16 && !unclamped; i++) {
      const { secret } = await keys.generate_device_key();
      unclamped = (secret[0]! & 7) !== 0 || (secret[31]! & 0x80) !== 0 || (secret[31]! & 0x40) === 0;
    }
    expect(unclamped).toBe(true);
  });

  it("two simultaneous calls share one load: one pair, one save", async () => {
    const gate = deferred<void>();
    shell.hold_load = gate.promise;
    const { keys } = await fresh();
    const a = keys.get_device_key();
    const b = keys.get_device_key();
    gate.resolve();
    const [pa, pb] = await Promise.all([a, b]);
    expect(pa).toBe(pb);
    expect(shell.saves).toHaveLength(1);
  });

  it("a failed save passes the shell's text on as the credential store's failure, keeps nothing, and the next call tries a fresh pair", async () => {
    shell.fail_save = "写入身份密钥失败";
    const { keys } = await fresh();
    await expect(keys.get_device_key()).rejects.toMatchObject({ name: "CredentialStoreError", message: "写入身份密钥失败" });
    shell.fail_save = null;
    const pair = await keys.get_device_key();
    expect(shell.saves).toHaveLength(2);
    expect(shell.saves[0]!.secret).not.toBe(shell.saves[1]!.secret);
    expect(shell.file).toContain((await fresh()).to_base64url(pair.secret));
  });
});

describe("register_device_key", () => {
  function service(backup_status = 204, key_status = 204) {
    return install_fake_fetch((call: FakeCall) => {
      if (call.path === "/devices/key") return json_reply(key_status, key_status === 204 ? null : { error: "boom" });
      if (call.path === "/devices/key-backup") return json_reply(backup_status, backup_status === 204 ? null : { error: "boom" });
      return json_reply(404, { error: "not_found" });
    });
  }

  it("registers the public key and, with a held password, uploads a backup that the password opens", async () => {
    shell.file = `${secret_text}\n${public_text}\n`;
    const { keys, backups, state, from_base64url } = await fresh();
    state.set_session_access("token-1", "session-1");
    const { calls } = service();
    backups.hold_login_password(" pass word 密码 ");
    await keys.register_device_key({ sessionId: "session-1" });
    expect(calls.map((c) => [c.method, c.path])).toEqual([
      ["PUT", "/devices/key"],
      ["PUT", "/devices/key-backup"],
    ]);
    expect(calls[0]!.body).toEqual({ publicKey: public_text });
    expect(calls[0]!.headers.Authorization).toBe("Bearer token-1");
    const body = calls[1]!.body as { version: number; salt: string; nonce: string; ciphertext: string };
    expect(body.version).toBe(1);
    const [salt, nonce, sealed] = [body.salt, body.nonce, body.ciphertext].map((t) => Buffer.from(from_base64url(t)));
    expect([salt!.length, nonce!.length, sealed!.length]).toEqual([16, 12, 48]);
    // Opened independently: the password exactly as typed, no trimming.
    const key = pbkdf2Sync(Buffer.from(" pass word 密码 ", "utf8"), salt!, test_iterations, 32, "sha256");
    const decipher = createDecipheriv("aes-256-gcm", key, nonce!);
    decipher.setAuthTag(sealed!.subarray(32));
    const plain = Buffer.concat([decipher.update(sealed!.subarray(0, 32)), decipher.final()]);
    expect(new Uint8Array(plain)).toEqual(from_base64url(secret_text));
  });

  it("lets the password go: a second registration uploads nothing", async () => {
    shell.file = `${secret_text}\n${public_text}\n`;
    const { keys, backups, state } = await fresh();
    state.set_session_access("token-1", "session-1");
    const { calls } = service();
    backups.hold_login_password("pw");
    await keys.register_device_key();
    await keys.register_device_key();
    expect(calls.map((c) => c.path)).toEqual(["/devices/key", "/devices/key-backup", "/devices/key"]);
  });

  it("without a held password registers only the public key", async () => {
    shell.file = `${secret_text}\n${public_text}\n`;
    const { keys, state } = await fresh();
    state.set_session_access("token-1", "session-1");
    const { calls } = service();
    await expect(keys.register_device_key()).resolves.toMatchObject({ public: expect.any(Uint8Array) });
    expect(calls.map((c) => c.path)).toEqual(["/devices/key"]);
  });

  it("a refused backup upload leaves the registration successful", async () => {
    shell.file = `${secret_text}\n${public_text}\n`;
    const { keys, backups, state } = await fresh();
    state.set_session_access("token-1", "session-1");
    const { calls } = service(500);
    backups.hold_login_password("pw");
    await expect(keys.register_device_key()).resolves.toBeTruthy();
    expect(calls).toHaveLength(2);
  });

  it.each([
    ["a refused registration", "session-1", () => service(204, 500), { status: 500, code: "boom" }],
    ["another current session", "session-2", () => service(), { status: 401, code: "session_changed" }],
  ])("%s fails, uploads nothing and lets the password go", async (_name, current, install, failure) => {
    shell.file = `${secret_text}\n${public_text}\n`;
    const { keys, backups, state } = await fresh();
    state.set_session_access("token-1", current);
    const { calls } = install();
    backups.hold_login_password("pw");
    await expect(keys.register_device_key({ sessionId: "session-1" })).rejects.toMatchObject(failure);
    expect(calls.some((c) => c.path === "/devices/key-backup")).toBe(false);
    expect(backups.take_login_password()).toBeNull();
  });

  it.each([
    ["a 31-byte public key", `${secret_text}\n${b64(Buffer.from(public_text, "base64url").subarray(0, 31))}\n`],
    ["a 33-byte secret", `${b64(Buffer.concat([Buffer.from(secret_text, "base64url"), Buffer.from([1])]))}\n${public_text}\n`],
    ["a public key that does not belong to the secret", `${secret_text}\n${"A".repeat(43)}\n`],
  ])("a key file with %s fails before any request, is left alone, and is read again next time", async (_name, file) => {
    shell.file = file;
    const { keys, state } = await fresh();
    state.set_session_access("token-1", "session-1");
    const { calls } = service();
    await expect(keys.register_device_key()).rejects.toThrow("设备身份密钥格式无效");
    await expect(keys.get_device_key()).rejects.toThrow("设备身份密钥格式无效");
    expect(calls).toEqual([]);
    expect(shell.saves).toEqual([]);
    expect(shell.file).toBe(file);
    shell.file = `${secret_text}\n${public_text}\n`;
    await expect(keys.register_device_key()).resolves.toBeTruthy();
    expect(calls.map((c) => c.body)).toEqual([{ publicKey: public_text }]);
  });

  it("registers the same public key again after a sign-out and a sign-in to another account", async () => {
    const { keys, state } = await fresh();
    const { calls } = service();
    state.set_session_access("token-a", "session-a");
    await keys.register_device_key();
    state.reset_session();
    state.set_session_access("token-b", "session-b");
    await keys.register_device_key();
    expect(calls.map((c) => c.headers.Authorization)).toEqual(["Bearer token-a", "Bearer token-b"]);
    expect(calls[1]!.body).toEqual(calls[0]!.body);
    expect(shell.saves).toHaveLength(1);
  });
});

describe("a key file the keyring can no longer open", () => {
  const stranded = `${secret_text}\n${public_text}\n`;
  const reset_text = "钥匙环中没有数据保护密钥";
  function service() {
    return install_fake_fetch((call: FakeCall) => (call.path === "/devices/key" ? json_reply(204, null) : json_reply(404, { error: "not_found" })));
  }

  it("fails every registration until the user sets it aside; then a new pair is saved and registered", async () => {
    shell.file = stranded;
    shell.unreadable = reset_text;
    const { keys, state, to_base64url } = await fresh();
    state.set_session_access("token-1", "session-1");
    const { calls } = service();
    for (let sign_in = 0; sign_in < 2; sign_in++)
      await expect(keys.register_device_key()).rejects.toMatchObject({ name: "CredentialStoreError", message: reset_text });
    expect({ saves: shell.saves, file: shell.file, calls: calls.length }).toEqual({ saves: [], file: stranded, calls: 0 });

    await keys.set_aside_device_key();
    const pair = await keys.register_device_key();
    expect(shell.aside).toEqual([stranded]);
    expect(to_base64url(pair.secret)).not.toBe(secret_text);
    expect(shell.saves).toEqual([{ secret: to_base64url(pair.secret), public: to_base64url(pair.public) }]);
    expect(calls.map((c) => [c.path, c.body])).toEqual([["/devices/key", { publicKey: to_base64url(pair.public) }]]);
  });

  it("a refused set-aside (a locked keyring) passes the shell's text on and changes nothing", async () => {
    shell.file = stranded;
    shell.unreadable = reset_text;
    shell.refuse_aside = "Couldn't access platform secure storage: the keyring is locked";
    const { keys } = await fresh();
    await expect(keys.set_aside_device_key()).rejects.toMatchObject({ name: "CredentialStoreError", message: shell.refuse_aside });
    await expect(keys.get_device_key()).rejects.toMatchObject({ message: reset_text });
    expect({ saves: shell.saves, file: shell.file, aside: shell.aside }).toEqual({ saves: [], file: stranded, aside: [] });
  });
});
