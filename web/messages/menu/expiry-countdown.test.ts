import { describe, expect, it, vi } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import { countdown_text, expiry_line, ExpiryPoller, parse_expiry_reply, session_expiry_fetch, type ExpiryState } from "./expiry-countdown";

describe("countdown_text", () => {
  it.each([
    [90_000, "2 天后自动删除"],
    [86_400, "1 天后自动删除"],
    [3_600, "1 小时后自动删除"],
    [3_601, "2 小时后自动删除"],
    [61, "2 分钟后自动删除"],
    [60, "1 分钟后自动删除"],
    [59, "59秒后自动删除"],
    [0.2, "1秒后自动删除"],
    [0, "即将自动删除"],
    [-4, "即将自动删除"],
  ])("%s s → %s", (seconds, text) => expect(countdown_text(seconds)).toBe(text));
});

describe("expiry_line", () => {
  const reply = (expiresAt: string | null, retention: string | null = "1d") => ({ retention, expiresAt, serverNow: "2026-03-01T12:00:00.000Z" });
  it("counts down from the reply's difference on the monotonic clock", () => {
    const state = parse_expiry_reply(reply("2026-03-01T12:01:00.000Z"), 1_000);
    expect(expiry_line(state, 1_000, "")).toBe("1 分钟后自动删除");
    expect(expiry_line(state, 2_000, "")).toBe("59秒后自动删除");
    expect(expiry_line(state, 70_000, "")).toBe("即将自动删除");
  });

  it("without an expiry: the unread text for read3, else nothing; loading before a reply; bad times fail", () => {
    expect(expiry_line(parse_expiry_reply(reply(null, "read3"), 0), 0, "对方已读后3分钟删除")).toBe("对方已读后3分钟删除");
    expect(expiry_line(parse_expiry_reply(reply(null, null), 0), 0, "x")).toBeNull();
    expect(expiry_line({ kind: "loading" }, 0, "x")).toBe("自动删除信息加载中…");
    expect(() => parse_expiry_reply(reply("soon"), 0)).toThrow();
  });
});

describe("ExpiryPoller", () => {
  it("asks at once, then 3 s after each answer, one request at a time; a failure shows loading again", async () => {
    vi.useFakeTimers();
    const answers: (() => void)[] = [];
    let calls = 0;
    const states: ExpiryState["kind"][] = [];
    const poller = new ExpiryPoller(
      {
        fetch: () => {
          calls += 1;
          return new Promise((resolve, reject) =>
            answers.push(calls === 2 ? () => reject(new Error("offline")) : () => resolve({ retention: "1d", expiresAt: "2026-03-02T00:00:00.000Z", serverNow: "2026-03-01T00:00:00.000Z" })),
          );
        },
        monotonic: () => performance.now(),
        setTimeout: (callback, ms) => setTimeout(callback, ms),
        clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
        onChange: (state) => states.push(state.kind),
      },
      "c1",
      "m1",
    );
    poller.start();
    expect(calls).toBe(1);
    answers.shift()!();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(2);
    // The second is still out: no third until it answers, then one at once (3 s have passed).
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toBe(2);
    answers.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(3);
    expect(states).toEqual(["expires", "loading"]);
    poller.stop();
    answers.shift()!();
    await vi.advanceTimersByTimeAsync(10_000);
    expect([calls, states.length]).toEqual([3, 2]);
    vi.useRealTimers();
  });
});

describe("session_expiry_fetch", () => {
  use_signed_in_session();
  it("asks for the view's session only: after a change of session nothing is sent", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, { retention: null, expiresAt: null, serverNow: "2026-03-01T08:00:00.000Z" }));
    const signal = new AbortController().signal;
    await expect(session_expiry_fetch("s1")("c1", "m1", signal)).resolves.toMatchObject({ retention: null });
    await expect(session_expiry_fetch("s0")("c1", "m1", signal)).rejects.toThrow();
    expect(calls.map((c) => c.path)).toEqual(["/conversations/c1/message-expiry?messageId=m1"]);
  });
});
