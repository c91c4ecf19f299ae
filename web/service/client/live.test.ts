// Against a private stand-in service: the client's sign-in, refresh and sign-out as the shell runs them.
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_shell } from "../../bridge/native-bridge.fake";
import { requires_file } from "./test-requires";

// The shell's credential-store entry, kept in memory behind the contract-checked shell.
const shell = { credential: null as string | null, fail: new Set<string>() };
const native = install_fake_shell({ handled_only: true });
const answer = (command: string, body: (args: Record<string, unknown>) => unknown) =>
  native.handle(command, ({ args }) => {
    if (shell.fail.has(command)) throw `${command} failed`;
    return body(args as Record<string, unknown>);
  });
answer("load_login_credential", () => shell.credential);
answer("save_login_credential", (args) => {
  shell.credential = args.value as string;
  return null;
});
answer("clear_login_credential", () => {
  shell.credential = null;
  return null;
});
answer("get_device_name", () => "Windows (live-test)");
// The page's local storage, which keeps the device id.
const local = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (key: string) => local.get(key) ?? null,
  setItem: (key: string, value: string) => void local.set(key, String(value)),
  removeItem: (key: string) => void local.delete(key),
});

const { api_request } = await import("./api");
const auth = await import("./auth");
const { set_service_base_url } = await import("./config");
const { credential_store_adapter, login_device_name, native_device_id, login_platform } = await import("./native");
const state = await import("./session-state");
const { start_session_upkeep } = await import("./session-upkeep");

const client_path = fileURLToPath(new URL("../../../tools/standin/client.ts", import.meta.url));
const have_standin = requires_file("The stand-in service", client_path);

type Standin = import("../../../tools/standin/client").Standin;
let standin: Standin;

async function until(check: () => boolean, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 10));
  }
}

function stored(): { refreshToken: string; sessionId: string; rememberedUntil: string } | null {
  return shell.credential === null ? null : JSON.parse(shell.credential);
}

async function sign_in_demo(remember: boolean) {
  return auth.sign_in({
    account: " 10001 ",
    password: "demo-password-1",
    deviceName: await login_device_name(),
    platform: login_platform(),
    deviceId: native_device_id(),
    proof: await auth.fresh_proof(),
    remember,
  });
}

// A new page: memory is gone, the credential store is not.
function reload_page(): void {
  state.reset_session();
  auth.install_session_store(credential_store_adapter);
}

describe.skipIf(!have_standin)("against the stand-in service", () => {
  beforeAll(async () => {
    const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../../tools/standin/client");
    standin = await startStandin({ powDifficulty: 12 });
    set_service_base_url(standin.url);
  }, 90_000);
  afterAll(async () => {
    await standin?.stop();
    native.uninstall();
  });
  beforeEach(async () => {
    vi.useRealTimers();
    shell.credential = null;
    shell.fail.clear();
    await standin.control.clearFailures();
    reload_page();
  });

  it("two calls meeting a 401 cause one refresh and both succeed", async () => {
    const session = await sign_in_demo(false);
    state.set_session_access("no-longer-accepted");
    await standin.control.resetCounters();
    const [a, b] = (await Promise.all([api_request("/auth/me"), api_request("/sessions")])) as [
      { user: { id: string } },
      { sessions: { id: string; current: boolean }[] },
    ];
    expect(a.user.id).toBe(session.user.id);
    expect(b.sessions.find((s) => s.current)?.id).toBe(session.sessionId);
    const counters = await standin.control.counters();
    expect(counters["POST /auth/refresh"]).toBe(1);
    expect(counters["GET /auth/me"]).toBe(2);
    expect(counters["GET /sessions"]).toBe(2);
  });

  it("remembers the login, restores it on a new page, and the 12-minute tick rotates the stored token", async () => {
    const session = await sign_in_demo(true);
    const first = stored();
    expect(first).toMatchObject({ sessionId: session.sessionId, rememberedUntil: session.rememberedUntil });
    expect(first!.refreshToken).toBe(state.current_refresh_token());

    reload_page();
    await standin.control.resetCounters();
    const restored = await auth.restore_session();
    expect(restored).toMatchObject({ sessionId: session.sessionId, user: { id: session.user.id } });
    expect((await standin.control.counters())["POST /auth/refresh"]).toBe(1);
    const second = stored()!;
    expect(second.refreshToken).not.toBe(first!.refreshToken);
    expect(second.refreshToken).toBe(state.current_refresh_token());
    await expect(api_request("/auth/me")).resolves.toMatchObject({ user: { id: session.user.id } });

    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const refreshed = vi.fn();
    const stop = start_session_upkeep(restored!, { on_refreshed: refreshed, on_lost: vi.fn(), on_remembered_until: vi.fn() });
    vi.advanceTimersByTime(720_000);
    await until(() => refreshed.mock.calls.length === 1);
    stop();
    const third = stored()!;
    expect(third.refreshToken).not.toBe(second.refreshToken);
    expect(third.refreshToken).toBe(state.current_refresh_token());
  });

  it("a refresh answered twice with refresh_raced succeeds on the third attempt", async () => {
    await sign_in_demo(true);
    await standin.control.queueFailure({ path: "/auth/refresh", kind: "refresh_raced", count: 2 });
    await standin.control.resetCounters();
    await expect(auth.refresh_session()).resolves.toMatchObject({ sessionId: state.current_session_id() });
    expect((await standin.control.counters())["POST /auth/refresh"]).toBe(3);
    expect(stored()!.refreshToken).toBe(state.current_refresh_token());
  });

  it("a restore answered with ip_restricted keeps the stored login", async () => {
    await sign_in_demo(true);
    const record = shell.credential;
    reload_page();
    await standin.control.queueFailure({ path: "/auth/refresh", kind: "ip_restricted" });
    await expect(auth.restore_session()).rejects.toMatchObject({ status: 403, code: "ip_restricted" });
    expect(shell.credential).toBe(record);
    // The next start works with the same record.
    reload_page();
    await expect(auth.restore_session()).resolves.toMatchObject({ sessionId: JSON.parse(record!).sessionId });
  });

  it("a restore of a revoked session clears the stored login", async () => {
    const session = await sign_in_demo(true);
    await standin.control.revoke(session.sessionId);
    reload_page();
    await expect(auth.restore_session()).rejects.toSatisfy(auth.is_session_lost);
    expect(shell.credential).toBeNull();
  });

  it("a credential store that fails during a refresh keeps the session usable", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await sign_in_demo(true);
    shell.fail.add("save_login_credential");
    await auth.refresh_session();
    await expect(api_request("/auth/me")).resolves.toBeTruthy();
    shell.fail.clear();
    await auth.refresh_session();
    expect(stored()!.refreshToken).toBe(state.current_refresh_token());
  });

  it.each([
    ["the service ends the session", null],
    ["the logout fails", 503],
  ] as const)("sign-out clears the stored login when %s", async (_name, failure) => {
    const session = await sign_in_demo(true);
    expect(shell.credential).not.toBeNull();
    if (failure) await standin.control.queueFailure({ path: "/auth/logout", status: failure, code: "unavailable" });
    const outcome = await auth.sign_out().then(
      () => "ok",
      (e: { code?: string }) => e.code,
    );
    expect(outcome).toBe(failure ? "unavailable" : "ok");
    expect(shell.credential).toBeNull();
    expect(state.current_access_token()).toBeNull();
    const sessions = (await standin.control.users()).users.flatMap((u) => u.sessions.map((s) => s.id));
    expect(sessions.includes(session.sessionId)).toBe(Boolean(failure));
  });

  it("two sign-ins on one installation send the same device id", async () => {
    const a = await sign_in_demo(false);
    const b = await sign_in_demo(false);
    expect(a.deviceId).toBe(local.get("quorvin-native-device-id"));
    expect(b.deviceId).toBe(a.deviceId);
  });
});
