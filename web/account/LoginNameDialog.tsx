import { useId, type FormEvent } from "react";
import { AtSign } from "lucide-react";
import { ConfirmDialog, Field, Modal, ModalForm, Notice, TextInput } from "../ui";
import { contains_forbidden_term } from "../messages/names/name-rules";
import { ChangeDialogFooter } from "./ChangeDialogFooter";
import type { AuthUser } from "../service/client/auth";
import { login_name_confirmation, login_name_form, LoginNameChange, type LoginNameState } from "./login-name-change";
import { use_dialog_model } from "./use-dialog-model";

export interface LoginNameDialogProps {
  /** The signed-in session: its user record and session id. */
  session: { sessionId: string; user: AuthUser };
  onClose: () => void;
}

const RULE_TEXT =
  "登录账号须以字母开头，仅含英文字母和数字，共6–16位，不得使用保留词或连续重复3次及以上的字符（使用 user 加本人号码时除外）。显示保留大小写，登录和查找不区分大小写。";

/** Changes the login name, at most once in 30 days, after a confirmation. */
export function LoginNameDialog({ session, onClose }: LoginNameDialogProps) {
  const { model, state } = use_dialog_model<LoginNameState, LoginNameChange>(
    (service, close) => new LoginNameChange(session, { ...service, contains_forbidden_term, close }),
    onClose,
  );
  const form = login_name_form(state);
  const form_id = `login-name-form-${useId().replace(/:/g, "")}`;
  const on_submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    model.submit();
  };
  return (
    <Modal
      title="修改登录账号"
      icon={<AtSign size={20} aria-hidden="true" />}
      className="login-name-modal"
      busy={state.saving}
      onClose={onClose}
    >
      <ModalForm id={form_id} onSubmit={on_submit}>
        <p className="ui-field-hint">{RULE_TEXT}</p>
        <Notice tone="info">{form.notice}</Notice>
        {state.error !== "" && <Notice tone="danger">{state.error}</Notice>}
        <Field label="新登录账号">
          <TextInput
            name="username"
            value={state.input}
            required
            autoComplete="off"
            autoCapitalize="off"
            spellCheck={false}
            disabled={form.fieldDisabled}
            onChange={(event) => model.set_input(event.target.value)}
          />
        </Field>
      </ModalForm>
      <ChangeDialogFooter formId={form_id} busy={state.saving} disabled={form.submitDisabled} onCancel={onClose} />
      <ConfirmDialog
        open={state.confirming}
        title="确认修改登录账号"
        description={login_name_confirmation(state.input, form.current)}
        confirmText="确认修改"
        cancelText="返回编辑"
        busy={state.saving}
        onConfirm={() => void model.confirm()}
        onCancel={model.back}
      />
    </Modal>
  );
}
