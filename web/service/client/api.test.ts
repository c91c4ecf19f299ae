import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { vi } from "vitest";
import { api_request, api_request_without_refresh } from "./api";
import { ApiError } from "./api-error";
import { install_session_store } from "./auth";
import { current_access_token, reset_session, set_native_refresh_token, set_session_access } from "./session-state";
import { deferred, install_fake_fetch, json_reply } from "./test-fetch";

const session_reply = (n: number) => ({
  accessToken: `access-${n}`,
  refreshToken: `refresh-${n}`,
  sessionId: "s1",
  deviceId: "d1",
  user: { id: "u1", accountNumber: "10001", displayName: "林晓雨", avatarId: 1 },
});

beforeEach(() => {
  reset_session();
  install_session_store(null);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("error replies", () => {
  const cases: { path: string; status: number; body: unknown; code: string; message: string }[] = [
    { path: "/auth/me", status: 429, body: { error: "rate_limited", message: "太频繁" }, code: "rate_limited", message: "rate_limited" },
    { path: "/registration/self-signup", status: 429, body: { error: "rate_limited", message: "太频繁" }, code: "rate_limited", message: "太频繁" },
    { path: "/groups/g1/registration-link", status: 400, body: { error: "x", message: "链接无效" }, code: "x", message: "链接无效" },
    { path: "/group-invitations/abc", status: 410, body: { error: "gone", message: "邀请已失效" }, code: "gone", message: "邀请已失效" },
    { path: "/registration/self-signup/pow/challenge", status: 400, body: { error: "y", message: "文本" }, code: "y", message: "y" },
    { path: "/registration/self-signup", status: 500, body: { message: "内部错误" }, code: "HTTP_500", message: "内部错误" },
    { path: "/auth/me", status: 503, body: "<html>down</html>", code: "HTTP_503", message: "HTTP_503" },
    { path: "/auth/me", status: 404, body: { error: 42 }, code: "HTTP_404", message: "HTTP_404" },
    { path: "/auth/me", status: 400, body: ["error"], code: "HTTP_400", message: "HTTP_400" },
  ];
  it.each(cases)("$status on $path gives $code / $message", async ({ path, status, body, code, message }) => {
    install_fake_fetch(() =>
      typeof body === "string" ? new Response(body, { status }) : json_reply(status, body),
    );
    const error = (await api_request(path).catch((e: unknown) => e)) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect({ status: error.status, code: error.code, message: error.message }).toEqual({ status, code, message });
  });

  it.each([
    ["204", () => new Response(null, { status: 204 })],
    ["empty 200", () => new Response("", { status: 200 })],
    ["text 200", () => new Response("ok", { status: 200 })],
  ])("a %s reply reads as null", async (_name, reply) => {
    install_fake_fetch(reply);
    await expect(api_request("/x", { method: "DELETE" })).resolves.toBeNull();
  });
});

describe("request form", () => {
  it("sends JSON with the bearer token and cross-origin credentials", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, { ok: true }));
    set_session_access("tok", "s1");
    await expect(api_request("/auth/username", { method: "PUT", body: { username: "abc" } })).resolves.toEqual({ ok: true });
    expect(calls[0]).toMatchObject({
      path: "/auth/username",
      method: "PUT",
      headers: { "Content-Type": "application/json", Authorization: "Bearer tok" },
      body: { username: "abc" },
      credentials: "include",
    });
  });

  it("leaves the token out of unauthenticated calls and cookies out when asked", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, {}));
    set_session_access("tok", "s1");
    await api_request("/auth/refresh", { method: "POST", body: {}, authenticated: false, sendCookies: false });
    await api_request("/sessions");
    expect(calls[0]!.headers).toEqual({ "Content-Type": "application/json" });
    expect(calls[0]!.credentials).toBe("omit");
    expect(calls[1]!.headers).toEqual({ Authorization: "Bearer tok" });
    expect(calls[1]!.method).toBe("GET");
  });

  it("fails with the caller's reason, or 请求已取消, before sending", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, {}));
    const with_reason = new AbortController();
    with_reason.abort(new Error("mine"));
    await expect(api_request("/x", { signal: with_reason.signal })).rejects.toThrow("mine");
    const plain = { aborted: true, reason: undefined } as unknown as AbortSignal;
    await expect(api_request("/x", { signal: plain })).rejects.toMatchObject({ name: "AbortError", message: "请求已取消" });
    expect(calls).toHaveLength(0);
  });

  it("passes a network failure on unchanged", async () => {
    const failure = new TypeError("Failed to fetch");
    install_fake_fetch(() => {
      throw failure;
    });
    await expect(api_request("/x")).rejects.toBe(failure);
  });
});

describe("401 matrix", () => {
  type Row = {
    name: string;
    token: boolean;
    authenticated?: boolean;
    hook: boolean;
    /** The access token another call's refresh put in place while this call's first request was out. */
    rotated_to?: string;
    replies: [number, unknown][];
    result: { value: unknown } | { status: number; code: string };
    paths: string[];
  };
  const rows: Row[] = [
    {
      name: "no token held: ordinary error",
      token: false,
      hook: true,
      replies: [[401, { error: "unauthorized" }]],
      result: { status: 401, code: "unauthorized" },
      paths: ["/auth/me"],
    },
    {
      name: "unauthenticated call: the body's code, no refresh",
      token: true,
      authenticated: false,
      hook: true,
      replies: [[401, { error: "invalid_credentials" }]],
      result: { status: 401, code: "invalid_credentials" },
      paths: ["/auth/me"],
    },
    {
      name: "no refresh hook: unauthorized",
      token: true,
      hook: false,
      replies: [[401, { error: "token_expired" }]],
      result: { status: 401, code: "unauthorized" },
      paths: ["/auth/me"],
    },
    {
      name: "one refresh, one retry",
      token: true,
      hook: true,
      replies: [[401, { error: "unauthorized" }], [200, session_reply(2)], [200, { user: { id: "u1" } }]],
      result: { value: { user: { id: "u1" } } },
      paths: ["/auth/me", "/auth/refresh", "/auth/me"],
    },
    {
      name: "a second 401 keeps the service's code",
      token: true,
      hook: true,
      replies: [[401, { error: "unauthorized" }], [200, session_reply(2)], [401, { error: "session_revoked" }]],
      result: { status: 401, code: "session_revoked" },
      paths: ["/auth/me", "/auth/refresh", "/auth/me"],
    },
    {
      name: "a second 401 without a code",
      token: true,
      hook: true,
      replies: [[401, { error: "unauthorized" }], [200, session_reply(2)], [401, null]],
      result: { status: 401, code: "HTTP_401" },
      paths: ["/auth/me", "/auth/refresh", "/auth/me"],
    },
    {
      name: "a failed refresh is passed on unchanged",
      token: true,
      hook: true,
      replies: [[401, { error: "unauthorized" }], [403, { error: "ip_restricted" }]],
      result: { status: 403, code: "ip_restricted" },
      paths: ["/auth/me", "/auth/refresh"],
    },
    {
      name: "a 401 read after another refresh settled retries at once with the current token",
      token: true,
      hook: true,
      rotated_to: "access-2",
      replies: [[401, { error: "unauthorized" }], [200, { user: { id: "u1" } }]],
      result: { value: { user: { id: "u1" } } },
      paths: ["/auth/me", "/auth/me"],
    },
    {
      name: "the retry with the current token that meets a 401 refreshes once",
      token: true,
      hook: true,
      rotated_to: "access-2",
      replies: [[401, { error: "unauthorized" }], [401, { error: "unauthorized" }], [200, session_reply(3)], [200, { user: { id: "u1" } }]],
      result: { value: { user: { id: "u1" } } },
      paths: ["/auth/me", "/auth/me", "/auth/refresh", "/auth/me"],
    },
  ];
  it.each(rows)("$name", async (row) => {
    const replies = [...row.replies];
    const { calls } = install_fake_fetch(() => {
      if (row.rotated_to !== undefined && calls.length === 1) set_session_access(row.rotated_to, "s1");
      const [status, body] = replies.shift()!;
      return json_reply(status, body);
    });
    if (row.token) {
      set_session_access("access-1", "s1");
      set_native_refresh_token("refresh-1");
    }
    const options = row.authenticated === false ? { authenticated: false } : {};
    const call = row.hook ? api_request("/auth/me", options) : api_request_without_refresh("/auth/me", options);
    if ("value" in row.result) {
      await expect(call).resolves.toEqual(row.result.value);
    } else {
      await expect(call).rejects.toMatchObject({ name: "ApiError", ...row.result });
    }
    expect(calls.map((c) => c.path)).toEqual(row.paths);
    if (row.rotated_to !== undefined) {
      expect(calls[0]!.headers.Authorization).toBe("Bearer access-1");
      expect(calls[1]!.headers.Authorization).toBe(`Bearer ${row.rotated_to}`);
    }
    if (row.paths.length === 4) {
      expect(calls[2]!.body).toEqual({ refreshToken: "refresh-1", sessionId: "s1" });
      expect(calls[3]!.headers.Authorization).toBe("Bearer access-3");
    }
    if (row.paths.length === 3) {
      expect(calls[1]!.body).toEqual({ refreshToken: "refresh-1", sessionId: "s1" });
      expect(calls[1]!.credentials).toBe("omit");
      expect(calls[1]!.headers.Authorization).toBeUndefined();
      expect(calls[2]!.headers.Authorization).toBe("Bearer access-2");
    }
  });

  it("two calls meeting a 401 share one refresh and both retry with the new token", async () => {
    const { calls } = install_fake_fetch((call) => {
      if (call.path === "/auth/refresh") return json_reply(200, session_reply(2));
      return call.headers.Authorization === "Bearer access-2" ? json_reply(200, { path: call.path }) : json_reply(401, { error: "unauthorized" });
    });
    set_session_access("access-1", "s1");
    set_native_refresh_token("refresh-1");
    await expect(Promise.all([api_request("/a"), api_request("/b")])).resolves.toEqual([{ path: "/a" }, { path: "/b" }]);
    expect(calls.filter((c) => c.path === "/auth/refresh")).toHaveLength(1);
    expect(current_access_token()).toBe("access-2");
  });
});

describe("session moved during a call", () => {
  it("a success reply fails with session_changed after a reset", async () => {
    const held = deferred<Response>();
    install_fake_fetch(() => held.promise);
    set_session_access("tok", "s1");
    const call = api_request("/conversations", { expectedSessionId: "s1" });
    reset_session();
    held.resolve(json_reply(200, { conversations: [] }));
    await expect(call).rejects.toMatchObject({ name: "ApiError", status: 401, code: "session_changed" });
  });

  it("a call for another session is refused before sending", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, {}));
    set_session_access("tok", "s2");
    await expect(api_request("/x", { expectedSessionId: "s1" })).rejects.toMatchObject({ code: "session_changed" });
    expect(calls).toHaveLength(0);
  });

  it("a call whose refresh lands in another session fails with session_changed", async () => {
    install_fake_fetch((call) => {
      if (call.path === "/auth/refresh") return json_reply(200, { ...session_reply(2), sessionId: "s9" });
      return json_reply(401, { error: "unauthorized" });
    });
    set_session_access("access-1", "s1");
    set_native_refresh_token("refresh-1");
    await expect(api_request("/x", { expectedSessionId: "s1" })).rejects.toMatchObject({ status: 401, code: "session_changed" });
    expect(current_access_token()).toBe("access-1");
  });
});
