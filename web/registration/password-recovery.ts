// The password recovery dialog's state: a proof of work solved at opening and after every failure,
// the local checks, and the reset request.
import { api_request } from "../service/client/api";
import { is_api_error } from "../service/client/api-error";
import { monotonic_now } from "../service/client/clock";
import { DialogState } from "../account/dialog-state";
import { fetch_pow_challenge, solve_proof_of_work, type PowProof } from "../service/client/pow";

export const recovery_texts = {
  mismatch: "两次输入的新密码不一致",
  invalid: "请输入有效的新密码和密保答案",
  no_question: "请选择密保问题",
  proof_expired: "安全验证已过期，正在重新验证，请稍后再次提交",
  account_hint: "请输入号码或以字母开头、仅含英文字母和数字的登录账号",
} as const;

export const recovery_account_pattern = "(?:[0-9]{3,11}|[A-Za-z][A-Za-z0-9]{2,15})";

/** The account field keeps only ASCII letters and digits. */
export function filter_recovery_account(text: string): string {
  return text.replace(/[^A-Za-z0-9]/g, "");
}

export function recovery_failure_text(error: unknown): string {
  if (!is_api_error(error)) return "无法连接服务端，请检查网络后重试";
  if (error.code === "rate_limited") return "尝试次数过多，请稍后再试";
  if (error.code === "invalid_recovery_credentials") return "号码或登录账号、密保问题或答案不正确";
  if (error.code.startsWith("pow_")) return "安全验证未通过，请重新提交";
  return "重置失败，请检查输入后重试";
}

export type RecoveryProof = { status: "solving" } | { status: "ready"; proof: PowProof } | { status: "error" };

export interface RecoveryState {
  account: string;
  question: string;
  answer: string;
  newPassword: string;
  confirmPassword: string;
  busy: boolean;
  message: string | null;
  proof: RecoveryProof;
}

export type RecoveryField = "account" | "question" | "answer" | "newPassword" | "confirmPassword";

export interface RecoveryDeps {
  fetch_pow_challenge: typeof fetch_pow_challenge;
  solve_proof_of_work: typeof solve_proof_of_work;
  /** POST /auth/recovery/reset with the given members. */
  reset: (body: Record<string, unknown>) => Promise<unknown>;
  monotonic_now: () => number;
}

export const default_recovery_deps: RecoveryDeps = {
  fetch_pow_challenge,
  solve_proof_of_work,
  reset: (body) => api_request("/auth/recovery/reset", { method: "POST", body, authenticated: false }),
  monotonic_now,
};

export class PasswordRecovery extends DialogState<RecoveryState> {
  #deps: RecoveryDeps;
  #solve: AbortController | null = null;
  #submitting = false;
  #succeeded: (account: string) => void;

  constructor(initial_account: string, succeeded: (account: string) => void, deps: RecoveryDeps = default_recovery_deps) {
    super({
      account: filter_recovery_account(initial_account),
      question: "",
      answer: "",
      newPassword: "",
      confirmPassword: "",
      busy: false,
      message: null,
      proof: { status: "solving" },
    });
    this.#deps = deps;
    this.#succeeded = succeeded;
  }

  start = (): void => {
    this.reopen();
    this.solve();
  };

  stop = (): void => {
    this.#solve?.abort(new DOMException("验证已取消", "AbortError"));
    this.#solve = null;
    this.end();
  };

  /** Cancels the running solve and starts a new one; a late result of a cancelled solve is dropped. */
  solve = (): void => {
    this.#solve?.abort(new DOMException("验证已取消", "AbortError"));
    const controller = new AbortController();
    this.#solve = controller;
    this.set({ proof: { status: "solving" } });
    const { fetch_pow_challenge, solve_proof_of_work } = this.#deps;
    void (async () => solve_proof_of_work(await fetch_pow_challenge(controller.signal), controller.signal))().then(
      (proof) => {
        if (this.#solve === controller && !controller.signal.aborted) this.set({ proof: { status: "ready", proof } });
      },
      () => {
        if (this.#solve === controller && !controller.signal.aborted) this.set({ proof: { status: "error" } });
      },
    );
  };

  set_field = (field: RecoveryField, value: string): void =>
    this.set({ [field]: field === "account" ? filter_recovery_account(value) : value } as Partial<RecoveryState>);

  submit = async (): Promise<void> => {
    const state = this.snapshot();
    if (this.#submitting || state.proof.status !== "ready") return;
    if (state.newPassword !== state.confirmPassword) return this.set({ message: recovery_texts.mismatch });
    if (state.newPassword.trim() === "" || state.answer.trim() === "") return this.set({ message: recovery_texts.invalid });
    if (state.question === "") return this.set({ message: recovery_texts.no_question });
    const proof = state.proof.proof;
    if (this.#deps.monotonic_now() >= proof.expiresAt) {
      this.set({ message: recovery_texts.proof_expired });
      this.solve();
      return;
    }
    const account = state.account.trim();
    this.#submitting = true;
    this.set({ busy: true, message: null });
    try {
      await this.#deps.reset({
        accountNumber: account,
        recoveryQuestion: state.question,
        recoveryAnswer: state.answer.trim(),
        newPassword: state.newPassword,
        confirmPassword: state.confirmPassword,
        pow: { challengeId: proof.challengeId, nonce: proof.nonce },
      });
      this.#succeeded(account);
    } catch (error) {
      this.set({ message: recovery_failure_text(error) });
      this.solve();
    } finally {
      this.#submitting = false;
      this.set({ busy: false });
    }
  };
}
