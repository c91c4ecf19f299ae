// @vitest-environment jsdom
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_shell, type FakeHandler } from "../../bridge/native-bridge.fake";
import { credential_store_adapter, device_id_storage_key, login_device_name, login_platform, native_device_id } from "./native";

const shell = install_fake_shell();
const commands = ["load_login_credential", "save_login_credential", "clear_login_credential", "get_device_name"];
const answer_all = (handler: FakeHandler) => {
  for (const command of commands) shell.handle(command, handler);
};
const sent = () => shell.calls.map((c) => c.command);

beforeEach(() => {
  shell.calls.length = 0;
  answer_all(() => null);
  localStorage.clear();
  vi.restoreAllMocks();
});
afterAll(() => shell.uninstall());

describe("credential_store_adapter", () => {
  const good = { refreshToken: "r", sessionId: "s", rememberedUntil: "2099-01-01T00:00:00Z" };
  it.each([
    ["nothing stored", null, null, false],
    ["empty text", "", null, false],
    ["a record", JSON.stringify(good), good, false],
    ["a record with extra members", JSON.stringify({ ...good, x: 1 }), good, false],
    ["the JSON null", "null", null, true],
    ["not JSON", "{oops", null, true],
    ["an array", "[]", null, true],
    ["rememberedUntil a number", JSON.stringify({ ...good, rememberedUntil: 1 }), null, true],
    ["a member missing", JSON.stringify({ refreshToken: "r", sessionId: "s" }), null, true],
  ])("load: %s", async (_name, stored, expected, cleared) => {
    shell.handle("load_login_credential", () => stored);
    await expect(credential_store_adapter.load()).resolves.toEqual(expected);
    expect(sent()).toEqual(
      cleared ? ["load_login_credential", "clear_login_credential"] : ["load_login_credential"],
    );
  });

  it("save writes the record's JSON text, save(null) clears", async () => {
    await credential_store_adapter.save(good);
    await credential_store_adapter.save(null);
    expect(shell.calls).toEqual([
      { command: "save_login_credential", window: "main", args: { value: JSON.stringify(good) } },
      { command: "clear_login_credential", window: "main", args: {} },
    ]);
    expect(JSON.parse((shell.calls[0]!.args as { value: string }).value)).toEqual(good);
  });

  it("passes the shell's error text on unchanged", async () => {
    answer_all(() => {
      throw "Secret Service 不可用";
    });
    await expect(credential_store_adapter.load()).rejects.toBe("Secret Service 不可用");
    await expect(credential_store_adapter.save(good)).rejects.toBe("Secret Service 不可用");
  });
});

describe("native_device_id", () => {
  it("creates one id and keeps it", () => {
    const first = native_device_id();
    expect(first).toMatch(/^[0-9a-f-]{36}$/);
    expect(native_device_id()).toBe(first);
    expect(localStorage.getItem(device_id_storage_key)).toBe(first);
  });

  it("keeps an id that is already stored", () => {
    localStorage.setItem(device_id_storage_key, "given-id");
    expect(native_device_id()).toBe("given-id");
  });

  it("gives nothing when local storage fails", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(native_device_id()).toBeNull();
  });

  it("gives nothing when the id cannot be written", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(native_device_id()).toBeNull();
  });
});

describe("login_device_name", () => {
  it("asks the shell", async () => {
    shell.handle("get_device_name", () => "Linux (host)");
    await expect(login_device_name()).resolves.toBe("Linux (host)");
    expect(shell.calls).toEqual([{ command: "get_device_name", window: "main", args: {} }]);
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64)", "Linux (未知主机)", "LINUX"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Linux (未知主机)", "LINUX"],
    ["Mozilla/5.0 (Macintosh; Intel MAC OS X 14_0)", "Mac (未知主机)", "MACOS"],
  ])("falls back by the user agent %s and reports its platform", async (agent, name, platform) => {
    shell.handle("get_device_name", () => {
      throw "no name";
    });
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    await expect(login_device_name()).resolves.toBe(name);
    expect(login_platform()).toBe(platform);
  });
});
