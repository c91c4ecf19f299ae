import { useId, type FormEvent } from "react";
import { ShieldQuestionMark } from "lucide-react";
import { Field, Modal, ModalForm, Notice, TextInput } from "../ui";
import { ChangeDialogFooter } from "./ChangeDialogFooter";
import { SecurityQuestionSelect } from "./SecurityQuestionSelect";
import { SecurityQuestionChange, security_question_texts, type SecurityQuestionState } from "./security-question-change";
import { use_dialog_model } from "./use-dialog-model";

export interface SecurityQuestionDialogProps {
  onClose: () => void;
  onChanged: () => void;
}

/** Changes the security question and its answer, confirmed by the current password. */
export function SecurityQuestionDialog({ onClose, onChanged }: SecurityQuestionDialogProps) {
  const { model, state } = use_dialog_model<SecurityQuestionState, SecurityQuestionChange>(
    (service, changed) => new SecurityQuestionChange({ request: service.request, changed }),
    onChanged,
  );
  const form_id = `security-question-form-${useId().replace(/:/g, "")}`;
  const on_submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    void model.submit();
  };
  return (
    <Modal
      title="修改密码保护"
      icon={<ShieldQuestionMark size={20} aria-hidden="true" />}
      className="security-question-modal"
      busy={state.busy}
      onClose={onClose}
    >
      <ModalForm id={form_id} onSubmit={on_submit}>
        {state.message !== "" && <Notice tone="danger">{state.message}</Notice>}
        <Field label="新的密保问题">
          <SecurityQuestionSelect placeholder={security_question_texts.placeholder} value={state.question} onChange={(event) => model.set_field("question", event.target.value)} />
        </Field>
        <Field label="新的密保答案">
          <TextInput
            name="recovery-answer"
            autoComplete="off"
            required
            maxLength={200}
            value={state.answer}
            onChange={(event) => model.set_field("answer", event.target.value)}
          />
        </Field>
        <Field label="当前密码">
          <TextInput
            type="password"
            name="current-password"
            autoComplete="current-password"
            required
            maxLength={100}
            value={state.password}
            onChange={(event) => model.set_field("password", event.target.value)}
          />
        </Field>
      </ModalForm>
      <ChangeDialogFooter formId={form_id} busy={state.busy} onCancel={onClose} />
    </Modal>
  );
}
