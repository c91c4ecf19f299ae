import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useSearchParams } from "react-router";
import { open_web_link } from "../files/web-links";
import { is_native_shell, type Platform } from "../bridge/platform";
import { extend_test_probe } from "../bridge/test-probe";
import { Button } from "../ui/Button";
import { PasswordRecoveryDialog } from "../registration/PasswordRecoveryDialog";
import { SelfSignupDialog } from "../registration/SelfSignupDialog";
import { LoginController, type LoginDeps } from "./login-controller";
import type { AuthSession } from "../service/client/auth";
import { invitation_token, type AppSessionState } from "./login-rules";
import { LoginPage } from "./LoginPage";
import { use_authenticated_class } from "./use-authenticated-class";

/** The session the login screen holds, with its sign-out and the report of its loss. */
export interface SignedInSession {
  auth: AuthSession;
  signOut: () => Promise<void>;
  onSessionLost: () => void;
}

export interface LoginScreenProps {
  platform: Platform;
  onStateChange: (state: AppSessionState) => void;
  /** The signed-in layout for the held session (the application's, given by AppRoot). */
  signedIn: (session: SignedInSession) => ReactNode;
  /** Tests replace the service calls. */
  deps?: Partial<LoginDeps>;
}

let login_ready_marked = false;

function open_signup_link(href: string): void {
  if (!is_native_shell()) {
    window.open(href, "_blank", "noopener,noreferrer");
    return;
  }
  open_web_link(href).catch((error: unknown) => console.error("无法打开注册链接", error));
}

/** Restores the remembered login, signs in, and shows the signed-in layout it is given for the held session. */
export function LoginScreen({ platform, onStateChange, signedIn, deps }: LoginScreenProps) {
  const report = useRef(onStateChange);
  report.current = onStateChange;
  const [controller] = useState(() => new LoginController(platform, (state) => report.current(state), deps));
  useEffect(() => controller.attach(), [controller]);
  const view = useSyncExternalStore(controller.subscribe, controller.snapshot);
  const [search_params] = useSearchParams();
  use_authenticated_class(view.session !== null);

  useEffect(
    () =>
      extend_test_probe({
        session: () => {
          const v = controller.view;
          const state = v.session ? "signed-in" : v.restoring || v.blocking !== null || v.busy ? "restoring" : "signed-out";
          return { state, userId: v.session?.user.id ?? null, sessionId: v.session?.sessionId ?? null };
        },
        signOut: () => controller.sign_out(),
      }),
    [controller],
  );

  const login_page_shown = !view.restoring && view.blocking === null && view.session === null;
  useEffect(() => {
    if (login_ready_marked || !login_page_shown || view.proof.status !== "ready") return;
    login_ready_marked = true;
    performance.mark("quorvin:login-ready");
  }, [login_page_shown, view.proof.status]);

  let content;
  if (view.restoring || view.blocking !== null) {
    content = (
      <main className="app-shell login-checking-shell" aria-busy={view.restoring || undefined}>
        <div className="login-recovery">
          {view.blocking !== null ? (
            <>
              <p className="login-checking" role="alert">
                {view.blocking}
              </p>
              <div className="login-recovery-actions">
                <Button variant="secondary" onClick={controller.go_to_login}>
                  前往登录
                </Button>
                <Button onClick={controller.retry_restore}>重试</Button>
              </div>
            </>
          ) : (
            view.stage >= 1 && (
              <div className="login-recovery-progress" role="status" aria-label="正在连接">
                <span className="pow-spinner" aria-hidden="true" />
                {view.stage >= 2 && <p className="login-checking">正在连接，请稍候…</p>}
              </div>
            )
          )}
        </div>
      </main>
    );
  } else if (view.session) {
    content = (
      <main className="app-shell authenticated">
        {signedIn({ auth: view.session, signOut: controller.sign_out, onSessionLost: () => controller.session_lost(view.session!.sessionId) })}
      </main>
    );
  } else {
    content = (
      <>
        <LoginPage
          view={view}
          invitationToken={invitation_token(search_params)}
          onAccountChange={controller.set_account}
          onPasswordChange={controller.set_password}
          onRememberChange={controller.set_remember}
          onSubmit={() => void controller.submit()}
          onRetryProof={controller.solve_proof}
          onOpenSignupLink={open_signup_link}
          onOpenSignup={controller.open_signup}
          onOpenRecovery={controller.open_recovery}
        />
        {view.signupOpen && <SelfSignupDialog onClose={controller.close_signup} onRegistered={controller.registered} />}
        {view.recoveryOpen && (
          <PasswordRecoveryDialog initialAccount={view.account} onClose={controller.close_recovery} onRecovered={controller.recovered} />
        )}
      </>
    );
  }
  return content;
}
