import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  install_session_store,
  is_session_lost,
  refresh_session,
  restore_session,
  sign_in,
  sign_out,
  type SignInRequest,
} from "./auth";
import { ApiError } from "./api-error";
import { session_state, reset_session, set_native_refresh_token, set_session_access } from "./session-state";
import { CredentialStoreError, on_session_store_failure, type RememberedLogin, type SessionStore } from "./session-store";
import { deferred, install_fake_fetch, json_reply, type FakeCall } from "./test-fetch";

const until = "2099-01-01T00:00:00.000Z";

function reply(n: number, over: Record<string, unknown> = {}) {
  return {
    accessToken: `access-${n}`,
    refreshToken: `refresh-${n}`,
    sessionId: "s1",
    deviceId: "d1",
    rememberedUntil: until,
    user: { id: "u1", accountNumber: "10001", displayName: "林晓雨", avatarId: 1 },
    ...over,
  };
}

function memory_store(initial: RememberedLogin | null = null) {
  const box = { record: initial, fail_save: 0 };
  const store: SessionStore = {
    load: vi.fn(async () => box.record),
    save: vi.fn(async (record: RememberedLogin | null) => {
      if (record && box.fail_save > 0) {
        box.fail_save--;
        throw new Error(`keyring refused ${record.refreshToken}`);
      }
      box.record = record;
    }),
  };
  install_session_store(store);
  return { box, store };
}

type Script = (call: FakeCall) => Response | Promise<Response>;
function service(routes: Record<string, Script | [number, unknown][]>) {
  const queues = new Map(Object.entries(routes).map(([k, v]) => [k, v]));
  return install_fake_fetch((call) => {
    const route = queues.get(call.path);
    if (!route) return json_reply(404, { error: "not_found" });
    if (typeof route === "function") return route(call);
    const next = route.shift();
    if (!next) throw new Error(`no reply left for ${call.path}`);
    return json_reply(next[0], next[1]);
  });
}

const request = (over: Partial<SignInRequest> = {}): SignInRequest => ({
  account: "  10001 ",
  password: " pw ",
  deviceName: "Windows (host)",
  platform: "WINDOWS",
  deviceId: "0b5c0d1e-1111-4222-8333-444455556666",
  proof: { challengeId: "c0", nonce: 3, expiresAt: Number.POSITIVE_INFINITY },
  ...over,
});

beforeEach(() => {
  reset_session();
  install_session_store(null);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("is_session_lost", () => {
  it.each([
    [new ApiError(401, "unauthorized"), true],
    [new ApiError(403, "forbidden"), true],
    [new ApiError(401, "session_changed"), true],
    [new ApiError(403, "ip_restricted"), false],
    [new ApiError(409, "refresh_raced"), false],
    [new ApiError(401, "refresh_raced"), false],
    [new ApiError(500, "HTTP_500"), false],
    [new TypeError("Failed to fetch"), false],
    [new DOMException("请求超时", "TimeoutError"), false],
  ])("%s → %s", (error, lost) => {
    expect(is_session_lost(error)).toBe(lost);
  });
});

describe("restore_session", () => {
  const stored = (over: Partial<RememberedLogin> = {}): RememberedLogin => ({
    refreshToken: "refresh-0",
    sessionId: "s1",
    rememberedUntil: until,
    ...over,
  });
  type Row = {
    name: string;
    record: RememberedLogin | null;
    refresh?: [number, unknown] | "network";
    outcome: "session" | "nothing" | { code: string } | "network";
    kept: boolean;
    requests: number;
  };
  const rows: Row[] = [
    { name: "no record", record: null, outcome: "nothing", kept: true, requests: 0 },
    { name: "time passed", record: stored({ rememberedUntil: "2000-01-01T00:00:00Z" }), outcome: "nothing", kept: false, requests: 0 },
    { name: "time unparsable", record: stored({ rememberedUntil: "soon" }), outcome: "nothing", kept: false, requests: 0 },
    { name: "refresh succeeds", record: stored(), refresh: [200, reply(1)], outcome: "session", kept: true, requests: 1 },
    { name: "401", record: stored(), refresh: [401, { error: "unauthorized" }], outcome: { code: "unauthorized" }, kept: false, requests: 1 },
    { name: "403", record: stored(), refresh: [403, { error: "session_revoked" }], outcome: { code: "session_revoked" }, kept: false, requests: 1 },
    { name: "another session", record: stored(), refresh: [200, reply(1, { sessionId: "s2" })], outcome: { code: "session_changed" }, kept: false, requests: 1 },
    { name: "ip_restricted", record: stored(), refresh: [403, { error: "ip_restricted" }], outcome: { code: "ip_restricted" }, kept: true, requests: 1 },
    { name: "server error", record: stored(), refresh: [503, null], outcome: { code: "HTTP_503" }, kept: true, requests: 1 },
    { name: "network failure", record: stored(), refresh: "network", outcome: "network", kept: true, requests: 1 },
  ];
  it.each(rows)("$name", async (row) => {
    const { box } = memory_store(row.record);
    const { calls } = service({
      "/auth/refresh": () => {
        if (row.refresh === "network") throw new TypeError("Failed to fetch");
        return json_reply(row.refresh![0], row.refresh![1]);
      },
    });
    const result = restore_session().then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    const got = await result;
    if (row.outcome === "session") {
      expect(got).toEqual({ value: expect.objectContaining({ sessionId: "s1", deviceId: "d1" }) });
      expect(session_state()).toMatchObject({ accessToken: "access-1", nativeRefreshToken: "refresh-1", sessionId: "s1" });
      expect(box.record).toEqual({ refreshToken: "refresh-1", sessionId: "s1", rememberedUntil: until });
    } else if (row.outcome === "nothing") {
      expect(got).toEqual({ value: null });
    } else if (row.outcome === "network") {
      expect(got).toEqual({ error: expect.any(TypeError) });
    } else {
      expect(got).toEqual({ error: expect.objectContaining(row.outcome) });
    }
    if (row.record && row.outcome !== "session") expect(box.record === null).toBe(!row.kept);
    expect(calls).toHaveLength(row.requests);
    if (row.requests > 0) {
      expect(calls[0]!.body).toEqual({ refreshToken: "refresh-0", sessionId: "s1" });
      expect(calls[0]!.credentials).toBe("omit");
    }
  });

  it("without a store reads nothing and sends nothing", async () => {
    const { calls } = service({});
    await expect(restore_session()).resolves.toBeNull();
    expect(calls).toHaveLength(0);
  });
});

describe("refresh_session", () => {
  it("retries refresh_raced after 250 ms and 500 ms with the same token", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const sent: { at: number; token: unknown }[] = [];
    const replies: [number, unknown][] = [
      [409, { error: "refresh_raced" }],
      [409, { error: "refresh_raced" }],
      [200, reply(2)],
    ];
    service({
      "/auth/refresh": (call) => {
        sent.push({ at: performance.now(), token: (call.body as { refreshToken: string }).refreshToken });
        const [status, body] = replies.shift()!;
        return json_reply(status, body);
      },
    });
    set_session_access("access-1", "s1");
    set_native_refresh_token("refresh-1");
    const result = refresh_session();
    await vi.advanceTimersByTimeAsync(1000);
    await expect(result).resolves.toMatchObject({ sessionId: "s1" });
    expect(sent.map((s) => s.token)).toEqual(["refresh-1", "refresh-1", "refresh-1"]);
    expect(sent[1]!.at - sent[0]!.at).toBe(250);
    expect(sent[2]!.at - sent[1]!.at).toBe(500);
    expect(session_state()).toMatchObject({ accessToken: "access-2", nativeRefreshToken: "refresh-2" });
  });

  it("fails with refresh_raced after the third raced answer", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { calls } = service({ "/auth/refresh": () => json_reply(409, { error: "refresh_raced" }) });
    set_session_access("access-1", "s1");
    set_native_refresh_token("refresh-1");
    const result = refresh_session().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(2000);
    await expect(result).resolves.toMatchObject({ code: "refresh_raced" });
    expect(calls).toHaveLength(3);
    expect(session_state().nativeRefreshToken).toBe("refresh-1");
  });

  it("gives up after 10 s over all attempts with 请求超时", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    service({ "/auth/refresh": () => new Promise<Response>(() => undefined) });
    set_session_access("access-1", "s1");
    const result = refresh_session().catch((e: unknown) => e);
    let settled = false;
    void result.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toMatchObject({ name: "TimeoutError", message: "请求超时" });
  });

  it("shares one flight per generation and refuses another session id at once", async () => {
    const held = deferred<Response>();
    const { calls } = service({ "/auth/refresh": () => held.promise });
    set_session_access("access-1", "s1");
    set_native_refresh_token("refresh-1");
    const a = refresh_session();
    const b = refresh_session("s1");
    await expect(refresh_session("s2")).rejects.toMatchObject({ status: 401, code: "session_changed" });
    held.resolve(json_reply(200, reply(2)));
    await expect(Promise.all([a, b])).resolves.toHaveLength(2);
    expect(calls).toHaveLength(1);
  });

  it("a sign-out during a refresh cancels its request and the late reply changes nothing", async () => {
    const held = deferred<Response>();
    const { calls } = service({
      "/auth/refresh": () => held.promise,
      "/auth/logout": () => json_reply(204, null),
    });
    set_session_access("access-1", "s1");
    set_native_refresh_token("refresh-1");
    const refreshing = refresh_session().catch((e: unknown) => e);
    await sign_out();
    expect(calls[0]!.signal!.aborted).toBe(true);
    held.resolve(json_reply(200, reply(2)));
    await expect(refreshing).resolves.toMatchObject({ code: "session_changed" });
    expect(session_state()).toMatchObject({ accessToken: null, nativeRefreshToken: null, sessionId: null });
  });

  it("never writes the store for a session that is not remembered", async () => {
    const { store } = memory_store();
    service({
      "/auth/login": [[200, reply(1, { rememberedUntil: undefined })]],
      "/auth/refresh": [[200, reply(2, { rememberedUntil: undefined })]],
    });
    await sign_in(request({ remember: false }));
    await refresh_session();
    expect(store.save).toHaveBeenCalledTimes(1);
    expect(store.save).toHaveBeenCalledWith(null);
  });
});

describe("a failing credential store during a refresh", () => {
  it("keeps the rotated tokens, reports without secrets and writes again at the next refresh", async () => {
    const { box } = memory_store({ refreshToken: "refresh-0", sessionId: "s1", rememberedUntil: until });
    const reports: unknown[] = [];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    on_session_store_failure((failure) => reports.push(failure));
    const { calls } = service({ "/auth/refresh": [[200, reply(1)], [200, reply(2)], [200, reply(3)]] });
    await restore_session();
    box.fail_save = 1;
    await expect(refresh_session()).resolves.toMatchObject({ sessionId: "s1" });
    expect(session_state()).toMatchObject({ accessToken: "access-2", nativeRefreshToken: "refresh-2" });
    expect(box.record!.refreshToken).toBe("refresh-1");
    expect(reports).toHaveLength(1);
    const reported = JSON.stringify([reports, warn.mock.calls]);
    for (const secret of ["refresh-", "access-", "keyring refused"]) expect(reported).not.toContain(secret);
    await refresh_session();
    expect(calls[2]!.body).toEqual({ refreshToken: "refresh-2", sessionId: "s1" });
    expect(box.record).toEqual({ refreshToken: "refresh-3", sessionId: "s1", rememberedUntil: until });
  });
});

describe("sign_in", () => {
  it("clears the store, sends the login fields and remembers the reply", async () => {
    const { box, store } = memory_store({ refreshToken: "old", sessionId: "s0", rememberedUntil: until });
    const { calls } = service({ "/auth/login": [[200, reply(1)]] });
    const session = await sign_in(request({ remember: true }));
    expect(session).not.toHaveProperty("accessToken");
    expect(session).not.toHaveProperty("refreshToken");
    expect(session).toMatchObject({ sessionId: "s1", deviceId: "d1", rememberedUntil: until, user: { id: "u1" } });
    expect(vi.mocked(store.save).mock.calls[0]).toEqual([null]);
    expect(box.record).toEqual({ refreshToken: "refresh-1", sessionId: "s1", rememberedUntil: until });
    expect(calls[0]!.body).toEqual({
      accountNumber: "10001",
      password: " pw ",
      deviceName: "Windows (host)",
      platform: "WINDOWS",
      rememberDevice: true,
      clientKind: "NATIVE",
      deviceId: "0b5c0d1e-1111-4222-8333-444455556666",
      pow: { challengeId: "c0", nonce: 3 },
    });
    expect(calls[0]!.headers.Authorization).toBeUndefined();
    expect(session_state()).toMatchObject({ accessToken: "access-1", nativeRefreshToken: "refresh-1", sessionId: "s1" });
  });

  it("leaves out rememberDevice, deviceId and pow when not given", async () => {
    memory_store();
    const { calls } = service({ "/auth/login": [[200, reply(1, { rememberedUntil: undefined })]] });
    await sign_in(request({ deviceId: null, proof: null }));
    expect(Object.keys(calls[0]!.body as object).sort()).toEqual(["accountNumber", "clientKind", "deviceName", "password", "platform"]);
  });

  it.each(["pow_challenge_expired", "pow_challenge_unknown"])("after %s solves one new proof and sends once more", async (code) => {
    const { calls } = service({
      "/auth/login": [
        [400, { error: code }],
        [200, reply(1)],
      ],
      "/auth/pow/challenge": [[200, { challengeId: "c1", algorithm: "sha256", difficulty: 0, ttlSeconds: 60, payload: "p" }]],
    });
    await sign_in(request());
    expect(calls.map((c) => c.path)).toEqual(["/auth/login", "/auth/pow/challenge", "/auth/login"]);
    expect((calls[2]!.body as { pow: unknown }).pow).toEqual({ challengeId: "c1", nonce: 0 });
  });

  it("passes a second stale-proof answer and other refusals on", async () => {
    service({
      "/auth/login": [
        [400, { error: "pow_challenge_unknown" }],
        [400, { error: "pow_challenge_unknown" }],
        [400, { error: "invalid_credentials" }],
      ],
      "/auth/pow/challenge": [[200, { challengeId: "c1", algorithm: "sha256", difficulty: 0, ttlSeconds: 60, payload: "p" }]],
    });
    await expect(sign_in(request())).rejects.toMatchObject({ code: "pow_challenge_unknown" });
    await expect(sign_in(request())).rejects.toMatchObject({ code: "invalid_credentials" });
  });

  it("replaces an expired proof before sending", async () => {
    const { calls } = service({
      "/auth/login": [[200, reply(1)]],
      "/auth/pow/challenge": [[200, { challengeId: "c9", algorithm: "sha256", difficulty: 0, ttlSeconds: 60, payload: "p" }]],
    });
    await sign_in(request({ proof: { challengeId: "old", nonce: 1, expiresAt: performance.now() - 1 } }));
    expect(calls.map((c) => c.path)).toEqual(["/auth/pow/challenge", "/auth/login"]);
    expect((calls[1]!.body as { pow: unknown }).pow).toEqual({ challengeId: "c9", nonce: 0 });
  });

  it("a store failure signs the new session out at the service and fails the sign-in", async () => {
    const { box } = memory_store();
    box.fail_save = 1;
    const { calls } = service({ "/auth/login": [[200, reply(1)]], "/auth/logout": [[204, null]] });
    await expect(sign_in(request({ remember: true }))).rejects.toThrow("keyring refused");
    expect(calls[1]).toMatchObject({
      path: "/auth/logout",
      body: { sessionId: "s1", refreshToken: "refresh-1" },
      headers: { Authorization: "Bearer access-1" },
    });
    expect(session_state()).toMatchObject({ accessToken: null, sessionId: null });
  });

  it("a sign-in started meanwhile makes the older one fail with session_changed", async () => {
    const first = deferred<Response>();
    const replies = [first.promise, Promise.resolve(json_reply(200, reply(2, { sessionId: "s2" })))];
    service({ "/auth/login": () => replies.shift()! });
    const older = sign_in(request()).catch((e: unknown) => e);
    await sign_in(request());
    first.resolve(json_reply(200, reply(1)));
    await expect(older).resolves.toMatchObject({ code: "session_changed" });
    expect(session_state()).toMatchObject({ accessToken: "access-2", sessionId: "s2" });
  });
});

describe("sign_out", () => {
  it.each([
    ["the service answers", () => json_reply(204, null), null],
    ["the service refuses", () => json_reply(500, { error: "boom" }), "boom"],
    ["the network fails", () => Promise.reject(new TypeError("Failed to fetch")), "Failed to fetch"],
  ] as const)("clears the store when %s", async (_name, answer, failure) => {
    const { box } = memory_store();
    const { calls } = service({ "/auth/login": [[200, reply(1)]], "/auth/logout": answer });
    await sign_in(request({ remember: true }));
    expect(box.record).not.toBeNull();
    const outcome = await sign_out().then(
      () => null,
      (e: Error) => (e instanceof ApiError ? e.code : e.message),
    );
    expect(outcome).toBe(failure);
    expect(box.record).toBeNull();
    expect(calls[1]).toMatchObject({ body: { sessionId: "s1", refreshToken: "refresh-1" }, credentials: "omit" });
    expect(session_state()).toMatchObject({ accessToken: null, nativeRefreshToken: null, sessionId: null });
  });

  it("clears the store when the logout times out after 10 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { box } = memory_store({ refreshToken: "r", sessionId: "s1", rememberedUntil: until });
    service({ "/auth/logout": () => new Promise<Response>(() => undefined) });
    set_session_access("a", "s1");
    const done = sign_out().catch((e: unknown) => e);
    let settled = false;
    void done.then(() => (settled = true));
    expect(session_state().accessToken).toBeNull();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(done).resolves.toMatchObject({ name: "TimeoutError" });
    expect(box.record).toBeNull();
  });

  it("does nothing for a session that is not the current one", async () => {
    const { store } = memory_store();
    const { calls } = service({});
    set_session_access("a", "s1");
    await sign_out("s0");
    expect(calls).toHaveLength(0);
    expect(store.save).not.toHaveBeenCalled();
    expect(session_state().accessToken).toBe("a");
  });
});

describe("reply checks", () => {
  const broken: [string, Record<string, unknown>][] = [
    ["no sessionId", { sessionId: undefined }],
    ["a deviceId that is not text", { deviceId: 7 }],
    ["no user", { user: undefined }],
    ["a user without an id", { user: { accountNumber: "10001" } }],
    ["a user id that breaks the id rule", { user: { id: "u 1/..", accountNumber: "10001" } }],
    ["a user that is not an object", { user: "u1" }],
  ];

  it.each(broken)("a login reply with %s is refused before any token is taken", async (_name, over) => {
    memory_store();
    service({ "/auth/login": [[200, reply(1, over)]] });
    await expect(sign_in(request({ remember: true }))).rejects.toMatchObject({ code: "invalid_session_reply" });
    expect([session_state().accessToken, session_state().nativeRefreshToken]).toEqual([null, null]);
  });

  it.each(broken)("a refresh reply with %s is refused before any token is taken", async (_name, over) => {
    const { box } = memory_store();
    set_session_access("access-0", "s1");
    set_native_refresh_token("refresh-0");
    service({ "/auth/refresh": [[200, reply(1, over)]] });
    await expect(refresh_session("s1")).rejects.toMatchObject({ code: "invalid_session_reply" });
    expect([session_state().accessToken, session_state().nativeRefreshToken, box.record]).toEqual(["access-0", "refresh-0", null]);
  });
});

describe("credential-store failures", () => {
  it("reach the caller as their own error type with the store's text and nothing of the record", async () => {
    const store: SessionStore = {
      load: async () => {
        throw "Cannot unlock the collection";
      },
      save: async (record) => {
        throw `refused ${record?.refreshToken ?? ""}`.trim();
      },
    };
    install_session_store(store);
    const failure = await restore_session().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(CredentialStoreError);
    expect((failure as Error).message).toBe("Cannot unlock the collection");
    expect(is_session_lost(failure)).toBe(false);
  });
});
