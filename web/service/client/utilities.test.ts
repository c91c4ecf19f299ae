import { afterEach, describe, expect, it, vi } from "vitest";
import { api_request } from "./api";
import { reply_event_detail } from "./events";
import { api_path, id_segment, is_valid_id } from "./ids";
import { with_timeout } from "./timeout";
import { install_fake_fetch, json_reply } from "./test-fetch";
import { uuid_v4 } from "../../bridge/uuid";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("with_timeout", () => {
  it("fires with 请求超时 after the delay, and not at all once disposed", () => {
    vi.useFakeTimers();
    const fired = with_timeout(1000);
    const disposed = with_timeout(1000);
    disposed.dispose();
    vi.advanceTimersByTime(999);
    expect(fired.signal.aborted).toBe(false);
    vi.advanceTimersByTime(1);
    expect(fired.signal.reason).toMatchObject({ name: "TimeoutError", message: "请求超时" });
    vi.advanceTimersByTime(5000);
    expect(disposed.signal.aborted).toBe(false);
  });

  it("takes the outer reason at once or later, and lets go of the outer signal on dispose", () => {
    const before = new AbortController();
    before.abort("early");
    expect(with_timeout(1000, before.signal).signal.reason).toBe("early");

    const later = new AbortController();
    const linked = with_timeout(1000, later.signal);
    later.abort("late");
    expect(linked.signal.reason).toBe("late");

    const outer = new AbortController();
    const unlinked = with_timeout(1000, outer.signal);
    unlinked.dispose();
    outer.abort("ignored");
    expect(unlinked.signal.aborted).toBe(false);
  });
});

describe("uuid_v4", () => {
  it("has the version and variant digits and lower-case hex", () => {
    const seen = new Set<string>();
    for (let i = 0; i < 200; i++) {
      const id = uuid_v4();
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      seen.add(id);
    }
    expect(seen.size).toBe(200);
  });
});

describe("ids in request paths", () => {
  it.each([
    ["a", true],
    ["A-z_0:9", true],
    ["x".repeat(160), true],
    ["x".repeat(161), false],
    ["", false],
    ["../etc", false],
    ["a/b", false],
    ["a?b=c", false],
    ["a b", false],
    ["a%2F", false],
    ["文件", false],
  ])("%j valid: %s", (id, valid) => {
    expect(is_valid_id(id)).toBe(valid);
  });

  it("encodes the allowed characters that still need it", () => {
    expect(id_segment("user:1")).toBe("user%3A1");
    expect(api_path`/files/${"f-1"}/key`).toBe("/files/f-1/key");
    expect(api_path`/files/key-migration?after=${"00000000-0000-0000-0000-000000000000"}`).toBe(
      "/files/key-migration?after=00000000-0000-0000-0000-000000000000",
    );
    expect(api_path`/avatars/${7}?delivery=url`).toBe("/avatars/7?delivery=url");
  });

  it.each([["../../auth/me"], ["a/b"], [""], [null], [undefined], [-1], [{}]])("refuses %j before any request", async (id) => {
    const { calls } = install_fake_fetch(() => json_reply(200, {}));
    const call = async () => api_request(api_path`/files/${id}/key`);
    await expect(call()).rejects.toMatchObject({ name: "ApiError", status: 400, code: "invalid_id" });
    expect(calls).toHaveLength(0);
  });
});

describe("event details from replies", () => {
  it("keeps the session's own userId and sessionId over the reply's members", () => {
    const reply = { username: "newname", usernameChangedAt: "2026-01-01T00:00:00.000Z", userId: "other", sessionId: "forged" };
    expect(reply_event_detail(reply, { userId: "u1", sessionId: "s1" })).toEqual({
      username: "newname",
      usernameChangedAt: "2026-01-01T00:00:00.000Z",
      userId: "u1",
      sessionId: "s1",
    });
    expect(reply_event_detail(null, { userId: "u1", sessionId: "s1" })).toEqual({ userId: "u1", sessionId: "s1" });
  });
});
