// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../service/client/api-error";
import { sign_out as real_sign_out } from "../service/client/auth";
import { session_state } from "../service/client/session-state";
import { LoginController, type LoginDeps } from "./login-controller";
import { messages, type AppSessionState } from "./login-rules";
import { login_world, remembered, session_reply, settle, type LoginWorld } from "./login-test-kit";

let world: LoginWorld;
let detach: (() => void) | null = null;

function controller(deps: Partial<LoginDeps> = {}) {
  const reports: AppSessionState[] = [];
  const c = new LoginController("desktop", (state) => reports.push(state), deps);
  detach = c.attach();
  return { c, reports };
}

async function signed_in(deps: Partial<LoginDeps> = {}) {
  const made = controller(deps);
  await settle();
  made.c.set_account(" 10001 ");
  made.c.set_password("demo-password-1");
  await made.c.submit();
  expect(made.c.view.session?.sessionId).toBe("s1");
  return made;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(Date.UTC(2026, 0, 1));
});
afterEach(async () => {
  detach?.();
  detach = null;
  await settle();
  world.uninstall();
  vi.useRealTimers();
});

describe("restore at start", () => {
  it("without a stored login shows the login page without a request", async () => {
    world = login_world();
    const { c, reports } = controller();
    await settle();
    expect(c.view.restoring).toBe(false);
    expect(world.count("/auth/refresh")).toBe(0);
    expect(reports).toEqual(["restoring", "signed-out"]);
  });

  it.each([
    ["not JSON", "{"],
    ["JSON null", "null"],
    ["a member missing", JSON.stringify({ refreshToken: "r", sessionId: "s1" })],
    ["a member of another type", JSON.stringify({ refreshToken: "r", sessionId: "s1", rememberedUntil: 5 })],
    ["a passed time", JSON.stringify({ refreshToken: "r", sessionId: "s1", rememberedUntil: "2020-01-01T00:00:00Z" })],
    ["a time that does not parse", JSON.stringify({ refreshToken: "r", sessionId: "s1", rememberedUntil: "soon" })],
  ])("a stored login that is %s is cleared, without a request", async (_name, text) => {
    world = login_world();
    world.stored.text = text;
    const { c } = controller();
    await settle();
    expect(world.stored.text).toBeNull();
    expect(world.count("/auth/refresh")).toBe(0);
    expect([c.view.restoring, c.view.blocking, c.view.session]).toEqual([false, null, null]);
  });

  it.each([
    ["refresh_raced keeps the store and offers 重试", [[409, { error: "refresh_raced" }]], messages.refresh_raced, null, true],
    ["ip_restricted", [[403, { error: "ip_restricted" }]], messages.restore_ip_restricted, null, true],
    ["401", [[401, { error: "unauthorized" }]], null, messages.session_expired, false],
    ["403", [[403, { error: "session_revoked" }]], null, messages.session_expired, false],
    ["another session in the reply", [[200, session_reply(1, { sessionId: "s2" })]], null, messages.session_expired, false],
    ["the network", [() => Promise.reject(new TypeError("Failed to fetch"))], messages.network, null, true],
  ] as const)("a restore failing with %s", async (_name, replies, blocking, form, kept) => {
    world = login_world({ "/auth/refresh": [...replies] as never });
    world.stored.text = remembered();
    const { c } = controller();
    await settle(1000);
    expect([c.view.blocking, c.view.formMessage, c.view.session]).toEqual([blocking, form, null]);
    expect(world.stored.text !== null).toBe(kept);
    expect(c.view.restoring).toBe(false);
  });

  it("a store that cannot be read shows its own message; 重试 restores again", async () => {
    world = login_world({ "/auth/refresh": [[200, session_reply(1)]] });
    world.stored.text = remembered();
    world.stored.load_error = "Cannot create an item in a locked collection";
    const { c } = controller();
    await settle();
    expect(c.view.blocking).toBe(messages.store_unreadable);
    world.stored.load_error = null;
    c.retry_restore();
    await settle();
    expect([c.view.blocking, c.view.session?.sessionId]).toEqual([null, "s1"]);
    expect(world.count("/auth/refresh")).toBe(1);
  });

  it("a restore that ends after the screen went away changes nothing", async () => {
    let release!: () => void;
    world = login_world({
      "/auth/refresh": [() => new Promise((resolve) => (release = () => resolve(Response.json(session_reply(1)))))],
    });
    world.stored.text = remembered();
    const { c, reports } = controller();
    await settle();
    detach!();
    detach = null;
    await settle();
    release();
    await settle();
    expect(c.view.session).toBeNull();
    expect(reports).toEqual(["restoring"]);
  });
});

describe("sign-in", () => {
  it("sends the trimmed account, the platform, the device and the switch; takes the session", async () => {
    world = login_world({ "/auth/login": [[200, session_reply(1)]] });
    const { c } = await signed_in();
    const login = world.calls.find((call) => call.path === "/auth/login")!;
    expect(login.body).toMatchObject({
      accountNumber: "10001",
      password: "demo-password-1",
      deviceName: "Linux (未知主机)",
      platform: "LINUX",
      clientKind: "NATIVE",
      rememberDevice: true,
      pow: { challengeId: "c", nonce: 0 },
    });
    expect((login.body as { deviceId: string }).deviceId).toMatch(/^[0-9a-f-]{36}$/);
    expect([c.view.account, c.view.password, c.view.remember, c.view.busy]).toEqual(["", "", false, false]);
  });

  it("each solve starts the search worker before it asks for the challenge", async () => {
    world = login_world();
    const order: string[] = [];
    const { c } = controller({
      warm_pow_worker: () => void order.push("worker"),
      fetch_pow_challenge: (signal) => {
        order.push("challenge");
        return import("../service/client/pow").then((pow) => pow.fetch_pow_challenge(signal));
      },
    });
    await settle();
    c.solve_proof();
    await settle();
    expect(order).toEqual(["worker", "challenge", "worker", "challenge"]);
    expect(c.view.proof.status).toBe("ready");
  });

  it("submitting before the proof is ready shows a message and sends nothing", async () => {
    world = login_world({ "/auth/pow/challenge": [() => new Promise(() => {})] });
    const { c } = controller();
    await settle();
    c.set_account("10001");
    c.set_password("pw");
    await c.submit();
    expect(c.view.formMessage).toBe(messages.proof_not_ready);
    expect(world.count("/auth/login")).toBe(0);
    expect(c.view.busy).toBe(false);
  });

  it.each([
    [400, "pow_insufficient", messages.pow_insufficient],
    [401, "invalid_credentials", messages.invalid_credentials],
    [429, "rate_limited", messages.rate_limited],
    [403, "ip_restricted", messages.ip_restricted],
    [500, "boom", messages.sign_in_failed],
  ])("a failure %i %s shows its message and solves one new proof", async (status, code, text) => {
    world = login_world({ "/auth/login": [[status, { error: code }]] });
    const { c } = controller();
    await settle();
    c.set_account("10001");
    c.set_password("wrong");
    await c.submit();
    expect(c.view.formMessage).toBe(text);
    await settle();
    expect(world.count("/auth/pow/challenge")).toBe(2);
    expect(c.view.proof.status).toBe("ready");
    expect(c.view.session).toBeNull();
  });

  it("a credential store that refuses the write is not a connection failure", async () => {
    world = login_world({ "/auth/login": [[200, session_reply(1)]], "/auth/logout": [[204, null]] });
    world.stored.save_error = "The keyring refused the item";
    const { c } = controller();
    await settle();
    c.set_account("10001");
    c.set_password("pw");
    await c.submit();
    expect(c.view.formMessage).toBe(messages.store_unwritable);
    expect(world.count("/auth/logout")).toBe(1);
  });

  it("Enter pressed twice signs in once", async () => {
    world = login_world({ "/auth/login": [[200, session_reply(1)]] });
    const { c } = controller();
    await settle();
    c.set_account("10001");
    c.set_password("pw");
    await Promise.all([c.submit(), c.submit()]);
    expect(world.count("/auth/login")).toBe(1);
  });

  it("the form message goes 5,000 ms after it was last set", async () => {
    world = login_world({ "/auth/login": [[401, { error: "invalid_credentials" }]] });
    const { c } = controller();
    await settle();
    c.set_account("10001");
    c.set_password("wrong");
    await c.submit();
    await settle(4_999 - 1);
    expect(c.view.formMessage).toBe(messages.invalid_credentials);
    await settle(1);
    expect(c.view.formMessage).toBe(messages.invalid_credentials);
    await settle(1);
    expect(c.view.formMessage).toBeNull();
  });
});

describe("sign-out", () => {
  function recorder(logout_status: number) {
    const order: string[] = [];
    let settle_logout!: () => void;
    const deps: Partial<LoginDeps> = {
      clear_file_cache: () => order.push("cache cleared"),
      suspend_screenshot_access: (id) => order.push(`capture suspended ${id}`),
      dispatch: (event) => order.push(`event ${event.type}`),
      clear_app_lock_state: (id) => order.push(`lock state cleared ${id}`),
      sign_out: (id) => {
        order.push(`sign_out ${id}`);
        return new Promise<void>((resolve, reject) => {
          settle_logout = () => (logout_status === 500 ? reject(new ApiError(500, "x")) : resolve());
        }).finally(() => order.push("sign_out settled"));
      },
      fetch_pow_challenge: (signal) => {
        order.push("new solve");
        return import("../service/client/pow").then((pow) => pow.fetch_pow_challenge(signal));
      },
    };
    return { order, deps, logout: () => settle_logout() };
  }

  it.each([204, 500])("runs its steps in order, showing the login page before the logout settles (logout %i)", async (status) => {
    world = login_world({ "/auth/login": [[200, session_reply(1)]], "/auth/logout": [[status, null]] });
    const r = recorder(status);
    const { c, reports } = await signed_in(r.deps);
    r.order.length = 0;
    const done = c.sign_out();
    expect(c.view.session).toBeNull();
    expect(c.view.busy).toBe(true);
    r.order.push("login page shown");
    r.logout();
    await done;
    r.order.push(`busy ${c.view.busy}`);
    expect(r.order).toEqual([
      "cache cleared",
      "capture suspended s1",
      "event quorvin-notifications-suspend",
      "lock state cleared u1",
      "sign_out s1",
      "login page shown",
      "sign_out settled",
      "new solve",
      "busy false",
    ]);
    expect(reports.slice(-2)).toEqual(["restoring", "signed-out"]);
    expect(c.view.remember).toBe(false);
  });

  it("through the service: one logout, the store cleared, the tokens gone", async () => {
    world = login_world({ "/auth/login": [[200, session_reply(1)]], "/auth/logout": [[204, null]] });
    const { c } = await signed_in({ sign_out: real_sign_out });
    expect(world.stored.text).not.toBeNull();
    await c.sign_out();
    expect([world.count("/auth/logout"), world.stored.text, session_state().accessToken]).toEqual([1, null, null]);
  });

  it("a revoked session signs out with its message; one of another session is ignored", async () => {
    world = login_world({ "/auth/login": [[200, session_reply(1)]], "/auth/logout": [[204, null]] });
    const { c } = await signed_in();
    window.dispatchEvent(new CustomEvent("quorvin-session-revoked", { detail: { sessionId: "s9" } }));
    window.dispatchEvent(new CustomEvent("quorvin-session-revoked", { detail: "s1" }));
    expect(c.view.session?.sessionId).toBe("s1");
    window.dispatchEvent(new CustomEvent("quorvin-session-revoked", { detail: { sessionId: "s1" } }));
    await settle();
    expect([c.view.session, c.view.formMessage]).toEqual([null, messages.session_revoked]);
  });

  it("a username change of the held session updates its user; others change nothing", async () => {
    world = login_world({ "/auth/login": [[200, session_reply(1)]] });
    const { c } = await signed_in();
    const change = (detail: unknown) => window.dispatchEvent(new CustomEvent("quorvin-username-changed", { detail }));
    change({ userId: "u2", sessionId: "s1", username: "x", usernameChangedAt: "t" });
    change({ userId: "u1", sessionId: "s2", username: "x", usernameChangedAt: "t" });
    change(null);
    expect(c.view.session?.user.username).toBeUndefined();
    change({ userId: "u1", sessionId: "s1", username: "xiaoyu", usernameChangedAt: "2026-01-01T00:00:00Z" });
    expect(c.view.session?.user).toMatchObject({ username: "xiaoyu", usernameChangedAt: "2026-01-01T00:00:00Z" });
  });

  it("a session lost at the upkeep ends quietly", async () => {
    world = login_world({ "/auth/login": [[200, session_reply(1)]], "/auth/refresh": [[401, { error: "unauthorized" }]] });
    const events: string[] = [];
    const { c } = await signed_in({ dispatch: (event) => events.push(event.type) });
    await settle(720_000);
    expect([c.view.session, c.view.formMessage, world.count("/auth/logout")]).toEqual([null, null, 0]);
    expect(events).toEqual(["quorvin-notifications-suspend"]);
  });
});

describe("app lock state", () => {
  it("a form sign-in marks its session unlocked; sign-out removes the mark", async () => {
    world = login_world({ "/auth/login": [[200, session_reply(1)]], "/auth/logout": [[204, null]] });
    sessionStorage.setItem("quorvin:password-lock-state:u1", "locked");
    const { c } = await signed_in();
    expect(sessionStorage.getItem("quorvin:password-lock-state:u1")).toBe("unlocked");
    await c.sign_out();
    expect(sessionStorage.getItem("quorvin:password-lock-state:u1")).toBeNull();
  });
});

it("shows its user texts as written", () => {
  expect(messages.proof_not_ready).toBe("安全验证中，请稍候再试");
  expect(messages.session_revoked).toBe("此登录会话已被移除，请重新登录");
});
