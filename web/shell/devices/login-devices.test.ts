import { describe, expect, it } from "vitest";
import { ApiError } from "../../service/client/api-error";
import { LoginDevices, read_sessions, platform_icon, platform_label, PARTIAL_REMOVAL_ERROR, REMOVAL_ERROR } from "./login-devices";
import { describe_expiry, format_login_time } from "./login-time";

const NOW = Date.parse("2026-03-01T08:00:00Z");
const ahead = (ms: number) => new Date(NOW + ms).toISOString();

describe("describe_expiry", () => {
  it.each([
    ["90 minutes", ahead(90 * 60_000), "2小时后过期"],
    ["59 seconds", ahead(59_000), "即将过期"],
    ["61 seconds", ahead(61_000), "2分钟后过期"],
    ["exactly one minute", ahead(60_000), "1分钟后过期"],
    ["25 hours", ahead(25 * 3_600_000), "2天后过期"],
    ["now", ahead(0), "已过期"],
    ["in the past", ahead(-5_000), "已过期"],
    ["not a date", "soon", "到期时间未知"],
    ["missing", undefined, "到期时间未知"],
  ])("%s → %s", (_name, expires, text) => {
    expect(describe_expiry(expires, NOW)).toBe(text);
  });
});

describe("format_login_time", () => {
  it.each([["garbage"], [""], [undefined], [42]])("%j → 未知", (value) => {
    expect(format_login_time(value)).toBe("未知");
  });

  it("prints the date and the 24-hour time, midnight as 00", () => {
    const local_midnight = new Date(2026, 2, 1, 0, 5, 9).toISOString();
    expect(format_login_time(local_midnight)).toBe("2026/03/01 00:05:09");
    expect(format_login_time(new Date(2026, 11, 24, 18, 30, 0).toISOString())).toBe("2026/12/24 18:30:00");
  });
});

describe("sessions reply", () => {
  it("is an error without a list, and fills missing fields of a row", () => {
    expect(() => read_sessions({})).toThrow();
    expect(() => read_sessions(null)).toThrow();
    expect(read_sessions({ sessions: [7, { id: "a", deviceName: 3, current: "yes" }] })).toEqual([
      { id: "", deviceName: "", platform: "", current: false, createdAt: undefined, expiresAt: undefined },
      { id: "a", deviceName: "", platform: "", current: false, createdAt: undefined, expiresAt: undefined },
    ]);
  });

  it.each([
    ["WEB", "浏览器", "globe"],
    ["WINDOWS", "Windows", "monitor"],
    ["MACOS", "macOS", "laptop"],
    ["ANDROID", "Android", "monitor"],
    ["LINUX", "LINUX", "monitor"],
  ])("platform %s reads %s with the %s icon", (platform, label, icon) => {
    expect([platform_label(platform), platform_icon(platform)]).toEqual([label, icon]);
  });
});

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

const row = (id: string, current = false) => ({ id, deviceName: id, platform: "LINUX", current, createdAt: "", expiresAt: "" });

function harness(replies: Record<string, () => Promise<unknown>>) {
  const calls: string[] = [];
  let signed_out = 0;
  const model = new LoginDevices({
    request: (path, method) => {
      calls.push(`${method ?? "GET"} ${path}`);
      return (replies[`${method ?? "GET"} ${path}`] ?? (() => Promise.resolve(null)))();
    },
    signOut: async () => void signed_out++,
  });
  return { model, calls, signed_out: () => signed_out };
}

describe("LoginDevices", () => {
  it("drops a list that arrives after the dialog closed", async () => {
    const reply = deferred();
    const { model } = harness({ "GET /sessions": () => reply.promise });
    const loading = model.load();
    model.close();
    reply.resolve({ sessions: [row("a")] });
    await loading;
    expect(model.snapshot()).toMatchObject({ loading: true, sessions: [] });
  });

  it("removes the others at once; 404 counts as gone, a failure stays with the partial text; one action at a time", async () => {
    const slow = deferred();
    const { model, calls } = harness({
      "GET /sessions": async () => ({ sessions: [row("me", true), row("a"), row("b"), row("c d")] }),
      "DELETE /sessions/a": () => slow.promise,
      "DELETE /sessions/b": () => Promise.reject(new ApiError(404, "session_not_found")),
      "DELETE /sessions/c%20d": () => Promise.reject(new ApiError(500, "HTTP_500")),
    });
    await model.load();
    model.open_remove_all();
    const removing = model.remove_others();
    void model.remove_others();
    model.cancel_remove_all();
    await Promise.resolve();
    await Promise.resolve();
    // "b" is gone before "a" answers; the second action and the cancel did nothing.
    expect(model.snapshot().sessions.map((s) => s.id)).toEqual(["me", "a", "c d"]);
    expect(model.snapshot()).toMatchObject({ busy: true, removeAllOpen: true });
    slow.resolve(null);
    await removing;
    expect(calls.filter((c) => c.startsWith("DELETE"))).toEqual(["DELETE /sessions/a", "DELETE /sessions/b", "DELETE /sessions/c%20d"]);
    expect(model.snapshot()).toMatchObject({ busy: false, removeAllOpen: true, actionError: PARTIAL_REMOVAL_ERROR });
    expect(model.snapshot().sessions.map((s) => s.id)).toEqual(["me", "c d"]);
  });

  it("the current session signs out without a DELETE; another one's failure keeps it chosen with the text", async () => {
    const { model, calls, signed_out } = harness({
      "GET /sessions": async () => ({ sessions: [row("me", true), row("a")] }),
      "DELETE /sessions/a": () => Promise.reject(new TypeError("network")),
    });
    await model.load();
    model.choose(model.snapshot().sessions[1]!);
    await model.remove_chosen();
    expect(model.snapshot()).toMatchObject({ actionError: REMOVAL_ERROR, chosen: { id: "a" } });
    model.choose(model.snapshot().sessions[0]!);
    expect(model.snapshot().actionError).toBe("");
    await model.remove_chosen();
    expect(signed_out()).toBe(1);
    expect(calls).toEqual(["GET /sessions", "DELETE /sessions/a"]);
  });
});

it("shows its user texts as written", () => {
  expect(REMOVAL_ERROR).toBe("删除失败，请检查网络后重试");
});
