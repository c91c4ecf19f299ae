import { useId, type FormEvent } from "react";
import { KeyRound } from "lucide-react";
import { BusyContext, Button, Field, Modal, ModalFooter, ModalForm, Notice, TextInput } from "../ui";
import { use_password_change } from "./use-password-change";

export interface PasswordChangeDialogProps {
  onClose: () => void;
  /** The change went through; runs even when "取消" closed the dialog while it was sent. */
  onChanged: () => void;
}

/** Changes the password; the key backups go along re-encrypted under the new one. */
export function PasswordChangeDialog({ onClose, onChanged }: PasswordChangeDialogProps) {
  const { model, state } = use_password_change(onChanged);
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
      <ModalFooter>
        {/* Closing does not stop the change: its success still reaches the page. */}
        <BusyContext.Provider value={false}>
          <Button variant="secondary" onClick={onClose}>
            取消
          </Button>
        </BusyContext.Provider>
        <Button type="submit" form={form_id} loading={state.busy}>
          {state.busy ? "修改中…" : "确认修改"}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
