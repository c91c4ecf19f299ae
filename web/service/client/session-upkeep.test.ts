import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_session_store, type AuthSession } from "./auth";
import { reset_session, session_state, set_native_refresh_token, set_session_access } from "./session-state";
import { longest_timer_ms, start_session_upkeep } from "./session-upkeep";
import { install_fake_fetch, json_reply } from "./test-fetch";

const session: AuthSession = {
  sessionId: "s1",
  deviceId: "d1",
  user: { id: "u1", accountNumber: "10001", displayName: "林晓雨", avatarId: 1 },
};

function handlers() {
  return { on_refreshed: vi.fn(), on_lost: vi.fn(), on_remembered_until: vi.fn() };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(Date.UTC(2026, 0, 1));
  reset_session();
  install_session_store(null);
  set_session_access("access-1", "s1");
  set_native_refresh_token("refresh-1");
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("session upkeep", () => {
  it("refreshes every 12 minutes and hands on the new session", async () => {
    const { calls } = install_fake_fetch(() =>
      json_reply(200, { ...session, accessToken: "access-2", refreshToken: "refresh-2", displayExtra: 1 }),
    );
    const h = handlers();
    const stop = start_session_upkeep(session, h);
    await vi.advanceTimersByTimeAsync(719_999);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.path)).toEqual(["/auth/refresh"]);
    expect(h.on_refreshed).toHaveBeenCalledWith(expect.objectContaining({ sessionId: "s1", displayExtra: 1 }));
    stop();
    await vi.advanceTimersByTimeAsync(720_000);
    expect(calls).toHaveLength(1);
  });

  // The refreshes of one tick: refresh_raced is tried three times (after 250 and 500 ms).
  it.each([
    [401, "unauthorized", true, 1],
    [403, "session_revoked", true, 1],
    [403, "ip_restricted", false, 1],
    [409, "refresh_raced", false, 3],
    [503, "unavailable", false, 1],
  ])("a refresh answered %i %s ends the session locally: %s", async (status, code, lost, refreshes) => {
    const { calls } = install_fake_fetch(() => json_reply(status, { error: code }));
    const h = handlers();
    start_session_upkeep(session, h);
    await vi.advanceTimersByTimeAsync(720_000 + 1000);
    expect(h.on_lost).toHaveBeenCalledTimes(lost ? 1 : 0);
    expect(session_state().accessToken).toBe(lost ? null : "access-1");
    expect(h.on_refreshed).not.toHaveBeenCalled();
    expect(calls.map((c) => c.path)).toEqual(Array(refreshes).fill("/auth/refresh"));
  });

  it("ignores the outcome once another session is current", async () => {
    install_fake_fetch(() => json_reply(401, { error: "unauthorized" }));
    const h = handlers();
    start_session_upkeep({ ...session, sessionId: "s0" }, h);
    await vi.advanceTimersByTimeAsync(720_000);
    expect(h.on_lost).not.toHaveBeenCalled();
    expect(session_state().accessToken).toBe("access-1");
  });

  it("sends nothing on a tick once another session is current", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, { ...session, accessToken: "a", refreshToken: "r" }));
    const h = handlers();
    start_session_upkeep(session, h);
    set_session_access("access-9", "s9");
    await vi.advanceTimersByTimeAsync(720_000 * 2);
    expect(calls).toHaveLength(0);
    expect(h.on_refreshed).not.toHaveBeenCalled();
  });

  it("follows the remembered-until time of the latest refreshed session", async () => {
    const first = new Date(Date.now() + 800_000).toISOString();
    const later = new Date(Date.now() + 3_600_000).toISOString();
    install_fake_fetch(() => json_reply(200, { ...session, rememberedUntil: later, accessToken: "a2", refreshToken: "r2" }));
    const h = handlers();
    const stop = start_session_upkeep({ ...session, rememberedUntil: first }, h);
    await vi.advanceTimersByTimeAsync(720_000);
    expect(h.on_refreshed).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(100_000);
    expect(h.on_remembered_until).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3_600_000 - 820_000);
    expect(h.on_remembered_until).toHaveBeenCalledTimes(1);
    stop();
  });

  it("ends a remembered login at its time, waiting in steps for far times", async () => {
    install_fake_fetch(() => json_reply(503, null));
    const h = handlers();
    const far = Date.now() + longest_timer_ms + 5000;
    const stop = start_session_upkeep({ ...session, rememberedUntil: new Date(far).toISOString() }, h);
    vi.advanceTimersByTime(longest_timer_ms);
    expect(h.on_remembered_until).not.toHaveBeenCalled();
    vi.advanceTimersByTime(5000);
    expect(h.on_remembered_until).toHaveBeenCalledTimes(1);
    stop();
  });

  it("sets no timer for an unparsable or absent time, and none after stop", () => {
    install_fake_fetch(() => json_reply(503, null));
    const h = handlers();
    start_session_upkeep({ ...session, rememberedUntil: "later" }, h)();
    start_session_upkeep({ ...session, rememberedUntil: null }, h)();
    const stop = start_session_upkeep({ ...session, rememberedUntil: new Date(Date.now() + 1000).toISOString() }, h);
    stop();
    vi.advanceTimersByTime(10_000);
    expect(h.on_remembered_until).not.toHaveBeenCalled();
  });
});
