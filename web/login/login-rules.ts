// The login screen's rules: progress stages, failure messages, the reported session state and
// the invitation token. Plain functions; the screen's controller applies them.
import { is_api_error } from "../service/client/api-error";
import { CREDENTIAL_STORE_UNREADABLE, is_credential_store_error } from "../service/client/session-store";

import type { AppSessionState } from "../service/client/session-state";

export type { AppSessionState };
export type ProgressStage = 0 | 1 | 2;

export const stage_one_after_ms = 300;
export const stage_two_after_ms = 2_000;
export const form_message_lifetime_ms = 5_000;

/** The progress stage of a restore attempt that started `elapsed_ms` ago. */
export function progress_stage(elapsed_ms: number): ProgressStage {
  if (elapsed_ms >= stage_two_after_ms) return 2;
  if (elapsed_ms >= stage_one_after_ms) return 1;
  return 0;
}

export const messages = {
  refresh_raced: "登录状态正在同步，请稍后重试。",
  restore_ip_restricted: "当前 IP 受到访问限制，请联系管理员。解除限制后可重试。",
  session_expired: "登录已失效，请重新登录",
  network: "网络似乎断开了，请检查网络后重试。",
  store_unreadable: CREDENTIAL_STORE_UNREADABLE,
  proof_not_ready: "安全验证中，请稍候再试",
  pow_insufficient: "安全验证未通过，已重新计算，请再次登录",
  invalid_credentials: "号码、登录账号或密码错误，请确认输入无误",
  rate_limited: "尝试次数过多，请稍后再试",
  ip_restricted: "当前 IP 受到访问限制，请联系管理员。",
  sign_in_failed: "登录失败：无法连接服务端或服务端发生错误",
  store_unwritable: "无法在系统凭据存储中记住登录，请关闭“记住设备”后重试",
  session_revoked: "此登录会话已被移除，请重新登录",
  password_reset: "密码已重置，请使用新密码登录。",
} as const;

/** What a failed restore leads to: whether the session is reset, and the message to show. */
export interface RestoreOutcome {
  reset: boolean;
  blocking: string | null;
  form: string | null;
}

export function restore_outcome(error: unknown, is_session_lost: (error: unknown) => boolean): RestoreOutcome {
  if (is_api_error(error) && error.code === "refresh_raced") return { reset: false, blocking: messages.refresh_raced, form: null };
  if (is_api_error(error) && error.code === "ip_restricted") {
    return { reset: true, blocking: messages.restore_ip_restricted, form: null };
  }
  if (is_credential_store_error(error)) return { reset: true, blocking: messages.store_unreadable, form: null };
  if (is_session_lost(error)) return { reset: true, blocking: null, form: messages.session_expired };
  return { reset: true, blocking: messages.network, form: null };
}

/** The form message after a failed sign-in. */
export function sign_in_failure_message(error: unknown): string {
  if (is_credential_store_error(error)) return messages.store_unwritable;
  if (is_api_error(error)) {
    switch (error.code) {
      case "pow_insufficient":
        return messages.pow_insufficient;
      case "invalid_credentials":
        return messages.invalid_credentials;
      case "rate_limited":
        return messages.rate_limited;
      case "ip_restricted":
        return messages.ip_restricted;
    }
  }
  return messages.sign_in_failed;
}

/** The session state the screen reports to its owner. */
export function reported_state(view: { signedIn: boolean; restoring: boolean; blocking: boolean; busy: boolean }): AppSessionState {
  if (view.signedIn) return "signed-in";
  if (view.restoring || view.blocking || view.busy) return "restoring";
  return "signed-out";
}

/** The group-invitation token of a query string: "g", else "groupInvite"; null when neither. */
export function invitation_token(search: string | URLSearchParams): string | null {
  const params = typeof search === "string" ? new URLSearchParams(search) : search;
  return params.get("g") ?? params.get("groupInvite");
}

export function is_well_formed_token(token: string | null): token is string {
  return token !== null && /^[A-Za-z0-9_-]{12}$/.test(token);
}
