import { describe, expect, it } from "vitest";
import type { AuthSession } from "../service/client/auth";
import { hand_off_session, type HandoffTargets } from "./session-handoff";

const session = (id: string, user = "u1"): AuthSession => ({
  sessionId: id,
  deviceId: "d1",
  user: { id: user, accountNumber: "10001", displayName: "林晓雨", avatarId: 1 },
});

function recording() {
  const calls: string[] = [];
  const targets: HandoffTargets = {
    bind_message_cache: (user, sid) => calls.push(`bind ${user} ${sid}`),
    forget_deleted_files: () => calls.push("forget"),
    set_file_cache_session: (s) => calls.push(`setSession ${s ? `${s.sessionId}/${s.userId}` : "none"}`),
    clear_screenshot_access: () => calls.push("clear capture"),
  };
  return { calls, targets };
}

describe("taking a session", () => {
  it.each([
    ["a new session", null, session("s1"), ["bind u1 s1", "forget", "setSession s1/u1"]],
    ["a refresh of the same session", session("s1"), session("s1"), ["bind u1 s1", "setSession s1/u1"]],
    ["another session", session("s1"), session("s2", "u2"), ["bind u2 s2", "forget", "setSession s2/u2"]],
    ["none after a session", session("s1"), null, ["bind null null", "forget", "setSession none", "clear capture"]],
    ["none at start", null, null, ["bind null null", "setSession none", "clear capture"]],
  ])("%s", (_name, previous, next, expected) => {
    const { calls, targets } = recording();
    hand_off_session(previous, next, true, targets);
    expect(calls).toEqual(expected);
  });
});
