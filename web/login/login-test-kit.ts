// Test helpers for the login screen: a scripted service, the fake shell holding the credential
// store, and session replies. Test-only.
import { vi } from "vitest";
import { install_fake_shell, type FakeShell } from "../bridge/native-bridge.fake";
import { install_session_store } from "../service/client/auth";
import { reset_session } from "../service/client/session-state";
import { install_fake_fetch, json_reply, type FakeCall } from "../service/client/test-fetch";

export const far_future = "2099-01-01T00:00:00.000Z";

export function session_reply(n: number, over: Record<string, unknown> = {}) {
  return {
    accessToken: `access-${n}`,
    refreshToken: `refresh-${n}`,
    sessionId: "s1",
    deviceId: "d1",
    rememberedUntil: far_future,
    user: { id: "u1", accountNumber: "10001", displayName: "林晓雨", avatarId: 1 },
    ...over,
  };
}

export const challenge = { challengeId: "c", algorithm: "sha256", difficulty: 0, ttlSeconds: 120, payload: "p" };

type Reply = [number, unknown] | (() => Response | Promise<Response>);

export interface LoginWorld {
  calls: FakeCall[];
  shell: FakeShell;
  /** The credential-store entry's text. */
  stored: { text: string | null; load_error: string | null; save_error: string | null };
  /** Replies per path, used in order; the last one stays. */
  routes: Map<string, Reply[]>;
  count(path: string): number;
  uninstall(): void;
}

export function login_world(routes: Record<string, Reply[]> = {}): LoginWorld {
  reset_session();
  install_session_store(null);
  localStorage.clear();
  sessionStorage.clear();
  const table = new Map<string, Reply[]>(Object.entries({ "/auth/pow/challenge": [[200, challenge] as Reply], ...routes }));
  const { calls } = install_fake_fetch((call) => {
    const queue = table.get(call.path);
    if (!queue || queue.length === 0) return json_reply(404, { error: "not_found" });
    const next = queue.length > 1 ? queue.shift()! : queue[0]!;
    return typeof next === "function" ? next() : json_reply(next[0], next[1]);
  });
  const shell = install_fake_shell();
  const stored: LoginWorld["stored"] = { text: null, load_error: null, save_error: null };
  shell.handle("load_login_credential", () => {
    if (stored.load_error) throw stored.load_error;
    return stored.text;
  });
  shell.handle("save_login_credential", (call) => {
    if (stored.save_error) throw stored.save_error;
    stored.text = (call.args as { value: string }).value;
    return null;
  });
  shell.handle("clear_login_credential", () => {
    stored.text = null;
    return null;
  });
  return {
    calls,
    shell,
    stored,
    routes: table,
    count: (path) => calls.filter((c) => c.path === path).length,
    uninstall: () => {
      shell.uninstall();
      vi.unstubAllGlobals();
    },
  };
}

export function remembered(refresh = "refresh-0", session = "s1"): string {
  return JSON.stringify({ refreshToken: refresh, sessionId: session, rememberedUntil: far_future });
}

/** Lets pending promise chains and zero-delay timers run. */
export async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}
