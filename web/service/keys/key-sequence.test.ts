import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../client/api-error";
import { key_sequence_warning, sign_in_key_sequence } from "./key-sequence";

const steps = vi.hoisted(() => ({ log: [] as unknown[][], fail: "" as string, abort: null as AbortController | null }));
function step(name: string) {
  return async (...args: unknown[]) => {
    steps.log.push([name, ...args]);
    if (steps.fail === name) {
      steps.abort?.abort();
      throw new ApiError(503, "unavailable");
    }
    return {};
  };
}
vi.mock("./key-backups", () => ({ recover_key_backups: (...a: unknown[]) => step("recover")(...a) }));
vi.mock("./identity-key", () => ({ register_device_key: (...a: unknown[]) => step("register")(...a) }));
vi.mock("./key-migration", () => ({ migrate_file_keys: (...a: unknown[]) => step("migrate")(...a) }));

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  steps.log = [];
  steps.fail = "";
  steps.abort = null;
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

  it("writes no warning when the signed-in view closed", async () => {
    steps.abort = new AbortController();
    steps.fail = "migrate";
    await sign_in_key_sequence({ userId: "u1", sessionId: "s1", deviceId: "d1", signal: steps.abort.signal });
    expect(warn).not.toHaveBeenCalled();
  });
});
