// The state of the login-name dialog: the fresh account record and its change window, the form,
// the confirmation, and the change itself with its page event.
import type { AuthUser } from "../service/client/auth";
import { is_api_error } from "../service/client/api-error";
import { dispatch_reply_event, username_changed_event, type SessionBinding } from "../service/client/events";
import type { AccountRequest } from "./account-service";
import { change_failure_text, DialogState } from "./dialog-state";
import { check_login_name, type ForbiddenTermTest } from "./login-name-rule";

const DAY_MS = 86_400_000;
export const login_name_change_days = 30;

/** Whole days until the name may change again; 0 without a (readable) last change. */
export function remaining_days(changed_at: unknown, now: number): number {
  if (typeof changed_at !== "string" || changed_at === "") return 0;
  const at = Date.parse(changed_at);
  if (!Number.isFinite(at)) return 0;
  return Math.max(0, Math.ceil((at + login_name_change_days * DAY_MS - now) / DAY_MS));
}

export const login_name_texts = {
  fetch_failed: "无法获取修改期限，请关闭后重试",
  loading: "正在获取修改期限…",
  waiting: (days: number) => `还需 ${days} 天才能修改登录账号`,
  window: "每30天可修改一次，请谨慎设置",
  network: "网络异常，请关闭后重新查看修改结果",
  protection: "原登录账号将锁定保护7天。",
} as const;

const FAILURES: Record<string, string> = {
  username_protected: "该登录账号处于7天保护期，请换一个",
  invalid_username: "登录账号不符合要求，请按输入框上方的规则修改",
  username_taken: "登录账号已被使用，请换一个",
  username_number_mismatch: "使用user加数字作为登录账号时，数字必须是自己的号码",
  username_unchanged: "请输入与当前不同的登录账号",
  username_cooldown: "距离上次修改尚未满30天，请关闭后重新查看剩余天数",
  rate_limited: "尝试次数过多，请稍后再试",
  unauthorized: "登录已失效，请重新登录",
};

/** The text shown for a failed change. */
export const login_name_failure_text = (error: unknown): string => change_failure_text(FAILURES, error, login_name_texts.network);

/** The confirmation's text; a change of case alone leaves the old name unprotected. */
export function login_name_confirmation(input: string, current: string): string {
  const text = `确定将登录账号修改为 @${input} 吗？修改成功后，30天才能再次修改登录账号。`;
  return input.toLowerCase() === current.toLowerCase() ? text : text + login_name_texts.protection;
}

export interface LoginNameState {
  user: AuthUser;
  input: string;
  loading: boolean;
  saving: boolean;
  confirming: boolean;
  error: string;
  clock: number;
  ready: boolean;
}

/** What the form shows, derived from the state. */
export function login_name_form(state: LoginNameState): {
  days: number;
  current: string;
  notice: string;
  fieldDisabled: boolean;
  submitDisabled: boolean;
} {
  const days = remaining_days(state.user.usernameChangedAt, state.clock);
  const current = current_name(state.user);
  const notice = state.loading ? login_name_texts.loading : days > 0 ? login_name_texts.waiting(days) : login_name_texts.window;
  const fieldDisabled = state.loading || state.saving || !state.ready || days > 0;
  return { days, current, notice, fieldDisabled, submitDisabled: fieldDisabled || state.input === "" || state.input === current };
}

function current_name(user: AuthUser): string {
  return typeof user.username === "string" ? user.username : "";
}

/** The account record of a GET /auth/me reply; a reply without one is a failure. */
export function read_account_record(reply: unknown): AuthUser {
  const user = reply !== null && typeof reply === "object" ? (reply as { user?: unknown }).user : undefined;
  if (user === null || typeof user !== "object" || Array.isArray(user)) throw new Error("no account record");
  return user as AuthUser;
}

export interface LoginNameDeps {
  request: AccountRequest;
  now(): number;
  contains_forbidden_term: ForbiddenTermTest;
  /** Closes the dialog after a change went through. */
  close(): void;
}

export class LoginNameChange extends DialogState<LoginNameState> {
  #deps: LoginNameDeps;
  #binding: SessionBinding;
  #timer: ReturnType<typeof setInterval> | null = null;
  #run = 0;

  constructor(session: { sessionId: string; user: AuthUser }, deps: LoginNameDeps) {
    super({
      user: session.user,
      input: current_name(session.user),
      loading: true,
      saving: false,
      confirming: false,
      error: "",
      clock: deps.now(),
      ready: false,
    });
    this.#deps = deps;
    this.#binding = { userId: session.user.id, sessionId: session.sessionId };
  }

  /** At opening: the clock ticks every second and the record is fetched afresh. */
  start = async (): Promise<void> => {
    this.reopen();
    const run = ++this.#run;
    this.#timer ??= setInterval(() => this.set({ clock: this.#deps.now() }), 1000);
    let user: AuthUser | null = null;
    try {
      user = await this.#fetch();
    } catch {
      user = null;
    }
    if (run !== this.#run) return;
    if (user) this.set({ user, input: current_name(user), clock: this.#deps.now(), ready: true, loading: false });
    else this.set({ error: login_name_texts.fetch_failed, loading: false });
  };

  /** The dialog went away: the timer stops and late replies are dropped. */
  stop = (): void => {
    this.end();
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
  };

  set_input = (input: string): void => {
    this.set({ input });
  };

  /** The form's submit: the rule first, then the confirmation. */
  submit = (): void => {
    const state = this.snapshot();
    const form = login_name_form(state);
    if (this.sending || !state.ready || form.days > 0 || state.input === form.current) return;
    const problem = check_login_name(state.input, String(state.user.accountNumber ?? ""), this.#deps.contains_forbidden_term);
    if (problem !== null) {
      this.set({ error: problem });
      return;
    }
    this.set({ error: "", confirming: true });
  };

  /** "返回编辑": back to the form, unless the change runs. */
  back = (): void => {
    if (!this.sending) this.set({ confirming: false });
  };

  confirm = async (): Promise<void> => {
    if (this.sending || !this.snapshot().confirming) return;
    const username = this.snapshot().input;
    let refusal: unknown = null;
    const sent = await this.send(
      { busy: "saving", message: "error" },
      async () => {
        const reply = await this.#deps.request("/auth/username", { method: "PUT", body: { username } });
        // The session learns of the change even if the dialog went away meanwhile.
        dispatch_reply_event(username_changed_event, reply as object | null, this.#binding);
      },
      (error) => {
        refusal = error;
        return login_name_failure_text(error);
      },
    );
    this.set({ confirming: false });
    if (sent && this.open) this.#deps.close();
    if (is_api_error(refusal) && refusal.code === "username_cooldown") void this.#refetch();
  };

  // After a cooldown refusal the window is read again; a failure leaves the form disabled.
  async #refetch(): Promise<void> {
    this.set({ ready: false });
    try {
      const user = await this.#fetch();
      this.set({ user, clock: this.#deps.now(), ready: true });
    } catch {
      // The refusal's text already tells the user to reopen the dialog.
    }
  }

  async #fetch(): Promise<AuthUser> {
    return read_account_record(await this.#deps.request("/auth/me"));
  }
}
