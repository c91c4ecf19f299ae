import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../service/client/api-error";
import type { PowProof } from "../service/client/pow";
import { filter_recovery_account, PasswordRecovery, recovery_account_pattern, type RecoveryDeps } from "./password-recovery";

const question = "你出生的城市是哪里？";

function world(reset: (body: Record<string, unknown>) => Promise<unknown> = async () => null) {
  const clock = { now: 0 };
  const sent: Record<string, unknown>[] = [];
  const solves: { proof: PowProof; resolve: () => void; reject: () => void; signal: AbortSignal }[] = [];
  let n = 0;
  const deps: RecoveryDeps = {
    fetch_pow_challenge: async () => ({ challengeId: "c", algorithm: "sha256", difficulty: 0, ttlSeconds: 60, payload: "p" }),
    solve_proof_of_work: (_challenge, signal) =>
      new Promise<PowProof>((resolve, reject) => {
        const proof = { challengeId: `c${++n}`, nonce: n, expiresAt: 60_000 };
        solves.push({ proof, signal: signal!, resolve: () => resolve(proof), reject: () => reject(new Error("pow_expired")) });
      }),
    reset: async (body) => {
      sent.push(body);
      return reset(body);
    },
    monotonic_now: () => clock.now,
  };
  const succeeded: string[] = [];
  const model = new PasswordRecovery(" ab-c d12", (a) => void succeeded.push(a), deps);
  const solved = async (index: number) => {
    await vi.waitFor(() => expect(solves.length).toBeGreaterThan(index));
    solves[index]!.resolve();
    await vi.waitFor(() => expect(model.snapshot().proof.status).toBe("ready"));
  };
  const fill = (over: Record<string, string> = {}) => {
    const form = { question, answer: " 杭州 ", newPassword: "fresh-pass", confirmPassword: "fresh-pass", ...over };
    for (const [field, value] of Object.entries(form)) model.set_field(field as never, value);
  };
  return { model, clock, sent, solves, succeeded, solved, fill };
}

describe("password recovery", () => {
  it("filters the account: an initial \"ab-c d12\" becomes \"abcd12\", typed text likewise; the pattern", () => {
    const w = world();
    expect(w.model.snapshot().account).toBe("abcd12");
    w.model.set_field("account", "用户 10-001");
    expect(w.model.snapshot().account).toBe("10001");
    expect(filter_recovery_account("a_b.c")).toBe("abc");
    const pattern = new RegExp(`^${recovery_account_pattern}$`);
    expect(["123", "12345678901", "abc", "a2345678901234567"].map((t) => pattern.test(t))).toEqual([true, true, true, false]);
    expect(["12", "1abc"].some((t) => pattern.test(t))).toBe(false);
  });

  it("sends the trimmed answer with the proof, then hands the account back", async () => {
    const w = world();
    w.model.start();
    w.fill();
    await w.model.submit();
    expect(w.sent).toEqual([]);
    await w.solved(0);
    await w.model.submit();
    expect(w.sent).toEqual([
      { accountNumber: "abcd12", recoveryQuestion: question, recoveryAnswer: "杭州", newPassword: "fresh-pass", confirmPassword: "fresh-pass", pow: { challengeId: "c1", nonce: 1 } },
    ]);
    expect(w.succeeded).toEqual(["abcd12"]);
    w.model.stop();
  });

  it.each([
    ["different new passwords", { confirmPassword: "other-pass" }, "两次输入的新密码不一致"],
    ["a blank answer", { answer: "   " }, "请输入有效的新密码和密保答案"],
    ["a blank password", { newPassword: " ", confirmPassword: " " }, "请输入有效的新密码和密保答案"],
  ])("%s is refused locally", async (_name, over, message) => {
    const w = world();
    w.model.start();
    await w.solved(0);
    w.fill(over);
    await w.model.submit();
    expect([w.sent.length, w.model.snapshot().message]).toEqual([0, message]);
    w.model.stop();
  });

  it("an expired proof sends nothing, says so and solves again", async () => {
    const w = world();
    w.model.start();
    await w.solved(0);
    w.fill();
    w.clock.now = 60_000;
    await w.model.submit();
    expect(w.sent).toEqual([]);
    expect(w.model.snapshot().message).toBe("安全验证已过期，正在重新验证，请稍后再次提交");
    expect(w.model.snapshot().proof.status).toBe("solving");
    await vi.waitFor(() => expect(w.solves).toHaveLength(2));
    w.model.stop();
    expect(w.solves[1]!.signal.aborted).toBe(true);
  });

  it.each<[string, unknown, string]>([
    ["rate_limited", new ApiError(429, "rate_limited"), "尝试次数过多，请稍后再试"],
    ["invalid_recovery_credentials", new ApiError(400, "invalid_recovery_credentials"), "号码或登录账号、密保问题或答案不正确"],
    ["pow_insufficient", new ApiError(400, "pow_insufficient"), "安全验证未通过，请重新提交"],
    ["another code", new ApiError(400, "invalid_new_password"), "重置失败，请检查输入后重试"],
    ["a network failure", new TypeError("Failed to fetch"), "无法连接服务端，请检查网络后重试"],
  ])("a failure (%s) shows its text, keeps the form and solves a new proof before submit is possible again", async (_name, error, message) => {
    const w = world(async () => {
      throw error;
    });
    w.model.start();
    await w.solved(0);
    w.fill();
    await w.model.submit();
    const state = w.model.snapshot();
    expect([state.message, state.busy, state.proof.status, state.answer]).toEqual([message, false, "solving", " 杭州 "]);
    await w.model.submit();
    expect(w.sent).toHaveLength(1);
    await w.solved(1);
    await w.model.submit();
    expect(w.sent.map((b) => (b.pow as { challengeId: string }).challengeId)).toEqual(["c1", "c2"]);
    w.model.stop();
  });

  it("a late result of a replaced solve is dropped; a failed solve shows the error state until retried", async () => {
    const w = world();
    w.model.start();
    await vi.waitFor(() => expect(w.solves).toHaveLength(1));
    w.model.solve();
    await vi.waitFor(() => expect(w.solves).toHaveLength(2));
    w.solves[0]!.resolve();
    await Promise.resolve();
    expect(w.model.snapshot().proof.status).toBe("solving");
    w.solves[1]!.reject();
    await vi.waitFor(() => expect(w.model.snapshot().proof.status).toBe("error"));
    w.model.solve();
    await w.solved(2);
    expect(w.model.snapshot().proof).toMatchObject({ status: "ready", proof: { challengeId: "c3" } });
    w.model.stop();
  });
});
