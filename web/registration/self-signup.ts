// The self sign-up dialog's state: opening the reservation, choosing a number, the form, the
// claim with its uncertain outcomes, and the success view. The dialog component only renders it.
import { api_request } from "../service/client/api";
import { is_api_error } from "../service/client/api-error";
import { server_now } from "../service/client/clock";
import { check_login_name, type ForbiddenTermTest } from "../account/login-name-rule";
import { DialogState } from "../account/dialog-state";
import { with_timeout } from "../service/client/timeout";
import { RegistrationOpener, type OpeningPhase, type Reservation } from "./opener";
import { forget_self_signup_session_key, self_signup_session_key } from "./session-key";

export const signup_texts = {
  no_number: "请选择登录号码。",
  no_name: "请输入登录账号。",
  no_question: "请选择密保问题。",
  password_mismatch: "两次输入的密码不一致。",
  invalid_secret: "请输入有效的密码和密保答案。",
  uncertain: "未能确认注册结果，请使用原表单再次提交。",
  opening_failed: "无法连接服务端，请重试。",
  batch_expired: "这批号码已过期，请重新获取。",
  reservation_lapsed: "号码预留已到期，请重新获取。",
} as const;

export const claim_timeout_ms = 30_000;
export const signup_token = "self-signup";

export interface SignupForm {
  username: string;
  password: string;
  confirmPassword: string;
  question: string;
  answer: string;
}

export interface SignupState extends SignupForm {
  sessionKey: string | null;
  phase: OpeningPhase;
  reservation: Reservation | null;
  /** The opening's failure message, or null. */
  openingError: string | null;
  chosen: string | null;
  choiceConfirmed: boolean;
  message: string | null;
  expiredByClock: boolean;
  expiredByService: boolean;
  /** The last claim ended without a sure answer: the same form may be sent again. */
  uncertain: boolean;
  claiming: boolean;
  /** The claim reply (status "claimed" or a new account), once one came. */
  result: { claimed: boolean; accountNumber: string | null; username: string } | null;
  copyError: string | null;
}

export type SignupView = "claimed-without-account" | "success" | "choose" | "form" | "opening";

/** The view shown, in order of precedence. */
export function signup_view(state: SignupState): SignupView {
  if (state.result?.claimed && state.result.accountNumber === null) return "claimed-without-account";
  if (state.result?.accountNumber) return "success";
  if (state.reservation?.status === "choose" && !state.choiceConfirmed) return "choose";
  if (state.reservation) return "form";
  return "opening";
}

export type ClaimBody = {
  action: "claim";
  session: string;
  accountNumber: string;
  username: string;
  password: string;
  confirmPassword: string;
  recoveryQuestion: string;
  recoveryAnswer: string;
};

export interface SignupDeps {
  session_key: () => Promise<string>;
  forget_session_key: (key: string) => void;
  opener: (session_key: string) => Pick<RegistrationOpener, "open">;
  claim: (body: ClaimBody) => Promise<unknown>;
  now: () => number;
  contains_forbidden_term: ForbiddenTermTest;
}

/** POST /registration/self-signup without the bearer token or cookies, under a 30 s limit. */
export async function send_claim(body: ClaimBody): Promise<unknown> {
  const timeout = with_timeout(claim_timeout_ms);
  try {
    return await api_request("/registration/self-signup", {
      method: "POST",
      body,
      authenticated: false,
      sendCookies: false,
      signal: timeout.signal,
    });
  } finally {
    timeout.dispose();
  }
}

export function default_signup_deps(contains_forbidden_term: ForbiddenTermTest): SignupDeps {
  return {
    session_key: self_signup_session_key,
    forget_session_key: forget_self_signup_session_key,
    opener: (key) => new RegistrationOpener(signup_token, key),
    claim: send_claim,
    now: server_now,
    contains_forbidden_term,
  };
}

const empty_form: SignupForm = { username: "", password: "", confirmPassword: "", question: "", answer: "" };

function initial_state(): SignupState {
  return {
    ...empty_form,
    sessionKey: null,
    phase: "numbers",
    reservation: null,
    openingError: null,
    chosen: null,
    choiceConfirmed: false,
    message: null,
    expiredByClock: false,
    expiredByService: false,
    uncertain: false,
    claiming: false,
    result: null,
    copyError: null,
  };
}

export class SelfSignup extends DialogState<SignupState> {
  #deps: SignupDeps;
  #key: Promise<string> | null = null;
  #opener: Pick<RegistrationOpener, "open"> | null = null;
  #opening: AbortController | null = null;
  #timer: ReturnType<typeof setInterval> | null = null;
  #claim_running = false;

  constructor(deps: SignupDeps) {
    super(initial_state());
    this.#deps = deps;
  }

  /** The dialog is shown: the session key and the opener for its life, the first opening, the expiry tick. */
  start = (): void => {
    this.reopen();
    this.#timer ??= setInterval(this.tick, 1000);
    // Mounted twice (StrictMode): one key and one opener for the dialog's life, one opening.
    this.#key ??= this.#deps.session_key();
    this.#key.then(
      (key) => {
        if (!this.open) return;
        if (!this.#opener) {
          this.#opener = this.#deps.opener(key);
          this.set({ sessionKey: key });
        }
        if (!this.snapshot().reservation && !this.#opening) void this.#open();
      },
      () => this.set({ openingError: signup_texts.opening_failed }),
    );
  };

  /** Closing the dialog, or leaving the page: the opening is cancelled and the tick stops. */
  stop = (): void => {
    this.cancel_opening();
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
    this.end();
  };

  cancel_opening = (): void => {
    this.#opening?.abort(new DOMException("已取消", "AbortError"));
    this.#opening = null;
  };

  /** Once a second: a held reservation whose time has come is marked expired. */
  tick = (): void => {
    const state = this.snapshot();
    if (!state.reservation || signup_view(state) === "success" || state.expiredByClock) return;
    if (this.#deps.now() >= state.reservation.expiresAt) this.set({ expiredByClock: true });
  };

  async #open(): Promise<void> {
    const opener = this.#opener;
    if (!opener) return;
    this.cancel_opening();
    const controller = new AbortController();
    this.#opening = controller;
    this.set({ openingError: null, phase: "numbers" });
    try {
      const reservation = await opener.open(controller.signal, (phase) => {
        if (this.#opening === controller) this.set({ phase });
      });
      if (this.#opening !== controller) return;
      this.set({ reservation });
    } catch (error) {
      if (this.#opening !== controller || controller.signal.aborted) return;
      const text = error instanceof Error && error.message ? error.message : signup_texts.opening_failed;
      this.set({ openingError: text });
    } finally {
      if (this.#opening === controller) this.#opening = null;
    }
  }

  /** "重新获取号码", "重新验证", "重新加载": a fresh opening with the same opener and key. */
  reload = (): void => {
    this.set({
      reservation: null,
      chosen: null,
      choiceConfirmed: false,
      message: null,
      expiredByClock: false,
      expiredByService: false,
      uncertain: false,
    });
    void this.#open();
  };

  /** A number button: toggles the choice. */
  toggle_number = (number: string): void => {
    this.set({ chosen: this.snapshot().chosen === number ? null : number });
  };

  confirm_choice = (): void => {
    if (this.snapshot().chosen !== null) this.set({ choiceConfirmed: true });
  };

  /** "返回选号". */
  back_to_choice = (): void => this.set({ choiceConfirmed: false });

  set_field = (field: keyof SignupForm, value: string): void => this.set({ [field]: value } as Partial<SignupState>);

  set_copy_error = (error: string | null): void => this.set({ copyError: error });

  submit = async (): Promise<void> => {
    const state = this.snapshot();
    const { reservation, sessionKey } = state;
    if (sessionKey === null || this.#claim_running || !reservation || state.expiredByService) return;
    if (!state.uncertain && this.#deps.now() >= reservation.expiresAt) {
      this.set({ expiredByClock: true });
      return;
    }
    const number = reservation.status === "ready" ? reservation.accountNumber : state.chosen;
    if (!number) return this.set({ message: signup_texts.no_number });
    const username = state.username.trim();
    if (username === "") return this.set({ message: signup_texts.no_name });
    const refusal = check_login_name(username, number, this.#deps.contains_forbidden_term);
    if (refusal !== null) return this.set({ message: refusal });
    if (state.password !== state.confirmPassword) return this.set({ message: signup_texts.password_mismatch });
    if (state.password.trim() === "" || state.answer.trim() === "") return this.set({ message: signup_texts.invalid_secret });
    if (state.question === "") return this.set({ message: signup_texts.no_question });

    this.#claim_running = true;
    this.set({ claiming: true, message: null });
    try {
      const reply = await this.#deps.claim({
        action: "claim",
        session: sessionKey,
        accountNumber: number,
        username,
        password: state.password,
        confirmPassword: state.confirmPassword,
        recoveryQuestion: state.question,
        // Stored and compared trimmed, as recovery and the question change send it.
        recoveryAnswer: state.answer.trim(),
      });
      const record = reply !== null && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
      const claimed = record.status === "claimed";
      const account = typeof record.accountNumber === "string" && record.accountNumber !== "" ? record.accountNumber : null;
      if (account === null && !claimed) {
        // Neither an account nor a finished batch: nothing sure came back, so the form stays for a resubmit.
        this.set({ uncertain: true, message: signup_texts.uncertain });
        return;
      }
      this.#deps.forget_session_key(sessionKey);
      this.set({
        result: { claimed, accountNumber: account, username: typeof record.username === "string" ? record.username : "" },
        password: "",
        confirmPassword: "",
        answer: "",
      });
    } catch (error) {
      const sure = is_api_error(error) && error.status < 500;
      this.set({
        uncertain: !sure,
        ...(is_api_error(error) && error.code === "registration_reservation_expired" ? { expiredByService: true } : {}),
        message: sure ? error.message : signup_texts.uncertain,
      });
    } finally {
      this.#claim_running = false;
      this.set({ claiming: false });
    }
  };
}
