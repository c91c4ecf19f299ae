import type { FormEvent, MouseEvent } from "react";
import { ThemeToggle } from "../ui/theme/ThemeToggle";
import { Button } from "../ui/Button";
import { class_names } from "../ui/class-names";
import { Field } from "../ui/Field";
import { TextInput } from "../ui/inputs";
import { Switch } from "../ui/Switch";
import { invite_signup_link } from "../service/client/config";
import type { LoginView } from "./login-controller";
import { is_well_formed_token, messages } from "./login-rules";
import { PowStatusLine } from "../ui/PowStatusLine";

export interface LoginPageProps {
  view: LoginView;
  /** The group-invitation token of the page address, if any. */
  invitationToken: string | null;
  onAccountChange: (text: string) => void;
  onPasswordChange: (text: string) => void;
  onRememberChange: (on: boolean) => void;
  onSubmit: () => void;
  onRetryProof: () => void;
  /** Opens the sign-up link; inside the shell through the default browser. */
  onOpenSignupLink: (href: string) => void;
  onOpenSignup: () => void;
  onOpenRecovery: () => void;
}

const remember_help = "30天内自动登录，请勿在公共设备开启";

export function LoginPage({
  view,
  invitationToken,
  onAccountChange,
  onPasswordChange,
  onRememberChange,
  onSubmit,
  onRetryProof,
  onOpenSignupLink,
  onOpenSignup,
  onOpenRecovery,
}: LoginPageProps) {
  const on_submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    onSubmit();
  };
  const signup_href = is_well_formed_token(invitationToken) ? invite_signup_link(invitationToken) : null;
  const on_signup_click = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    if (signup_href) onOpenSignupLink(signup_href);
  };
  const ready = view.proof.status === "ready";
  return (
    <main className="login-page">
      <section className="login-hero">
        <div className="login-hero-mark">
          <div className="login-logo-frame">
            <img className="login-logo" src="/favicon.ico" width={76} height={76} alt="" draggable={false} />
          </div>
          <div className="login-hero-name">
            <span>即时通讯</span>
            <h1>讯岚</h1>
          </div>
        </div>
        <div className="login-hero-copy">
          <p>安全、简洁，连接每一次对话</p>
          <p className="login-hero-status">
            <span className="login-hero-dot" aria-hidden="true" />
            私密通信 · 随时在线
          </p>
        </div>
      </section>
      <section className="login-panel">
        <div className="login-panel-top">
          <ThemeToggle iconOnly />
        </div>
        <div className="login-body">
          {invitationToken !== null && (
            <p className="login-invitation">
              登录后可查看群邀请。
              {signup_href && (
                <>
                  {" "}
                  <a href={signup_href} target="_blank" rel="noopener noreferrer" onClick={on_signup_click}>
                    没有账号？注册
                  </a>
                </>
              )}
            </p>
          )}
          <div className={class_names("login-error-slot", view.formMessage !== null && "visible")} role="alert">
            {view.formMessage}
          </div>
          {view.resetNotice && (
            <p className="login-reset-notice" role="status">
              {messages.password_reset}
            </p>
          )}
          <form className="login-form" onSubmit={on_submit}>
            <Field label="号码或登录账号" className="login-field">
              <TextInput
                name="account"
                required
                minLength={3}
                maxLength={16}
                placeholder="请输入号码或登录账号"
                autoComplete="username"
                autoCapitalize="none"
                autoCorrect="off"
                spellCheck={false}
                value={view.account}
                onChange={(event) => onAccountChange(event.target.value)}
              />
            </Field>
            <Field label="密码" className="login-field">
              <TextInput
                name="password"
                type="password"
                required
                maxLength={100}
                placeholder="请输入密码"
                autoComplete="current-password"
                value={view.password}
                onChange={(event) => onPasswordChange(event.target.value)}
              />
            </Field>
            <div className="login-remember" title={remember_help}>
              <div className="login-remember-text">
                <span>
                  记住设备 <span className="login-remember-copy">(30天)</span>
                </span>
                <small className="login-remember-help">{remember_help}</small>
              </div>
              <Switch checked={view.remember} onCheckedChange={onRememberChange} label="记住设备 (30天)" disabled={view.busy} />
            </div>
            <PowStatusLine state={view.proof.status} onRetry={onRetryProof} />
            <Button type="submit" className="login-submit" disabled={view.busy || !ready}>
              {view.busy ? "正在验证…" : "登录"}
            </Button>
            <div className="login-secondary-actions">
              <Button variant="secondary" className="login-signup" disabled={view.busy} onClick={onOpenSignup}>
                注册
              </Button>
              <Button variant="ghost" size="small" className="login-recover" disabled={view.busy} onClick={onOpenRecovery}>
                找回密码
              </Button>
            </div>
          </form>
        </div>
      </section>
    </main>
  );
}
