import { useEffect, useId, useRef, useState, useSyncExternalStore, type FormEvent } from "react";
import { KeyRound } from "lucide-react";
import { Button, Field, Modal, ModalFooter, ModalForm, Notice, TextInput } from "../ui";
import { SecurityQuestionSelect } from "../account/SecurityQuestionSelect";
import { PowStatusLine } from "../ui/PowStatusLine";
import { default_recovery_deps, PasswordRecovery, recovery_account_pattern, recovery_texts, type RecoveryDeps, type RecoveryField } from "./password-recovery";

export interface PasswordRecoveryDialogProps {
  /** The login form's account text. */
  initialAccount: string;
  onClose: () => void;
  /** The password was reset for this account. */
  onRecovered: (account: string) => void;
  deps?: RecoveryDeps;
}

/** Sets a new password with the security answer, under a proof of work solved at opening. */
export function PasswordRecoveryDialog({ initialAccount, onClose, onRecovered, deps }: PasswordRecoveryDialogProps) {
  const latest = useRef(onRecovered);
  latest.current = onRecovered;
  const [model] = useState(() => new PasswordRecovery(initialAccount, (account) => latest.current(account), deps ?? default_recovery_deps));
  useEffect(() => {
    model.start();
    return model.stop;
  }, [model]);
  const state = useSyncExternalStore(model.subscribe, model.snapshot);
  const form_id = `recovery-form-${useId().replace(/:/g, "")}`;
  const on_submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    void model.submit();
  };
  const field = (name: RecoveryField) => ({
    value: state[name],
    disabled: state.busy,
    onChange: (event: { target: { value: string } }) => model.set_field(name, event.target.value),
  });
  return (
    <Modal title="找回密码" icon={<KeyRound size={20} aria-hidden="true" />} className="recovery-modal" busy={state.busy} onClose={onClose}>
      <ModalForm id={form_id} onSubmit={on_submit}>
        <Field label="号码或登录账号">
          <TextInput
            name="account"
            required
            data-autofocus
            minLength={3}
            maxLength={16}
            pattern={recovery_account_pattern}
            placeholder={recovery_texts.account_hint}
            title={recovery_texts.account_hint}
            autoComplete="username"
            autoCapitalize="none"
            autoCorrect="off"
            spellCheck={false}
            {...field("account")}
          />
        </Field>
        <Field label="密保问题">
          <SecurityQuestionSelect placeholder="请选择密保问题" {...field("question")} />
        </Field>
        <Field label="密保答案">
          <TextInput name="recovery-answer" required maxLength={200} autoComplete="off" {...field("answer")} />
        </Field>
        <Field label="新密码">
          <TextInput name="new-password" type="password" minLength={6} maxLength={32} placeholder="6–32 位" autoComplete="new-password" {...field("newPassword")} />
        </Field>
        <Field label="确认新密码">
          <TextInput name="confirm-password" type="password" minLength={6} maxLength={32} autoComplete="new-password" {...field("confirmPassword")} />
        </Field>
        {state.message !== null && <Notice tone="danger">{state.message}</Notice>}
      </ModalForm>
      <ModalFooter align="between">
        <PowStatusLine state={state.proof.status} onRetry={model.solve} />
        <Button type="submit" form={form_id} loading={state.busy} disabled={state.proof.status !== "ready"}>
          {state.busy ? "提交中…" : "提交"}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
