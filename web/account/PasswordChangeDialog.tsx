import { useId, type FormEvent } from "react";
import { KeyRound } from "lucide-react";
import { Field, Modal, ModalForm, Notice, TextInput } from "../ui";
import { ChangeDialogFooter } from "./ChangeDialogFooter";
import { change_password, PasswordChange, type PasswordChangeState } from "./password-change";
import { use_dialog_model } from "./use-dialog-model";

export interface PasswordChangeDialogProps {
  onClose: () => void;
  /** The change went through; runs even when "取消" closed the dialog while it was sent. */
  onChanged: () => void;
}

/** Changes the password; the key backups go along re-encrypted under the new one. */
export function PasswordChangeDialog({ onClose, onChanged }: PasswordChangeDialogProps) {
  const { model, state } = use_dialog_model<PasswordChangeState, PasswordChange>(
    (service, changed) => new PasswordChange({ change: (old_password, new_password) => change_password(service.request, old_password, new_password), changed }),
    onChanged,
  );
  const form_id = `password-form-${useId().replace(/:/g, "")}`;
  const on_submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    void model.submit();
  };
  return (
    <Modal title="修改密码" icon={<KeyRound size={20} aria-hidden="true" />} className="password-change-modal" busy={state.busy} onClose={onClose}>
      <ModalForm id={form_id} onSubmit={on_submit}>
        {state.message !== "" && <Notice tone="danger">{state.message}</Notice>}
        <Field label="旧密码">
          <TextInput
            type="password"
            name="current-password"
            autoComplete="current-password"
            required
            maxLength={100}
            data-autofocus
            value={state.oldPassword}
            onChange={(event) => model.set_field("oldPassword", event.target.value)}
          />
        </Field>
        <Field label="新密码">
          <TextInput
            type="password"
            name="new-password"
            autoComplete="new-password"
            required
            minLength={6}
            maxLength={32}
            value={state.newPassword}
            onChange={(event) => model.set_field("newPassword", event.target.value)}
          />
        </Field>
        <Field label="确认新密码">
          <TextInput
            type="password"
            name="confirm-password"
            autoComplete="new-password"
            required
            minLength={6}
            maxLength={32}
            value={state.confirmation}
            onChange={(event) => model.set_field("confirmation", event.target.value)}
          />
        </Field>
      </ModalForm>
      {/* Closing does not stop the change: its success still reaches the page. */}
      <ChangeDialogFooter formId={form_id} busy={state.busy} cancelWhileBusy onCancel={onClose} />
    </Modal>
  );
}
