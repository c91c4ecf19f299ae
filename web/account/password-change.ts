// Changing the password: the key backups go along re-encrypted under the new password, with a
// snapshot of the listing they were made from; and the dialog's state.
import { hold_login_password, rewrap_key_backups, type KeyBackup } from "../service/keys/key-backups";
import type { AccountRequest } from "./account-service";
import { change_failure_text, DialogState } from "./dialog-state";

function listed_backups(reply: unknown): KeyBackup[] {
  const list = reply !== null && typeof reply === "object" ? (reply as { backups?: unknown }).backups : undefined;
  return Array.isArray(list) ? list.filter((entry): entry is KeyBackup => entry !== null && typeof entry === "object") : [];
}

/**
 * Lists the backups, rewraps those the old password opens, sends the change with the snapshot
 * of every listed backup, then holds the new password for this page's later backup uploads.
 */
export async function change_password(request: AccountRequest, old_password: string, new_password: string): Promise<void> {
  const listed = listed_backups(await request("/devices/key-backups"));
  const backups = await rewrap_key_backups(listed, old_password, new_password);
  const backupSnapshot = listed.map((backup) => ({ deviceId: backup.deviceId, ciphertext: backup.ciphertext }));
  await request("/auth/password", { method: "PUT", body: { oldPassword: old_password, newPassword: new_password, backups, backupSnapshot } });
  hold_login_password(new_password);
}

export const password_texts = {
  mismatch: "两次输入的新密码不一致",
  same_or_blank: "新密码不能与旧密码相同或仅包含空格",
} as const;

/** The page's notice after a change. */
export const password_changed_notice = { title: "修改成功", text: "密码修改成功。", button: "知道了" } as const;

const FAILURES: Record<string, string> = {
  incorrect_password: "旧密码不正确，请重新输入",
  invalid_new_password: "请输入与旧密码不同的 6–32 位新密码",
  rate_limited: "尝试次数过多，请稍后再试",
  backup_changed: "设备信息已更新，请重新提交",
  unauthorized: "登录已失效，请重新登录",
};

/** The text for a failed change; anything but a service refusal (network, key derivation) is one text. */
export const password_failure_text = (error: unknown): string => change_failure_text(FAILURES, error);

/** The checks made before anything is sent. */
export function password_form_problem(old_password: string, new_password: string, confirmation: string): string | null {
  if (new_password !== confirmation) return password_texts.mismatch;
  if (new_password === old_password || new_password.trim() === "") return password_texts.same_or_blank;
  return null;
}

export interface PasswordFields {
  oldPassword: string;
  newPassword: string;
  confirmation: string;
}

export interface PasswordChangeState extends PasswordFields {
  message: string;
  busy: boolean;
}

export interface PasswordChangeDeps {
  change(old_password: string, new_password: string): Promise<void>;
  /** Runs after a change went through, even when the dialog was closed meanwhile. */
  changed(): void;
}

export class PasswordChange extends DialogState<PasswordChangeState> {
  #deps: PasswordChangeDeps;

  constructor(deps: PasswordChangeDeps) {
    super({ oldPassword: "", newPassword: "", confirmation: "", message: "", busy: false });
    this.#deps = deps;
  }

  set_field = (name: keyof PasswordFields, value: string): void => {
    this.set({ [name]: value });
  };

  start = (): void => {
    this.reopen();
  };

  /** Closing leaves a running change going; only the dialog's own state stops. */
  stop = (): void => {
    this.end();
  };

  submit = async (): Promise<void> => {
    if (this.sending) return;
    const { oldPassword, newPassword, confirmation } = this.snapshot();
    const problem = password_form_problem(oldPassword, newPassword, confirmation);
    if (problem !== null) {
      this.set({ message: problem });
      return;
    }
    const sent = await this.send({ busy: "busy", message: "message" }, () => this.#deps.change(oldPassword, newPassword), password_failure_text);
    if (sent) this.#deps.changed();
  };
}
