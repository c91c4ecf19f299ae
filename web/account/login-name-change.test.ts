import { describe, expect, it } from "vitest";
import { LoginNameChange, remaining_days } from "./login-name-change";

const DAY = 86_400_000;
const NOW = Date.parse("2026-03-01T08:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe("remaining_days", () => {
  it.each([
    ["29 days and 1 hour ago", ago(29 * DAY + 3_600_000), 1],
    ["exactly 30 days ago", ago(30 * DAY), 0],
    ["one millisecond short of 30 days", ago(30 * DAY - 1), 1],
    ["just now", ago(0), 30],
    ["long ago", ago(400 * DAY), 0],
    ["missing", undefined, 0],
    ["null", null, 0],
    ["not a date", "yesterday-ish", 0],
  ])("%s → %d", (_name, at, days) => {
    expect(remaining_days(at, NOW)).toBe(days);
  });
});

describe("LoginNameChange", () => {
  it("drops a record that arrives after the dialog closed", async () => {
    let answer!: (reply: unknown) => void;
    const user = { id: "u1", accountNumber: "10001", displayName: "林", avatarId: 1, username: "old" };
    const model = new LoginNameChange(
      { sessionId: "s1", user },
      { request: () => new Promise((done) => (answer = done)), now: () => NOW, contains_forbidden_term: () => false, close: () => {} },
    );
    const started = model.start();
    model.stop();
    answer({ user: { ...user, username: "fresh" } });
    await started;
    expect(model.snapshot()).toMatchObject({ loading: true, ready: false, input: "old" });
  });
});
