// The login screen's state and its sequences (restore, proof of work, sign-in, sign-out, the
// session's upkeep), outside React so that they can be driven and checked step by step. The
// screen's hook subscribes to it; everything it calls comes through `LoginDeps`.
import { memory_file_cache } from "../files/memory-file-cache";
import { clear_app_lock_state, mark_app_lock_unlocked } from "./lock-state";
import type { Platform } from "../bridge/platform";
import { suspend_screenshot_access } from "../capture/screenshot-access";
import { is_api_error } from "../service/client/api-error";
import {
  install_session_store,
  is_session_lost,
  restore_session,
  sign_in,
  sign_out,
  type AuthSession,
  type LoginPlatform,
} from "../service/client/auth";
import { notifications_suspend_event, username_changed_event } from "../service/client/events";
import { clear_login_password, hold_login_password } from "../service/keys/key-backups";
import { credential_store_adapter, login_device_name, login_platform, native_device_id } from "../service/client/native";
import { fetch_pow_challenge, solve_proof_of_work, warm_pow_worker, type PowProof } from "../service/client/pow";
import { session_revoked_event, type SessionRevokedDetail } from "../service/client/events";
import { reset_session } from "../service/client/session-state";
import { start_session_upkeep } from "../service/client/session-upkeep";
import {
  form_message_lifetime_ms,
  messages,
  progress_stage,
  reported_state,
  restore_outcome,
  sign_in_failure_message,
  stage_one_after_ms,
  stage_two_after_ms,
  type AppSessionState,
  type ProgressStage,
} from "./login-rules";
import { default_handoff_targets, hand_off_session, type HandoffTargets } from "./session-handoff";


export type ProofState = { status: "solving" } | { status: "ready"; proof: PowProof } | { status: "error" };

export interface LoginView {
  session: AuthSession | null;
  restoring: boolean;
  stage: ProgressStage;
  blocking: string | null;
  account: string;
  password: string;
  remember: boolean;
  formMessage: string | null;
  busy: boolean;
  resetNotice: boolean;
  /** The self sign-up and password recovery dialogs are open. */
  signupOpen: boolean;
  recoveryOpen: boolean;
  proof: ProofState;
}

export interface LoginDeps {
  install_session_store: typeof install_session_store;
  credential_store: Parameters<typeof install_session_store>[0];
  restore_session: typeof restore_session;
  sign_in: typeof sign_in;
  sign_out: typeof sign_out;
  reset_session: typeof reset_session;
  is_session_lost: typeof is_session_lost;
  fetch_pow_challenge: typeof fetch_pow_challenge;
  solve_proof_of_work: typeof solve_proof_of_work;
  warm_pow_worker: () => void;
  hold_login_password: typeof hold_login_password;
  clear_login_password: typeof clear_login_password;
  login_device_name: typeof login_device_name;
  native_device_id: typeof native_device_id;
  login_platform: () => LoginPlatform;
  start_session_upkeep: typeof start_session_upkeep;
  clear_app_lock_state: typeof clear_app_lock_state;
  mark_app_lock_unlocked: typeof mark_app_lock_unlocked;
  suspend_screenshot_access: typeof suspend_screenshot_access;
  clear_file_cache: () => void;
  empty_file_cache: () => void;
  dispatch: (event: Event) => void;
  handoff: HandoffTargets;
}

export const default_login_deps: LoginDeps = {
  install_session_store,
  credential_store: credential_store_adapter,
  restore_session,
  sign_in,
  sign_out,
  reset_session,
  is_session_lost,
  fetch_pow_challenge,
  solve_proof_of_work,
  warm_pow_worker,
  hold_login_password,
  clear_login_password,
  login_device_name,
  native_device_id,
  login_platform,
  start_session_upkeep,
  clear_app_lock_state,
  mark_app_lock_unlocked,
  suspend_screenshot_access,
  clear_file_cache: () => memory_file_cache.clear(),
  empty_file_cache: () => memory_file_cache.empty(),
  dispatch: (event) => window.dispatchEvent(event),
  handoff: default_handoff_targets,
};

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export class LoginController {
  readonly #platform: Platform;
  readonly #report: (state: AppSessionState) => void;
  readonly #deps: LoginDeps;
  readonly #listeners = new Set<() => void>();
  #view: LoginView = {
    session: null,
    restoring: true,
    stage: 0,
    blocking: null,
    account: "",
    password: "",
    remember: true,
    formMessage: null,
    busy: false,
    resetNotice: false,
    signupOpen: false,
    recoveryOpen: false,
    proof: { status: "solving" },
  };
  #reported: AppSessionState | null = null;
  #alive = false;
  #started = false;
  #detach_check = 0;
  #restore_attempt = 0;
  #stage_timers: ReturnType<typeof setTimeout>[] = [];
  #message_timer: ReturnType<typeof setTimeout> | null = null;
  #solve: AbortController | null = null;
  #stop_upkeep: (() => void) | null = null;

  constructor(platform: Platform, report: (state: AppSessionState) => void, deps: Partial<LoginDeps> = {}) {
    this.#platform = platform;
    this.#report = report;
    this.#deps = { ...default_login_deps, ...deps };
  }

  get view(): LoginView {
    return this.#view;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  };

  snapshot = (): LoginView => this.#view;

  /**
   * The screen is shown: restore and solve (once), listen to the page's events. The result
   * detaches the screen; a re-attach in the same task (StrictMode's second mount) keeps the
   * running restore and solve instead of starting them twice.
   */
  attach(): () => void {
    this.#alive = true;
    this.#detach_check += 1;
    window.addEventListener(session_revoked_event, this.#on_revoked);
    window.addEventListener(username_changed_event, this.#on_username_changed);
    if (!this.#started) {
      this.#started = true;
      this.#emit_report();
      if (this.#platform === "desktop") this.#deps.handoff.clear_screenshot_access();
      this.solve_proof();
      void this.#restore();
    }
    return () => {
      window.removeEventListener(session_revoked_event, this.#on_revoked);
      window.removeEventListener(username_changed_event, this.#on_username_changed);
      const check = ++this.#detach_check;
      this.#alive = false;
      queueMicrotask(() => {
        if (check === this.#detach_check && !this.#alive) this.#dispose();
      });
    };
  }

  // The screen went away for good: nothing it started may change anything any more.
  #dispose(): void {
    this.#solve?.abort(new DOMException("验证已取消", "AbortError"));
    this.#solve = null;
    this.#clear_stage_timers();
    if (this.#message_timer !== null) clearTimeout(this.#message_timer);
    this.#stop_upkeep?.();
    this.#stop_upkeep = null;
    this.#deps.empty_file_cache();
  }

  #set(changes: Partial<LoginView>): void {
    this.#view = { ...this.#view, ...changes };
    this.#emit_report();
    for (const listener of [...this.#listeners]) listener();
  }

  #emit_report(): void {
    const v = this.#view;
    const state = reported_state({ signedIn: v.session !== null, restoring: v.restoring, blocking: v.blocking !== null, busy: v.busy });
    if (state === this.#reported) return;
    this.#reported = state;
    this.#report(state);
  }

  // Form messages disappear five seconds after they were last set.
  #set_form_message(text: string | null): void {
    if (this.#message_timer !== null) clearTimeout(this.#message_timer);
    this.#message_timer = null;
    if (text !== null) {
      this.#message_timer = setTimeout(() => {
        this.#message_timer = null;
        this.#set({ formMessage: null });
      }, form_message_lifetime_ms);
    }
    this.#set({ formMessage: text });
  }

  #clear_stage_timers(): void {
    for (const timer of this.#stage_timers) clearTimeout(timer);
    this.#stage_timers = [];
  }

  async #restore(): Promise<void> {
    const attempt = ++this.#restore_attempt;
    const started = Date.now();
    this.#clear_stage_timers();
    this.#set({ restoring: true, stage: 0 });
    const advance = () => this.#set({ stage: progress_stage(Date.now() - started) });
    this.#stage_timers = [setTimeout(advance, stage_one_after_ms), setTimeout(advance, stage_two_after_ms)];
    const current = () => this.#alive && attempt === this.#restore_attempt;
    try {
      if (this.#platform === "desktop") this.#deps.install_session_store(this.#deps.credential_store);
      const session = await this.#deps.restore_session();
      if (!current()) return;
      if (session) this.#take_session(session);
    } catch (error) {
      if (!current()) return;
      const outcome = restore_outcome(error, this.#deps.is_session_lost);
      if (outcome.reset) this.#deps.reset_session();
      if (outcome.form) this.#set_form_message(outcome.form);
      if (outcome.blocking) this.#set({ blocking: outcome.blocking });
    } finally {
      if (current()) {
        this.#clear_stage_timers();
        this.#set({ restoring: false, stage: 0 });
      }
    }
  }

  /** "重试" under a blocking message: restore again. */
  retry_restore = (): void => {
    this.#set({ blocking: null });
    void this.#restore();
  };

  /** "前往登录": drop the blocking and form messages so the login page shows. */
  go_to_login = (): void => {
    this.#set({ blocking: null });
    this.#set_form_message(null);
  };

  /** Fetches and solves a new challenge; the result of a solve it replaces is dropped. */
  solve_proof = (): void => {
    this.#solve?.abort(new DOMException("验证已取消", "AbortError"));
    const controller = new AbortController();
    this.#solve = controller;
    this.#set({ proof: { status: "solving" } });
    const { fetch_pow_challenge, solve_proof_of_work, warm_pow_worker } = this.#deps;
    // The search worker loads while the challenge is on its way.
    warm_pow_worker();
    void (async () => solve_proof_of_work(await fetch_pow_challenge(controller.signal), controller.signal))().then(
      (proof) => {
        if (this.#solve !== controller || controller.signal.aborted) return;
        this.#set({ proof: { status: "ready", proof } });
      },
      (error: unknown) => {
        if (this.#solve !== controller || controller.signal.aborted) return;
        this.#set({ proof: { status: "error" } });
        if (is_api_error(error) && error.code === "ip_restricted") this.#set_form_message(messages.ip_restricted);
      },
    );
  };

  set_account = (account: string): void => this.#set({ account });
  set_password = (password: string): void => this.#set({ password });
  set_remember = (remember: boolean): void => this.#set({ remember });

  /** The form's submit. One sign-in or sign-out at a time. */
  submit = async (): Promise<void> => {
    if (this.#view.busy) return;
    this.#set({ busy: true });
    this.#set_form_message(null);
    const proof = this.#view.proof;
    if (proof.status !== "ready") {
      this.#set_form_message(messages.proof_not_ready);
      this.#set({ busy: false });
      return;
    }
    const { account, password, remember } = this.#view;
    const d = this.#deps;
    d.hold_login_password(password);
    try {
      const session = await d.sign_in({
        account: account.trim(),
        password,
        deviceName: await d.login_device_name(),
        platform: d.login_platform(),
        deviceId: d.native_device_id(),
        proof: proof.proof,
        remember,
      });
      if (!this.#alive) return;
      d.mark_app_lock_unlocked(session.user.id);
      this.#take_session(session);
      this.#set({ account: "", password: "", remember: false });
    } catch (error) {
      d.clear_login_password();
      if (!this.#alive) return;
      this.solve_proof();
      this.#set_form_message(sign_in_failure_message(error));
    } finally {
      if (this.#alive) this.#set({ busy: false });
    }
  };

  /** The one sign-out: the sign-out action, the remembered-until timer and a revoked session. */
  sign_out = async (): Promise<void> => {
    const session = this.#view.session;
    if (!session) return;
    const d = this.#deps;
    d.clear_file_cache();
    d.suspend_screenshot_access(session.sessionId);
    this.#set({ busy: true });
    d.dispatch(new Event(notifications_suspend_event));
    d.clear_app_lock_state(session.user.id);
    d.clear_login_password();
    this.#take_session(null);
    await d.sign_out(session.sessionId).catch(() => undefined);
    if (!this.#alive) return;
    this.solve_proof();
    this.#set({ busy: false });
  };

  /** The service no longer knows the held session (upkeep or real-time channel): end it quietly. */
  session_lost = (sessionId: string): void => {
    const session = this.#view.session;
    if (!session || session.sessionId !== sessionId) return;
    const d = this.#deps;
    d.reset_session();
    d.clear_app_lock_state(session.user.id);
    d.clear_login_password();
    d.dispatch(new Event(notifications_suspend_event));
    this.#take_session(null);
    if (this.#alive) this.solve_proof();
  };

  open_signup = (): void => this.#set({ signupOpen: true });
  close_signup = (): void => this.#set({ signupOpen: false });
  /** "找回密码": the reset notice goes while the dialog is open. */
  open_recovery = (): void => this.#set({ resetNotice: false, recoveryOpen: true });
  close_recovery = (): void => this.#set({ recoveryOpen: false });

  /** Self sign-up finished: the new number goes into the account field. */
  registered = (accountNumber: string | number): void => {
    this.#set({ account: String(accountNumber), password: "", resetNotice: false, signupOpen: false });
    this.#set_form_message(null);
    this.solve_proof();
  };

  /** Password recovery finished: sign in with the new password. */
  recovered = (account: string): void => {
    this.#set({ account, password: "", resetNotice: true, recoveryOpen: false });
    this.#set_form_message(null);
    this.solve_proof();
  };


  #take_session(next: AuthSession | null): void {
    const previous = this.#view.session;
    hand_off_session(previous, next, this.#platform === "desktop", this.#deps.handoff);
    if (next?.sessionId !== previous?.sessionId) {
      this.#stop_upkeep?.();
      this.#stop_upkeep = next ? this.#start_upkeep(next) : null;
    }
    this.#set({ session: next });
  }

  #start_upkeep(session: AuthSession): () => void {
    return this.#deps.start_session_upkeep(session, {
      on_refreshed: (next) => {
        if (this.#view.session?.sessionId === session.sessionId) this.#take_session(next);
      },
      on_lost: () => this.session_lost(session.sessionId),
      on_remembered_until: () => {
        if (this.#view.session?.sessionId === session.sessionId) void this.sign_out();
      },
    });
  }

  #on_revoked = (event: Event): void => {
    const detail = (event as CustomEvent<SessionRevokedDetail>).detail;
    const session = this.#view.session;
    if (!is_object(detail) || !session || detail.sessionId !== session.sessionId) return;
    void this.sign_out();
    this.#set_form_message(messages.session_revoked);
  };

  #on_username_changed = (event: Event): void => {
    const detail = (event as CustomEvent<unknown>).detail;
    const session = this.#view.session;
    if (!is_object(detail) || !session) return;
    if (detail.userId !== session.user.id || detail.sessionId !== session.sessionId) return;
    const user = { ...session.user, username: detail.username as string | null, usernameChangedAt: detail.usernameChangedAt as string | null };
    this.#set({ session: { ...session, user } });
  };
}
