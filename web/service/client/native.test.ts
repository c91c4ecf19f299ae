// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../bridge/native-bridge", () => ({ invoke: (name: string, args: unknown) => invoke(name, args) }));

const { credential_store_adapter, device_id_storage_key, login_device_name, login_platform, native_device_id } = await import("./native");

beforeEach(() => {
  invoke.mockReset();
  localStorage.clear();
  vi.restoreAllMocks();
});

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
    invoke.mockImplementation(async (name: string) => (name === "load_login_credential" ? stored : null));
    await expect(credential_store_adapter.load()).resolves.toEqual(expected);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(
      cleared ? ["load_login_credential", "clear_login_credential"] : ["load_login_credential"],
    );
  });

  it("save writes the record's JSON text, save(null) clears", async () => {
    invoke.mockResolvedValue(null);
    await credential_store_adapter.save(good);
    await credential_store_adapter.save(null);
    expect(invoke.mock.calls).toEqual([
      ["save_login_credential", { value: JSON.stringify(good) }],
      ["clear_login_credential", {}],
    ]);
    expect(JSON.parse((invoke.mock.calls[0]![1] as { value: string }).value)).toEqual(good);
  });

  it("passes the shell's error text on unchanged", async () => {
    invoke.mockRejectedValue("Secret Service 不可用");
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
    invoke.mockResolvedValue("Linux (host)");
    await expect(login_device_name()).resolves.toBe("Linux (host)");
    expect(invoke).toHaveBeenCalledWith("get_device_name", {});
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64)", "Linux (未知主机)", "LINUX"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Linux (未知主机)", "LINUX"],
    ["Mozilla/5.0 (Macintosh; Intel MAC OS X 14_0)", "Mac (未知主机)", "MACOS"],
  ])("falls back by the user agent %s and reports its platform", async (agent, name, platform) => {
    invoke.mockRejectedValue("no name");
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    await expect(login_device_name()).resolves.toBe(name);
    expect(login_platform()).toBe(platform);
  });
});
