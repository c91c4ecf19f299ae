import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../client/api-error";
import { CREDENTIAL_STORE_UNREADABLE, CredentialStoreError } from "../client/session-store";
import { key_sequence_warning, renew_device_key, sign_in_key_sequence } from "./key-sequence";

const steps = vi.hoisted(() => ({ log: [] as unknown[][], fail: "" as string, abort: null as AbortController | null, error: null as Error | null }));
function step(name: string) {
  return async (...args: unknown[]) => {
    steps.log.push([name, ...args]);
    if (steps.fail === name) {
      steps.abort?.abort();
      throw steps.error ?? new ApiError(503, "unavailable");
    }
    return {};
  };
}
vi.mock("./key-backups", () => ({ recover_key_backups: (...a: unknown[]) => step("recover")(...a) }));
vi.mock("./identity-key", () => ({
  register_device_key: (...a: unknown[]) => step("register")(...a),
  set_aside_device_key: (...a: unknown[]) => step("set aside")(...a),
}));
vi.mock("./key-migration", () => ({ migrate_file_keys: (...a: unknown[]) => step("migrate")(...a) }));

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  steps.log = [];
  steps.fail = "";
  steps.abort = null;
  steps.error = null;
  warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("sign_in_key_sequence", () => {
  it("recovers, registers and migrates in that order, each bound to the session", async () => {
    const { signal } = new AbortController();
    await sign_in_key_sequence({ userId: "u1", sessionId: "s1", deviceId: "d1", signal });
    expect(steps.log).toEqual([
      ["recover", "u1", { sessionId: "s1", signal }],
      ["register", { sessionId: "s1", signal }],
      ["migrate", "d1", signal, { sessionId: "s1", userId: "u1" }],
    ]);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    ["recover", ["recover"]],
    ["register", ["recover", "register"]],
    ["migrate", ["recover", "register", "migrate"]],
  ])("a failing %s stops there, resolves, and leaves the warning", async (failing, ran) => {
    steps.fail = failing;
    await expect(
      sign_in_key_sequence({ userId: "u1", sessionId: "s1", deviceId: "d1", signal: new AbortController().signal }),
    ).resolves.toBeUndefined();
    expect(steps.log.map(([name]) => name)).toEqual(ran);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]![0]).toBe(key_sequence_warning);
  });

  it("a keyring that cannot keep or read the device key hands back the text the login screen shows for it", async () => {
    steps.fail = "register";
    steps.error = new CredentialStoreError("Couldn't access platform secure storage: Cannot prompt");
    await expect(sign_in_key_sequence({ userId: "u1", sessionId: "s1", deviceId: "d1", signal: new AbortController().signal })).resolves.toBe(
      CREDENTIAL_STORE_UNREADABLE,
    );
    expect(CREDENTIAL_STORE_UNREADABLE).toBe("无法读取系统凭据存储中保存的登录，请解锁后重试。");
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("writes no warning when the signed-in view closed", async () => {
    steps.abort = new AbortController();
    steps.fail = "migrate";
    await sign_in_key_sequence({ userId: "u1", sessionId: "s1", deviceId: "d1", signal: steps.abort.signal });
    expect(warn).not.toHaveBeenCalled();
  });
});

describe("renew_device_key", () => {
  it("sets the old key aside first, then runs the whole sequence again", async () => {
    const { signal } = new AbortController();
    await expect(renew_device_key({ userId: "u1", sessionId: "s1", deviceId: "d1", signal })).resolves.toBeUndefined();
    expect(steps.log.map(([name]) => name)).toEqual(["set aside", "recover", "register", "migrate"]);
  });

  it("a refused set-aside rejects with the shell's failure and runs nothing else", async () => {
    steps.fail = "set aside";
    steps.error = new CredentialStoreError("设备身份密钥可以正常读取，无需另存");
    await expect(
      renew_device_key({ userId: "u1", sessionId: "s1", deviceId: "d1", signal: new AbortController().signal }),
    ).rejects.toThrow("设备身份密钥可以正常读取，无需另存");
    expect(steps.log.map(([name]) => name)).toEqual(["set aside"]);
  });
});
